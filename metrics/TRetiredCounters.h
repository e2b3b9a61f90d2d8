// The counts of receivers and writers that a running collector has replaced (a reload, a new
// destination), kept so that each counter series goes on from where it was: a Prometheus counter
// never goes down while its process lives. What a new receiver or writer counts for the same
// series is added on top; a series whose receiver or writer is gone stays at its last value.
#pragma once

#include <prometheus/metric_family.h>

#include <map>
#include <string>
#include <vector>

namespace tallowmere {

class TRetiredCounters {
  public:
    // Keeps the counter series of families (what the parts that go counted last).
    void Keep(const std::vector<prometheus::MetricFamily>& families);
    // Adds what is kept to the series of families of the same name and labels, and appends the
    // series that families lack.
    void AddTo(std::vector<prometheus::MetricFamily>& families) const;
    bool Empty() const { return FSeries.empty(); }

  private:
    struct TFamily {
        std::string Help;
        // By the series' labels, name="value" pairs in their order.
        std::map<std::string, std::pair<std::vector<prometheus::ClientMetric::Label>, double>>
            Series;
    };
    std::map<std::string, TFamily> FSeries;
};

}  // namespace tallowmere
