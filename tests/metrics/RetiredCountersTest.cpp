// The counts of parts that a reload replaced go on in the series of the parts after them: a
// counter of the same name and labels (in any order) adds them up, one without a successor is
// shown at its last value, and gauges are not kept.
#include <gtest/gtest.h>

#include "metrics/TMetricFamilies.h"
#include "metrics/TRetiredCounters.h"

namespace tallowmere {
namespace {

using TLabels = TMetricFamilies::TLabels;

const TLabels PortA = {{"source", "192.0.2.7"}, {"port", "2055"}};
const TLabels PortAReordered = {{"port", "2055"}, {"source", "192.0.2.7"}};
const TLabels PortB = {{"source", "192.0.2.7"}, {"port", "514"}};

double ValueOf(const std::vector<prometheus::MetricFamily>& families, const std::string& name,
               const TLabels& labels) {
    for (const auto& family : families) {
        if (family.name != name) continue;
        for (const auto& metric : family.metric)
            if (metric.label == labels)
                return family.type == prometheus::MetricType::Counter ? metric.counter.value
                                                                      : metric.gauge.value;
    }
    return -1;
}

std::size_t SeriesOf(const std::vector<prometheus::MetricFamily>& families,
                     const std::string& name) {
    for (const auto& family : families)
        if (family.name == name) return family.metric.size();
    return 0;
}

TEST(RetiredCounters, CountersGoOnInTheSeriesOfTheSameLabelsAndTheOthersStay) {
    TRetiredCounters retired;
    {
        TMetricFamilies gone;
        gone.Counter("rows_total", "rows", PortA, 100);
        gone.Counter("rows_total", "rows", PortB, 7);
        gone.Counter("only_before_total", "gone for good", PortA, 3);
        gone.Gauge("pending", "pending rows", PortA, 50);
        retired.Keep(gone.Take());
    }
    {
        TMetricFamilies again;  // a second reload adds to what the first kept
        again.Counter("rows_total", "rows", PortA, 20);
        retired.Keep(again.Take());
    }
    TMetricFamilies live;
    live.Counter("rows_total", "rows", PortAReordered, 5);
    live.Gauge("pending", "pending rows", PortA, 1);
    std::vector<prometheus::MetricFamily> families = live.Take();
    retired.AddTo(families);

    EXPECT_EQ(ValueOf(families, "rows_total", PortAReordered), 125);
    EXPECT_EQ(ValueOf(families, "rows_total", PortB), 7);
    EXPECT_EQ(SeriesOf(families, "rows_total"), 2u);
    EXPECT_EQ(ValueOf(families, "only_before_total", PortA), 3);
    EXPECT_EQ(ValueOf(families, "pending", PortA), 1);
    EXPECT_EQ(SeriesOf(families, "pending"), 1u);
}

}  // namespace
}  // namespace tallowmere
