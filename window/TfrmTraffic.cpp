/*
 * Shows a collector's recent traffic as a status line, a chart, a totals line and a table of
 * talkers. While the page is visible a timer calls Refresh, which asks for the current metrics
 * address and hands a blocking fetch to the background job. The job touches no widget: it queues
 * the result back to the page's thread, where ShowAnswer parses the JSON and fills the widgets. A
 * failed read changes only the status line, so the last good figures stay in view.
 */
#include "window/TfrmTraffic.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>

#include "window/TrafficFetch.h"
#include "window/WindowLook.h"

namespace tallowmere {

namespace {

// Limits each single wait inside FetchTraffic, not the whole read, so a read of several steps may
// take longer than 2 seconds.
constexpr std::chrono::milliseconds FetchTimeout{2000};
constexpr int TalkerRows = 10;

// JSON numbers arrive as doubles, which hold whole numbers exactly up to 2^53. The cast drops any
// fraction, and the C locale keeps the text the same whatever the user's regional settings.
QString Count(double value) {
    return QLocale::c().toString(static_cast<qulonglong>(value));
}

}  // namespace

TfrmTraffic::TfrmTraffic(std::function<std::string()> MetricsAddress, QWidget* parent)
    : QWidget(parent, Qt::Window), FMetricsAddress(std::move(MetricsAddress)) {
    setObjectName("frmTraffic");
    setWindowTitle("Tallowmere - Traffic");
    resize(look::MainWidth, 680);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, look::MoneyGreen);
    setPalette(palette);
    setAutoFillBackground(true);
    QFont font(look::SansFont);
    font.setPixelSize(look::FontPixelSize);
    setFont(font);

    // The widgets, the layout and the timer get the page as parent, so Qt deletes them with it and
    // the plain pointers need no cleanup.
    auto* layout = new QVBoxLayout(this);
    lblTrafficStatus = new QLabel("Waiting for the collector's traffic", this);
    lblTrafficStatus->setObjectName("lblTrafficStatus");
    chTraffic = new TTrafficChart(this);
    chTraffic->setObjectName("chTraffic");
    chTraffic->setMinimumHeight(260);
    lblTrafficTotals = new QLabel("-", this);
    lblTrafficTotals->setObjectName("lblTrafficTotals");
    dgTalkers = new QTableWidget(TalkerRows, 5, this);
    dgTalkers->setObjectName("dgTalkers");
    dgTalkers->setHorizontalHeaderLabels({"Source", "Destination", "Bytes", "Records", "Share"});
    dgTalkers->verticalHeader()->setDefaultSectionSize(look::GridRowHeight);
    dgTalkers->verticalHeader()->hide();
    dgTalkers->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    dgTalkers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dgTalkers->setSelectionMode(QAbstractItemView::NoSelection);
    dgTalkers->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for the header and all ten rows, plus 4 pixels; with the vertical scroll bar switched
    // off, a lower table would hide rows out of reach.
    dgTalkers->setMinimumHeight(dgTalkers->horizontalHeader()->sizeHint().height() +
                                TalkerRows * look::GridRowHeight + 4);
    layout->addWidget(lblTrafficStatus);
    layout->addWidget(chTraffic, 1);
    layout->addWidget(lblTrafficTotals);
    layout->addWidget(dgTalkers);

    // Only prepared here; showEvent starts it, so a page that was never opened reads nothing.
    FTimer = new QTimer(this);
    FTimer->setInterval(RefreshMs);
    connect(FTimer, &QTimer::timeout, this, [this] { Refresh(); });
}

TfrmTraffic::~TfrmTraffic() {
    // Stopped first so that no new read starts during the wait, which is given up to 4 x 2000 ms =
    // 8 seconds for a read under way.
    FTimer->stop();
    FJob.WaitIdle(FetchTimeout * 4);
}

void TfrmTraffic::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Reads at once, because the timer first fires after a full interval of 3 seconds.
    Refresh();
    FTimer->start();
}

void TfrmTraffic::hideEvent(QHideEvent* event) {
    FTimer->stop();
    QWidget::hideEvent(event);
}

