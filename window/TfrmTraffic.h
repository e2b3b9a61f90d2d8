// The traffic page: what the running collector (the service, or the window's own run) received
// in the last minutes, as it serves it on /traffic of its metrics listener (docs/traffic.md):
// a chart of each source's records and bytes per second over 15 minutes, and the ten heaviest
// talkers of the last 5 minutes. Read again every few seconds on a thread of the page's own.
#pragma once

#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "window/TBackgroundJob.h"
#include "window/TTrafficChart.h"

namespace tallowmere {

class TfrmTraffic : public QWidget {
    Q_OBJECT
  public:
    static constexpr int RefreshMs = 3000;

    // MetricsAddress: the configuration's metrics address, asked before every read.
    explicit TfrmTraffic(std::function<std::string()> MetricsAddress, QWidget* parent = nullptr);
    ~TfrmTraffic() override;

    // Reads /traffic now (unless a read is under way) and shows it when it arrives.
    void Refresh();
    // Shows a /traffic answer: its JSON, or what went wrong.
    void ShowAnswer(bool Ok, const std::string& Body, const std::string& Error);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    const std::function<std::string()> FMetricsAddress;
    QLabel* lblTrafficStatus;
    QLabel* lblTrafficTotals;
    TTrafficChart* chTraffic;
    QTableWidget* dgTalkers;
    QTimer* FTimer;
    TBackgroundJob FJob;  // last: ends before the widgets it posts to
};

}  // namespace tallowmere
