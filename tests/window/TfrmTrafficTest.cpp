// The traffic page against a real collector run in this process: V5 flows of known talkers sent
// over UDP, and the page's chart, totals and talker table read back once it shows them.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "app/AppState.h"
#include "app/TCollector.h"
#include "config/Config.h"
#include "config/Source.h"
#include "decoding/Protocols.h"
#include "reception/TNetFlowReceiver.h"
#include "reception/TReceiverList.h"
#include "tests/decoding/DatagramBuilder.h"
#include "tests/reception/ReceptionTestSupport.h"
#include "tests/support/PortClaims.h"
#include "tests/support/TTempFolder.h"
#include "window/TTrafficChart.h"
#include "window/TfrmTraffic.h"

using namespace tallowmere;
using namespace tallowmere::test;

namespace {

struct TFlow {
    std::uint8_t SrcLast;  // 10.0.0.x
    std::uint8_t DstLast;  // 192.0.2.x
    std::uint32_t Bytes;
};

std::vector<std::uint8_t> V5Of(const std::vector<TFlow>& flows, std::uint32_t sequence) {
    TDatagramBuilder b;
    b.U16(5).U16(static_cast<std::uint16_t>(flows.size())).U32(TestUptime).U32(TestUnixSecs).U32(0);
    b.U32(sequence).U8(0).U8(0).U16(0);
    for (const TFlow& f : flows) {
        b.IPv4(10, 0, 0, f.SrcLast).IPv4(192, 0, 2, f.DstLast).IPv4(0, 0, 0, 0).U16(1).U16(2);
        b.U32(1).U32(f.Bytes).U32(1000).U32(2000).U16(1234).U16(80);
        b.U8(0).U8(0).U8(6).U8(0).U16(0).U16(0).U8(0).U8(0).U16(0);
    }
    return b.Build();
}

std::uint16_t FreeTcpPort() {
    return tallowmere::test::ClaimedFreePort(SOCK_STREAM);
}

QString Cell(const QTableWidget& table, int row, int column) {
    const QTableWidgetItem* item = table.item(row, column);
    return item == nullptr ? QString() : item->text();
}

}  // namespace

class TrafficPageTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        StopRequested = false;
        FFolder = std::make_unique<TTempFolder>();
        FConfig = std::make_unique<TNFAppConfiguration>();
        std::filesystem::create_directory(FFolder->Path() / "flows");
        FConfig->SetOutputFolder(FFolder->Str() + "/flows");
        FMetrics = "127.0.0.1:" + std::to_string(FreeTcpPort());
        FConfig->SetMetricsAddress(FMetrics);
        auto source = std::make_unique<TSource>();
        source->SetSrc("127.0.0.1");
        source->SetPort(0);
        FConfig->Append(std::move(source));
    }
    void cleanup() { StopRequested = false; }

    void showsTheRecordsBytesAndHeaviestTalkersThatWereSent() {
        // 12 pairs of distinct weights, 25 records each, over 10 datagrams.
        std::vector<TFlow> flows;
        for (int i = 0; i < 300; ++i)
            flows.push_back({static_cast<std::uint8_t>(1 + i % 4),
                             static_cast<std::uint8_t>(1 + i % 3),
                             static_cast<std::uint32_t>(100 + 37 * (i % 12) + i)});
        TCollector collector(TCollectorOwner::coWindow, FFolder->Str());
        QCOMPARE(collector.Start(*FConfig), std::string());
        QVERIFY(collector.Receivers() && collector.Receivers()->Count() == 1);
        QVERIFY(WaitFor([&] { return collector.Receivers()->Items(0)->BoundPort() != 0; }));
        const std::uint16_t port = collector.Receivers()->Items(0)->BoundPort();
        // The page's first look asks the collector for the talkers.
        TfrmTraffic page([this] { return FMetrics; });
        page.show();
        auto* table = page.findChild<QTableWidget*>("dgTalkers");
        auto* totals = page.findChild<QLabel*>("lblTrafficTotals");
        auto* chart = page.findChild<TTrafficChart*>("chTraffic");
        QVERIFY(table && totals && chart);
        page.Refresh();
        QVERIFY2(QTest::qWaitFor([&] { return totals->text().startsWith("Last 15 minutes: 0 "); },
                                 10000),
                 qPrintable(totals->text()));
        TUdpSender sender("127.0.0.1");
        for (std::size_t i = 0; i < flows.size(); i += 30)
            QVERIFY(
                sender.Send(V5Of(std::vector(flows.begin() + static_cast<std::ptrdiff_t>(i),
                                             flows.begin() + static_cast<std::ptrdiff_t>(i + 30)),
                                 static_cast<std::uint32_t>(i)),
                            port));

        // What the test counts itself: bytes per pair, heaviest first.
        std::map<std::pair<int, int>, std::pair<std::uint64_t, int>> pairs;
        std::uint64_t whole = 0;
        for (const TFlow& f : flows) {
            auto& p = pairs[{f.SrcLast, f.DstLast}];
            p.first += f.Bytes;
            ++p.second;
            whole += f.Bytes;
        }
        std::vector<std::tuple<std::uint64_t, int, int, int>> ranked;
        for (const auto& [key, value] : pairs)
            ranked.emplace_back(value.first, value.second, key.first, key.second);
        std::sort(ranked.rbegin(), ranked.rend());

        const QString expected = QString("Last 15 minutes: 300 records, %1 bytes.").arg(whole);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         page.Refresh();
                         return totals->text().startsWith(expected);
                     },
                     20000),
                 qPrintable(totals->text()));
        for (int row = 0; row < 10; ++row) {
            const auto& [bytes, records, src, dst] = ranked[static_cast<std::size_t>(row)];
            QCOMPARE(Cell(*table, row, 0), QString("10.0.0.%1").arg(src));
            QCOMPARE(Cell(*table, row, 1), QString("192.0.2.%1").arg(dst));
            QCOMPARE(Cell(*table, row, 2), QString::number(bytes));
            QCOMPARE(Cell(*table, row, 3), QString::number(records));
            QCOMPARE(Cell(*table, row, 4),
                     QString::number(
                         100.0 * static_cast<double>(bytes) / static_cast<double>(whole), 'f', 1) +
                         " %");
        }
        QCOMPARE(chart->Series().size(), std::size_t{1});
        const TTrafficSeries& line = chart->Series().front();
        QCOMPARE(line.FlowsPerSecond.size(), std::size_t{90});
        QCOMPARE(std::accumulate(line.FlowsPerSecond.begin(), line.FlowsPerSecond.end(), 0.0) * 10,
                 300.0);
        QCOMPARE(std::accumulate(line.BytesPerSecond.begin(), line.BytesPerSecond.end(), 0.0) * 10,
                 static_cast<double>(whole));
        if (const char* shot = std::getenv("TM_TRAFFIC_SCREENSHOT")) page.grab().save(shot);
        collector.StopService();
    }

    void saysWhyWhenNoCollectorAnswersOrMetricsAreOff() {
        struct TCase {
            std::string Address;
            QString Says;
        };
        const TCase cases[] = {
            {"off", "The collector serves no traffic: its metrics address is off or no address"},
            {"127.0.0.1:" + std::to_string(FreeTcpPort()),
             "no collector answers on http://127.0.0.1:"},
        };
        for (const TCase& c : cases) {
            TfrmTraffic page([&] { return c.Address; });
            page.show();
            auto* status = page.findChild<QLabel*>("lblTrafficStatus");
            QVERIFY2(QTest::qWaitFor([&] { return status->text().contains(c.Says); }, 10000),
                     qPrintable(QString::fromStdString(c.Address) + ": " + status->text()));
        }
    }

  private:
    std::unique_ptr<TTempFolder> FFolder;
    std::unique_ptr<TNFAppConfiguration> FConfig;
    std::string FMetrics;
};

QTEST_MAIN(TrafficPageTest)
#include "TfrmTrafficTest.moc"
