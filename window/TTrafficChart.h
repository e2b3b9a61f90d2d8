// The traffic page's chart: records and bytes per second of each source over the last 15
// minutes, one line a source, records above and bytes below, drawn with QPainter.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace tallowmere {

struct TTrafficSeries {
    QString Name;
    std::vector<double> FlowsPerSecond;  // oldest step first
    std::vector<double> BytesPerSecond;
};

class TTrafficChart : public QWidget {
    Q_OBJECT
  public:
    explicit TTrafficChart(QWidget* parent = nullptr);

    // first: the Unix second of the first step; step: seconds a step.
    void SetSeries(std::vector<TTrafficSeries> series, std::int64_t first, int step);
    const std::vector<TTrafficSeries>& Series() const { return FSeries; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void DrawPanel(class QPainter& painter, const QRect& area, bool bytes) const;

    std::vector<TTrafficSeries> FSeries;
    std::int64_t FFirst = 0;
    int FStep = 10;
};

}  // namespace tallowmere