void TfrmTraffic::Refresh() {
    // Asked anew on each call, on the window's thread, so a changed configuration takes effect at
    // the next tick. Without a usable address no job starts, but the timer keeps running and tries
    // again.
    const std::optional<TMetricsAddress> address = TrafficAddress(FMetricsAddress());
    if (!address) {
        ShowAnswer(false, "",
                   "The collector serves no traffic: its metrics address is off or no address");
        return;
    }
    QPointer<TfrmTraffic> self(this);
    const TMetricsAddress where = *address;
    // The job gets its own copies of the guarded pointer and the address, so it does not depend on
    // locals of Refresh, which returns long before the answer arrives.
    FJob.Start([self, where] {
        const TTrafficFetch fetched = FetchTraffic(where, FetchTimeout);
        // Widgets may be used only on their own thread; the queued call moves the answer there.
        QMetaObject::invokeMethod(
            self.data(),
            [self, fetched] {
                if (self) self->ShowAnswer(fetched.Ok, fetched.Body, fetched.Error);
            },
            Qt::QueuedConnection);
    });
}

// Must run on the window's thread. Both early returns leave the chart, table and totals as they
// were.
void TfrmTraffic::ShowAnswer(bool Ok, const std::string& Body, const std::string& Error) {
    if (!Ok) {
        lblTrafficStatus->setText(QString::fromUtf8(Error));
        return;
    }
    QJsonParseError problem{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(Body), &problem);
    // Catches text that does not parse as well as valid JSON with another top level, such as an
    // array.
    if (!document.isObject()) {
        lblTrafficStatus->setText("The collector's traffic could not be read: " +
                                  problem.errorString());
        return;
    }
    const QJsonObject traffic = document.object();
    // A missing step length counts as 10 seconds. It turns counts into rates: 50 records in a
    // 10-second step are drawn as 5 per second.
    const int step = traffic["step_seconds"].toInt(10);
    std::vector<TTrafficSeries> series;
    std::int64_t first = 0;
    double flows = 0;
    double bytes = 0;
    for (const QJsonValue value : traffic["sources"].toArray()) {
        const QJsonObject source = value.toObject();
        TTrafficSeries line;
        line.Name = source["name"].toString();
        for (const QJsonValue stepValue : source["steps"].toArray()) {
            const QJsonArray s = stepValue.toArray();
            // Each step is an array of time, records and bytes. The first nonzero time met becomes
            // the start for the whole chart, so the series of all sources are taken to begin
            // together.
            if (first == 0) first = static_cast<std::int64_t>(s[0].toDouble());
            line.FlowsPerSecond.push_back(s[1].toDouble() / step);
            line.BytesPerSecond.push_back(s[2].toDouble() / step);
            flows += s[1].toDouble();
            bytes += s[2].toDouble();
        }
        series.push_back(std::move(line));
    }
    // Counted before the move below, which gives the list away; the status line still needs the
    // number.
    const std::size_t sources = series.size();
    chTraffic->SetSeries(std::move(series), first, step);
    const QJsonArray top = traffic["top"].toArray();
    for (int row = 0; row < TalkerRows; ++row) {
        // Rows past the end of the list are blanked, or talkers of an earlier answer would linger:
        // with 3 talkers, rows 0 to 2 are filled and 3 to 9 emptied. Entries beyond the tenth are
        // ignored. A share of 0.254 reads "25.4 %".
        const QJsonObject talker = row < top.size() ? top[row].toObject() : QJsonObject();
        const QStringList cells =
            talker.isEmpty()
                ? QStringList{"", "", "", "", ""}
                : QStringList{talker["src"].toString(), talker["dst"].toString(),
                              Count(talker["bytes"].toDouble()), Count(talker["flows"].toDouble()),
                              QString::number(talker["share"].toDouble() * 100, 'f', 1) + " %"};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column >= 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item and deletes the one it replaces, so repeated
            // refreshes do not pile up items.
            dgTalkers->setItem(row, column, item);
        }
    }
    // Records and bytes are summed here over all sources and steps, while the talkers' bytes come
    // ready from the answer. The two periods are fixed text, not worked out from the data. An
    // answer without "exact" counts as estimated.
    lblTrafficTotals->setText(
        QString("Last 15 minutes: %1 records, %2 bytes. Heaviest talkers of the last 5 minutes, "
                "of %3 bytes%4:")
            .arg(Count(flows), Count(bytes), Count(traffic["talker_bytes"].toDouble()),
                 traffic["exact"].toBool() ? ""
                                           : " (estimated: more pairs than the summary holds)"));
    // Set last, so it replaces any earlier error text. A missing "running" reads as not running.
    lblTrafficStatus->setText(
        traffic["running"].toBool()
            ? QString("The collector receives from %1 source%2; read at %3")
                  .arg(sources)
                  .arg(sources == 1 ? "" : "s")
                  .arg(QDateTime::fromSecsSinceEpoch(
                           static_cast<std::int64_t>(traffic["now"].toDouble()))
                           .toString("HH:mm:ss"))
            : QString("The collector is not running"));
}

}  // namespace tallowmere
