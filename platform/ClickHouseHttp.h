// One HTTP client of a ClickHouse server (its HTTP interface, through libcurl): statements go
// in the "query" parameter of a POST, data in its body. The user and password travel in the
// Authorization header, never in the URL, which is safe to show in an error. The connection is
// kept between requests. Used by one thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef void CURL;  // as libcurl declares it
struct curl_slist;

namespace tallowmere {

struct TClickHouseEndpoint {
    std::string Host;  // name or address; an IPv6 address without brackets
    int Port = 8123;
    std::string Database;
    std::string User;
    std::string Password;

    // "host:port", with an IPv6 address in brackets; for messages.
    std::string HostPort() const;
};

class TClickHouseHttp {
  public:
    TClickHouseHttp(TClickHouseEndpoint AEndpoint, std::chrono::seconds AConnectTimeout,
                    std::chrono::seconds ARequestTimeout);
    ~TClickHouseHttp();
    TClickHouseHttp(const TClickHouseHttp&) = delete;
    TClickHouseHttp& operator=(const TClickHouseHttp&) = delete;

    enum class TResult {
        Ok,          // HTTP 200; Response holds the answer
        Refused,     // the server answered with an error; ErrorMsg holds its text
        Unreachable  // no answer: not connected, connection lost or timed out
    };

    // Runs query with body as the POST data (may be empty). The database of the endpoint is
    // the current one. gzipped: the body is gzip-compressed (sent with Content-Encoding: gzip,
    // which the server undoes).
    TResult Post(std::string_view query, std::string_view body, bool gzipped = false);

    // Asked at least once a second during a request: true ends it at once (Unreachable), so
    // that a stop does not wait for a server that takes its time.
    void SetCancel(std::function<bool()> cancel) { FCancel = std::move(cancel); }
    // True when the last request ended because SetCancel's function asked for it.
    bool Cancelled() const { return FCancelled; }

    const std::string& Response() const { return FResponse; }
    const std::string& ErrorMsg() const { return FErrorMsg; }
    const TClickHouseEndpoint& Endpoint() const { return FEndpoint; }

  private:
    std::string UrlFor(std::string_view query) const;

    const TClickHouseEndpoint FEndpoint;
    const std::chrono::seconds FConnectTimeout;
    const std::chrono::seconds FRequestTimeout;
    struct TCurlFree {
        void operator()(CURL* curl) const;
        void operator()(curl_slist* list) const;
    };
    std::unique_ptr<CURL, TCurlFree> FCurl;
    std::unique_ptr<curl_slist, TCurlFree> FHeaders;
    std::unique_ptr<curl_slist, TCurlFree> FGzipHeaders;
    std::string FResponse;
    std::string FErrorMsg;
    std::function<bool()> FCancel;
    bool FCancelled = false;
};

}  // namespace tallowmere
