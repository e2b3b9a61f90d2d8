/*
 * Carries counter totals across the replacement of the parts that count: Keep sums their last
 * values by family name and label key, and AddTo adds those sums to freshly gathered families.
 * Keep needs counts that AddTo has not yet raised, or the earlier sums would be counted twice.
 */
#include "metrics/TRetiredCounters.h"

#include <algorithm>

namespace tallowmere {

namespace {

// Sorting a copy by name makes the label order irrelevant: version="9", source="a" and source="a",
// version="9" give one key, with source first.
std::string LabelsKey(const std::vector<prometheus::ClientMetric::Label>& labels) {
    std::vector<prometheus::ClientMetric::Label> sorted = labels;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    std::string key;
    for (const auto& label : sorted) key += label.name + "=\"" + label.value + "\"\x1f";
    return key;
}

}  // namespace

void TRetiredCounters::Keep(const std::vector<prometheus::MetricFamily>& families) {
    for (const prometheus::MetricFamily& family : families) {
        if (family.type != prometheus::MetricType::Counter) continue;
        TFamily& kept = FSeries[family.name];
        kept.Help = family.help;
        for (const prometheus::ClientMetric& metric : family.metric) {
            auto& [labels, value] = kept.Series[LabelsKey(metric.label)];
            labels = metric.label;
            // A new entry starts at 0 and repeated replacements add up: parts that ended at 100
            // and 40 leave 140.
            value += metric.counter.value;
        }
    }
}

void TRetiredCounters::AddTo(std::vector<prometheus::MetricFamily>& families) const {
    for (const auto& entry : FSeries) {
        const std::string& name = entry.first;
        const TFamily& kept = entry.second;
        auto family = std::find_if(families.begin(), families.end(),
                                   [&](const auto& f) { return f.name == name; });
        if (family == families.end()) {
            families.push_back({name, kept.Help, prometheus::MetricType::Counter, {}});
            family = families.end() - 1;
        }
        std::map<std::string, std::size_t> live;
        // Positions, unlike pointers, stay valid when the push_back below reallocates the metrics.
        for (std::size_t k = 0; k < family->metric.size(); ++k)
            live.emplace(LabelsKey(family->metric[k].label), k);
        for (const auto& [key, series] : kept.Series) {
            const auto found = live.find(key);
            if (found != live.end()) {
                family->metric[found->second].counter.value += series.second;
                continue;
            }
            prometheus::ClientMetric added;
            added.label = series.first;
            added.counter.value = series.second;
            family->metric.push_back(std::move(added));
        }
    }
}

}  // namespace tallowmere
