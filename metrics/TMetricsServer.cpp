#include "metrics/TMetricsServer.h"

#include <CivetServer.h>
#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <prometheus/text_serializer.h>
#include <sys/socket.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "files/FileIo.h"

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

// Why Address cannot be listened on, in plain words, found by binding a socket of our own as the
// listener would (the library only says that it could not); empty when it can.
std::string BindProblem(const TMetricsAddress& Address) {
    if (Address.IsV6) return MetricsAddressRefusal(Address);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(Address.Port);
    if (inet_pton(AF_INET, Address.Host.c_str(), &where.sin_addr) != 1)
        return Address.Host + " is not an IPv4 address";
    const TFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.Valid()) return "no socket could be made: " + ErrnoText(errno);
    // As the listener does: a port whose old connections linger is not taken.
    const int on = 1;
    ::setsockopt(probe.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(probe.Get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0 &&
        ::listen(probe.Get(), 1) == 0)
        return {};
    const int error = errno;
    const std::string port = "port " + std::to_string(Address.Port);
    switch (error) {
        case EADDRINUSE:
            return port + " of " + Address.Host + " is taken: another program listens on it";
        case EACCES:
            return Address.Port < 1024
                       ? port +
                             " is below 1024, which only a process with CAP_NET_BIND_SERVICE "
                             "may listen on"
                       : port + " may not be listened on: " + ErrnoText(error);
        case EADDRNOTAVAIL:
            return Address.Host + " is not an address of this machine";
        default:
            return Address.ListenText() + " cannot be listened on: " + ErrnoText(error);
    }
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
        std::string body = health.Ok ? "ok\n" : "not ok\n";
        for (const std::string& line : health.Problems) body += "problem: " + line + "\n";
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
    if (const std::string problem = BindProblem(Address); !problem.empty())
        throw std::runtime_error(problem);
    try {
        FServer = std::make_unique<CivetServer>(options);
    } catch (const CivetException&) {
        // Taken in the moment since the look above, or refused for a reason the library keeps.
        throw std::runtime_error(Address.ListenText() + " could not be listened on");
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
