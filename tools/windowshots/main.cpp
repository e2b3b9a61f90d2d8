// Renders the settings window with example sources, the alert, the confirmation and the help
// window into PNG files of a folder: tallowmere-windowshots FOLDER. Run under a display (Xvfb).
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/AppState.h"
#include "config/Config.h"
#include "logging/TLogger.h"
#include "window/TfrmAlert.h"
#include "window/TfrmConfirm.h"
#include "window/TfrmHelp.h"
#include "window/TfrmSettings.h"

using namespace tallowmere;

namespace {

struct TExample {
    const char* Address;
    std::uint16_t Port;
    const char* Description;
    bool Enabled;
};

void AddExamples(TNFAppConfiguration& config) {
    const TExample examples[] = {
        {"192.0.2.1", 2055, "Core router, uplink", true},
        {"192.0.2.17", 2055, "Branch office switch", true},
        {"2001:db8::10", 9995, "IPv6 edge probe", true},
        {"fw1.example.net", 2056, "Firewall (maintenance)", false},
    };
    for (const TExample& e : examples) {
        auto source = std::make_unique<TSource>();
        source->SetSrc(e.Address);
        source->SetPort(e.Port);
        source->SetDescription(e.Description);
        source->SetEnabled(e.Enabled);
        config.Append(std::move(source));
    }
    config.SetOutputFolder("/var/lib/tallowmere/flows");
    config.SetConnectionString(
        "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=5432;Database=flows;Uid=collector;"
        "Pwd=example");
}

// Lets the window paint and the queued log lines arrive.
void Settle() {
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Save(QWidget& widget, const std::filesystem::path& file) {
    widget.show();
    Settle();
    // 4 bits a channel keep the files small; the window has few colours.
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB444).convertToFormat(QImage::Format_RGB32);
    const bool ok = image.save(QString::fromStdString(file.string()), "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", file.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tallowmere-windowshots FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
    QApplication application(argc, argv);
    // An empty folder of its own, so that no NetFlow.ini of a real installation is read.
    char work[] = "/tmp/tallowmere-shots-XXXXXX";
    if (::mkdtemp(work) == nullptr) return 1;
    AppFolder = work;
    AddExamples(*AppConfiguration);

    bool ok = true;
    {
        TfrmSettings window;
        window.show();
        Settle();
        TLogger& logger = *window.Collector().Logger();
        logger.Log(lsInfo, "Configuration saved to \"/opt/tallowmere/NetFlow.ini\"");
        logger.Log(lsSuccess, "Connected to an unknown database engine (PostgreSQL 15.18)");
        logger.Log(lsInfo, "Receiving NetFlow V5 from 192.0.2.1:40112");
        logger.Log(lsInfo, "Created file \"192.0.2.1_0_5_20261220113000.csv\"");
        window.UpdateServiceState();
        window.edNewSource->setText("192.0.2.17");
        window.edSourcePort->setText("2055");
        window.edNewSourceDescr->setText("Branch office switch");
        ok = Save(window, folder / "window.png") && ok;

        window.frmAlert->setWindowTitle("Error!");
        window.frmAlert->lblMsg->setText("This source already exists");
        ok = Save(*window.frmAlert, folder / "alert.png") && ok;
        window.frmAlert->hide();

        window.frmConfirm->setWindowTitle("Warning!");
        window.frmConfirm->lblMsg->setText("Delete 192.0.2.17 [Branch office switch]");
        window.frmConfirm->btnOk->setText("Yes");
        window.frmConfirm->btnCancel->setText("No");
        ok = Save(*window.frmConfirm, folder / "confirm.png") && ok;
        window.frmConfirm->hide();

        ok = Save(*window.frmHelp, folder / "help.png") && ok;
        window.frmHelp->hide();
        AppConfiguration->ClearModifiedFlag();
    }
    std::filesystem::remove_all(work);
    return ok ? 0 : 1;
}
