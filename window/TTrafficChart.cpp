/*
 * Draws the traffic of the sources as two stacked panels over one legend. SetSeries replaces the
 * data and asks for a repaint; paintEvent then calls DrawPanel for records and for bytes and
 * writes the legend itself. A series keeps its colour in both panels and the legend because each
 * place picks it by the same index.
 */
#include "window/TTrafficChart.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "window/WindowLook.h"

namespace tallowmere {

namespace {

const QColor LineColours[] = {QColor(0, 90, 200),  QColor(200, 60, 0),  QColor(0, 140, 60),
                              QColor(150, 0, 150), QColor(120, 100, 0), QColor(0, 130, 150)};

// 1234567 as "1.23 M": the scale's labels stay short.
QString Short(double value) {
    const char* units[] = {"", " k", " M", " G", " T"};
    int unit = 0;
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    return QString::number(value, 'g', 3) + units[unit];
}

}  // namespace

TTrafficChart::TTrafficChart(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
}

void TTrafficChart::SetSeries(std::vector<TTrafficSeries> series, std::int64_t first, int step) {
    FSeries = std::move(series);
    FFirst = first;
    FStep = std::max(step, 1);
    update();
}

void TTrafficChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int legend = 18;
    // A height of 218 leaves 200 for the panels, 100 each, and the last 18 pixels for the legend.
    const int half = (height() - legend) / 2;
    DrawPanel(painter, QRect(0, 0, width(), half), false);
    DrawPanel(painter, QRect(0, half, width(), half), true);
    int x = 64;
    for (std::size_t i = 0; i < FSeries.size(); ++i) {
        painter.setPen(QPen(LineColours[i % std::size(LineColours)], 2));
        painter.drawLine(x, height() - legend / 2, x + 16, height() - legend / 2);
        painter.setPen(Qt::black);
        const QString name = FSeries[i].Name;
        painter.drawText(x + 20, height() - 4, name);
        x += 28 + painter.fontMetrics().horizontalAdvance(name);
    }
}

void TTrafficChart::DrawPanel(QPainter& painter, const QRect& area, bool bytes) const {
    const QRect plot = area.adjusted(64, 18, -12, -18);
    // One scale serves the lines of a panel, so sources can be compared; the two panels have
    // separate scales.
    double top = 0;
    std::size_t steps = 0;
    for (const TTrafficSeries& s : FSeries) {
        const std::vector<double>& values = bytes ? s.BytesPerSecond : s.FlowsPerSecond;
        steps = std::max(steps, values.size());
        for (double v : values) top = std::max(top, v);
    }
    // Without traffic the division by top below would be by zero; with 1 the lines lie on the
    // bottom.
    if (top <= 0) top = 1;
    painter.setPen(look::GridPen);
    painter.drawRect(plot);
    for (int k = 1; k < 4; ++k) {
        const int y = plot.bottom() - plot.height() * k / 4;
        painter.drawLine(plot.left(), y, plot.right(), y);
    }
    painter.setPen(Qt::black);
    painter.drawText(area.left() + 4, area.top() + 13, bytes ? "bytes/s" : "records/s");
    painter.drawText(QRect(area.left(), plot.top() - 6, 60, 12), Qt::AlignRight, Short(top));
    painter.drawText(QRect(area.left(), plot.bottom() - 6, 60, 12), Qt::AlignRight, "0");
    if (steps > 1) {
        const QString from = QDateTime::fromSecsSinceEpoch(FFirst).toString("HH:mm");
        // The label is the start of the last step: with 90 steps of 10 s it is 890 s after FFirst.
        const QString to =
            QDateTime::fromSecsSinceEpoch(FFirst + static_cast<std::int64_t>(steps - 1) * FStep)
                .toString("HH:mm");
        painter.drawText(QRect(plot.left(), plot.bottom() + 2, 60, 14), Qt::AlignLeft, from);
        painter.drawText(QRect(plot.right() - 60, plot.bottom() + 2, 60, 14), Qt::AlignRight, to);
    }
    for (std::size_t i = 0; i < FSeries.size(); ++i) {
        const std::vector<double>& values =
            bytes ? FSeries[i].BytesPerSecond : FSeries[i].FlowsPerSecond;
        // A single value would make the divisor below zero.
        if (values.size() < 2) continue;
        QPainterPath path;
        for (std::size_t k = 0; k < values.size(); ++k) {
            // A series is spread over the full width by its own length, so the times below fit it
            // only if the series are equally long.
            const double x = plot.left() + plot.width() * static_cast<double>(k) /
                                               static_cast<double>(values.size() - 1);
            // Screen y grows downwards: with top 200, a value of 50 lies a quarter of the height
            // above the bottom.
            const double y = plot.bottom() - plot.height() * values[k] / top;
            if (k == 0) {
                path.moveTo(x, y);
            } else {
                path.lineTo(x, y);
            }
        }
        painter.setPen(QPen(LineColours[i % std::size(LineColours)], 1.5));
        painter.drawPath(path);
    }
}

}  // namespace tallowmere
