#include "metrics/TMetricsServer.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/text_serializer.h>

#include <sstream>
#include <stdexcept>
#include <utility>

namespace tallowmere {

namespace {

// Two threads answer: a scrape and a health check at once. Slow or idle clients are let go.
constexpr const char* ListenerThreads = "2";
constexpr const char* RequestTimeoutMs = "10000";

void Answer(mg_connection* Conn, int Status, const char* StatusText, const char* ContentType,
            const std::string& Body) {
    mg_printf(Conn,
              "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
              Status, StatusText, ContentType, Body.size());
    mg_write(Conn, Body.data(), Body.size());
}

}  // namespace

std::string MetricsText(const std::vector<prometheus::MetricFamily>& Families) {
    std::ostringstream text;
    prometheus::TextSerializer().Serialize(text, Families);
    return text.str();
}

class TMetricsServer::THandler : public CivetHandler {
  public:
    explicit THandler(std::function<void(mg_connection*)> AAnswer) : FAnswer(std::move(AAnswer)) {}
    bool handleGet(CivetServer*, mg_connection* Conn) override {
        FAnswer(Conn);
        return true;
    }

  private:
    const std::function<void(mg_connection*)> FAnswer;
};

TMetricsServer::TMetricsServer(const TMetricsAddress& Address, TCollect Collect,
                               THealthCheck Health, TStatusText Status)
    : FAddress(Address),
      FCollect(std::move(Collect)),
      FHealth(std::move(Health)),
      FStatus(std::move(Status)) {
    if (FStatus)
        FStatusHandler = std::make_unique<THandler>([this](mg_connection* Conn) {
            Answer(Conn, 200, "OK", "text/plain; charset=utf-8", FStatus());
        });
    FMetricsHandler = std::make_unique<THandler>([this](mg_connection* Conn) {
        Answer(Conn, 200, "OK", "text/plain; version=0.0.4; charset=utf-8",
               MetricsText(FCollect()));
    });
    FHealthHandler = std::make_unique<THandler>([this](mg_connection* Conn) {
        const THealth health = FHealth();
        std::string body = health.Ok ? "ok\n" : "not every enabled source is received\n";
        for (const std::string& line : health.Lines) body += line + "\n";
        if (health.Ok) {
            Answer(Conn, 200, "OK", "text/plain; charset=utf-8", body);
        } else {
            Answer(Conn, 503, "Service Unavailable", "text/plain; charset=utf-8", body);
        }
    });
    const std::vector<std::string> options = {
        "listening_ports",    Address.ListenText(), "num_threads",       ListenerThreads,
        "request_timeout_ms", RequestTimeoutMs,     "enable_keep_alive", "no"};
    try {
        FServer = std::make_unique<CivetServer>(options);
    } catch (const CivetException& error) {
        throw std::runtime_error(error.what());
    }
    FServer->addHandler("/metrics", *FMetricsHandler);
    FServer->addHandler("/health", *FHealthHandler);
    if (FStatusHandler) FServer->addHandler("/status", *FStatusHandler);
    const std::vector<int> ports = FServer->getListeningPorts();
    if (!ports.empty()) FPort = static_cast<std::uint16_t>(ports.front());
}

void TMetricsServer::AddPath(const std::string& path, const std::string& contentType,
                             std::function<std::string()> Body) {
    FPathHandlers.push_back(
        std::make_unique<THandler>([contentType, Body = std::move(Body)](mg_connection* Conn) {
            Answer(Conn, 200, "OK", contentType.c_str(), Body());
        }));
    FServer->addHandler(path, *FPathHandlers.back());
}

TMetricsServer::~TMetricsServer() {
    if (FServer) FServer->close();
}

}  // namespace tallowmere
