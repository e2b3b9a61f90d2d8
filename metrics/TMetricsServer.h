// The HTTP listener of the metrics: GET /metrics answers with what Collect gives, in the
// Prometheus text format; GET /health with 200 and "ok" when Health finds everything received,
// otherwise 503, each followed by one line a source. Both run on the listener's threads, so
// Collect and Health must be safe to call from any thread. Anything else is 404.
#pragma once

#include <prometheus/metric_family.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/MetricsAddress.h"

class CivetServer;

namespace tallowmere {

struct THealth {
    bool Ok = false;
    std::vector<std::string> Lines;  // one a source: what became of its receiver
};

class TMetricsServer {
  public:
    using TCollect = std::function<std::vector<prometheus::MetricFamily>()>;
    using THealthCheck = std::function<THealth()>;
    // The text of GET /status: what the streams write, one line a stream; null: no such path.
    using TStatusText = std::function<std::string()>;

    // Listens on Address; throws std::runtime_error with the listener's reason when it cannot.
    TMetricsServer(const TMetricsAddress& Address, TCollect Collect, THealthCheck Health,
                   TStatusText Status = nullptr);
    // Stops the listener and waits for the requests being answered.
    ~TMetricsServer();
    TMetricsServer(const TMetricsServer&) = delete;
    TMetricsServer& operator=(const TMetricsServer&) = delete;

    // The port listened on (the one asked for, or the system's choice for port 0).
    std::uint16_t Port() const { return FPort; }
    const TMetricsAddress& Address() const { return FAddress; }

    // Answers GET path with 200 and what Body gives, of contentType; Body runs on the listener's
    // threads, as Collect does.
    void AddPath(const std::string& path, const std::string& contentType,
                 std::function<std::string()> Body);

  private:
    class THandler;

    const TMetricsAddress FAddress;
    const TCollect FCollect;
    const THealthCheck FHealth;
    std::unique_ptr<THandler> FMetricsHandler;
    std::unique_ptr<THandler> FHealthHandler;
    const TStatusText FStatus;
    std::unique_ptr<THandler> FStatusHandler;
    std::vector<std::unique_ptr<THandler>> FPathHandlers;
    std::unique_ptr<CivetServer> FServer;
    std::uint16_t FPort = 0;
};

// The metrics text of families, as /metrics sends it.
std::string MetricsText(const std::vector<prometheus::MetricFamily>& Families);

}  // namespace tallowmere
