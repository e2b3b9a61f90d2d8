// Renders the settings window with example sources, the alert, the confirmation and the help
// window into PNG files of a folder: tallowmere-windowshots FOLDER. Run under a display (Xvfb).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/AppState.h"
#include "app/TCollector.h"
#include "config/Config.h"
#include "logging/TLogger.h"
#include "reception/TNetFlowReceiver.h"
#include "reception/TReceiverList.h"
#include "window/TfrmAlert.h"
#include "window/TfrmConfirm.h"
#include "window/TfrmHelp.h"
#include "window/TfrmSettings.h"
#include "window/TfrmTraffic.h"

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
    const QImage image = widget.grab()
                             .toImage()
                             .convertToFormat(QImage::Format_RGB444)
                             .convertToFormat(QImage::Format_RGB32);
    const bool ok = image.save(QString::fromStdString(file.string()), "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", file.c_str());
    return ok;
}

// A NetFlow V5 datagram of 30 flows from 10.0.x.y to 192.0.2.z, heavier for the first pairs.
std::vector<std::uint8_t> V5Datagram(std::uint32_t sequence, unsigned seed) {
    std::vector<std::uint8_t> d;
    const auto u16 = [&](unsigned v) {
        d.push_back(static_cast<std::uint8_t>(v >> 8));
        d.push_back(static_cast<std::uint8_t>(v));
    };
    const auto u32 = [&](std::uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    };
    u16(5);
    u16(30);
    u32(100000);
    u32(static_cast<std::uint32_t>(std::time(nullptr)));
    u32(0);
    u32(sequence);
    u32(0);
    for (unsigned i = 0; i < 30; ++i) {
        const unsigned k = (seed * 31 + i * 7) % 23;
        d.insert(d.end(),
                 {10, 0, static_cast<std::uint8_t>(k % 3), static_cast<std::uint8_t>(1 + k)});
        d.insert(d.end(), {192, 0, 2, static_cast<std::uint8_t>(1 + k % 5)});
        u32(0);
        u16(1);
        u16(2);
        u32(3);
        u32(200 + 40000 / (1 + k));
        u32(1000);
        u32(2000);
        u16(40000 + k);
        u16(443);
        d.insert(d.end(), {0, 0, 6, 0});
        u32(0);
        u32(0);
    }
    return d;
}

// A collector of the window's own run, fed by two exporters on loopback for a while, shown by
// the traffic page.
bool TrafficShot(const std::filesystem::path& file) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof any;
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&any), size) == 0 &&
                       ::getsockname(probe, reinterpret_cast<sockaddr*>(&any), &size) == 0;
    ::close(probe);
    if (!bound) return false;
    const std::string metrics = "127.0.0.1:" + std::to_string(ntohs(any.sin_port));
    TNFAppConfiguration config;
    config.SetOutputFolder(AppFolder);
    config.SetMetricsAddress(metrics);
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        auto source = std::make_unique<TSource>();
        source->SetSrc(address);
        source->SetPort(0);
        config.Append(std::move(source));
    }
    TCollector collector(TCollectorOwner::coWindow, AppFolder);
    if (!collector.Start(config).empty() || !collector.Receivers()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TfrmTraffic page([metrics] { return metrics; });
    page.show();
    page.Refresh();  // the first look asks for the talkers
    // Six 10-second steps of changing rates from each exporter.
    for (unsigned tick = 0; tick < 600; ++tick) {
        for (std::size_t r = 0; r < collector.Receivers()->Count(); ++r) {
            const TNetFlowReceiver& receiver = *collector.Receivers()->Items(r);
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, receiver.Source().Src().c_str(), &from.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                ::close(fd);
                return false;
            }
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(receiver.BoundPort());
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const unsigned burst = r == 0 ? 2 + (tick / 60) % 3 : 1 + (tick / 100) % 2;
            for (unsigned b = 0; b < burst; ++b) {
                const std::vector<std::uint8_t> d = V5Datagram(tick * 30, tick + b + 7 * r);
                ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            ::close(fd);
        }
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    page.Refresh();
    const bool ok = Save(page, file);
    collector.StopStandalone();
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
        ok = TrafficShot(folder / "traffic.png") && ok;
        AppConfiguration->ClearModifiedFlag();
    }
    std::filesystem::remove_all(work);
    return ok ? 0 : 1;
}
