#include "window/SettingsApp.h"

#include <QApplication>

#include "window/TfrmSettings.h"

namespace tallowmere {

int RunSettingsWindow(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setApplicationName("Tallowmere");
    TfrmSettings window;
    window.show();
    return application.exec();
}

}  // namespace tallowmere

extern "C" int TallowmereWindowMain(int argc, char** argv) {
    return tallowmere::RunSettingsWindow(argc, argv);
}
