/*
 * Runs one blocking libcurl POST per call and sorts its outcome into Ok, Refused or Unreachable.
 * Post makes the handle when there is none, has UrlFor escape the database and query into the URL,
 * and sets its options again on each call. During the transfer libcurl calls back into
 * AppendResponse to gather the answer and into AskCancel to learn whether to stop. The header
 * lists are built once, in the constructor, and must outlive the requests that point at them.
 */
#include "platform/ClickHouseHttp.h"

#include <curl/curl.h>

#include <mutex>

namespace tallowmere {

namespace {

// curl_global_init is not thread-safe in every build of libcurl: once per process, before the
// first handle.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The answer may arrive in several pieces, so each is appended. Returning any other count would
// make libcurl end the transfer with a write error.
std::size_t AppendResponse(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, from which Post sets
// FCancelled. An empty function, as before any SetCancel, means carry on.
int AskCancel(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& ask = *static_cast<const std::function<bool()>*>(cancel);
    return ask && ask() ? 1 : 0;
}

// A server's error text ends with a line break and sometimes a stack trace: the first line.
std::string FirstLine(const std::string& text) {
    // Without a line break find gives npos and the whole text is kept.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

}  // namespace

std::string TClickHouseEndpoint::HostPort() const {
    // The port is held apart, so a colon in Host marks an IPv6 address: "::1" with port 8123 gives
    // "[::1]:8123".
    const bool ipv6 = Host.find(':') != std::string::npos;
    return (ipv6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

void TClickHouseHttp::TCurlFree::operator()(CURL* curl) const {
    curl_easy_cleanup(curl);
}

void TClickHouseHttp::TCurlFree::operator()(curl_slist* list) const {
    curl_slist_free_all(list);
}

TClickHouseHttp::TClickHouseHttp(TClickHouseEndpoint AEndpoint,
                                 std::chrono::seconds AConnectTimeout,
                                 std::chrono::seconds ARequestTimeout)
    : FEndpoint(std::move(AEndpoint)),
      FConnectTimeout(AConnectTimeout),
      FRequestTimeout(ARequestTimeout) {
    InitCurlOnce();
    // Without "Expect:" libcurl holds a large body back until the server answers
    // "100 Continue" or a second has passed.
    FHeaders.reset(curl_slist_append(nullptr, "Expect:"));
    curl_slist* gzip = curl_slist_append(nullptr, "Expect:");
    curl_slist* both =
        gzip != nullptr ? curl_slist_append(gzip, "Content-Encoding: gzip") : nullptr;
    // A failed append returns null and leaves the list it was given alone, so that list still has
    // to be freed here.
    if (both == nullptr) curl_slist_free_all(gzip);
    FGzipHeaders.reset(both);
}

TClickHouseHttp::~TClickHouseHttp() = default;

std::string TClickHouseHttp::UrlFor(std::string_view query) const {
    std::string url = "http://" + FEndpoint.HostPort() + "/?";
    const auto addParameter = [&](const char* name, std::string_view value) {
        char* escaped = curl_easy_escape(FCurl.get(), value.data(), static_cast<int>(value.size()));
        // The first parameter follows the "?" directly and later ones take an "&":
        // "/?database=d&query=q", or "/?query=q" without a database.
        if (url.back() != '?') url += "&";
        url += name;
        url += "=";
        if (escaped != nullptr) url += escaped;
        curl_free(escaped);
    };
    if (!FEndpoint.Database.empty()) addParameter("database", FEndpoint.Database);
    addParameter("query", query);
    return url;
}

TClickHouseHttp::TResult TClickHouseHttp::Post(std::string_view query, std::string_view body,
                                               bool gzipped) {
    FResponse.clear();
    FErrorMsg.clear();
    FCancelled = false;
    if (!FCurl) FCurl.reset(curl_easy_init());
    CURL* curl = FCurl.get();
    if (curl == nullptr) {
        FErrorMsg = "ClickHouse: no HTTP client could be made";
        return TResult::Unreachable;
    }
    char curlError[CURL_ERROR_SIZE] = "";
    const std::string url = UrlFor(query);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // timeouts without signals, in any thread
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(FConnectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(FRequestTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, FEndpoint.User.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, FEndpoint.Password.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, gzipped ? FGzipHeaders.get() : FHeaders.get());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // Never a null body: libcurl would then read the body from standard input.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    // With the size given, a body containing zero bytes, as gzip data may, is not cut at the first
    // one.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendResponse);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &FResponse);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
    // libcurl calls the progress function only while NOPROGRESS is off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AskCancel);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &FCancel);
    const CURLcode code = curl_easy_perform(curl);
    // The handle is kept for the next request but curlError ends with this call, so the handle
    // must let go of it.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    FCancelled = code == CURLE_ABORTED_BY_CALLBACK;
    if (code != CURLE_OK) {
        FErrorMsg = "ClickHouse server " + FEndpoint.HostPort() + ": " +
                    (curlError[0] != '\0' ? std::string(curlError) : curl_easy_strerror(code));
        // A handle whose transfer failed starts afresh, with a new connection.
        FCurl.reset();
        return TResult::Unreachable;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // An HTTP error status still counts as CURLE_OK, so FResponse then holds the server's error
    // text and the handle is kept.
    if (status == 200) return TResult::Ok;
    FErrorMsg = "ClickHouse server " + FEndpoint.HostPort() + " (HTTP " + std::to_string(status) +
                "): " + FirstLine(FResponse);
    return TResult::Refused;
}

}  // namespace tallowmere
