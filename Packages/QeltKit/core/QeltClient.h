#pragma once
// The App Store Connect REST client. Every request carries a fresh-enough
// ES256 bearer token, HTTP failures become QeltAPIError, JSON calls retry a
// rate-limited request (429) up to four times, and report downloads return
// the inflated report text.
//
// Calls block (callers run them on worker threads) and are safe to make from
// several threads at once on one client. Every call that waits takes a
// std::stop_token: a stop request ends a transfer or a back-off wait with
// CancellationError (core/HttpTransport.h).
//
// Errors a call can throw: JWTError (no usable key; nothing is sent),
// QeltAPIError (non-2xx status, no address could be formed, a 2xx answer
// that is not a JSON object, not JSON at all included), UnsafeURLError (an
// address that would send the token elsewhere, or plain http off this
// computer), HttpTransportError (no connection, TLS, the 60 s idle limit),
// CancellationError and, for downloads, GzipError.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Clock.h"
#include "base/Errors.h"
#include "core/HttpTransport.h"
#include "core/HttpURL.h"
#include "core/JWTGenerator.h"
#include "core/QeltAPIError.h"
#include "core/QeltCredentials.h"
#include "core/Vocabulary.h"

namespace qelt {

// One query item; a value-less item is sent as its bare name.
struct QueryItem {
    std::string name;
    std::optional<std::string> value;
    friend bool operator==(const QueryItem&, const QueryItem&) = default;
};
using QueryItems = std::vector<QueryItem>;

// One decoded JSON object of an answer.
struct JSONObject {
    nlohmann::json value = nlohmann::json::object();

    JSONObject() = default;
    explicit JSONObject(nlohmann::json object) : value(std::move(object)) {}
    // The member's value, or nullptr when the member is missing.
    [[nodiscard]] const nlohmann::json* operator[](std::string_view member) const;
    // The member as text, or none when missing or not a string.
    [[nodiscard]] std::optional<std::string> string(std::string_view member) const;
};

// An address the client refuses to use: a "next" link that leaves the base
// address's scheme, host and port (it would carry the bearer token away), or
// plain http to a host other than this computer.
class UnsafeURLError : public QeltError {
public:
    explicit UnsafeURLError(const std::string& description) : QeltError(description) {}
};

// What paging says when a page's "next" link leaves the base address.
inline constexpr std::string_view kForeignNextLinkText =
    "App Store Connect sent a next-page link to another address; nothing after it was read";

// Waits the given time or until stop is requested, whichever comes first.
using Sleeper = std::function<void(std::chrono::nanoseconds, std::stop_token)>;
// The real sleeper: a condition-variable wait that wakes on a stop request.
void sleepFor(std::chrono::nanoseconds duration, std::stop_token stop);

struct QeltClientOptions {
    // App Store Connect's documented base address. Tests point it at a fake
    // server on loopback; plain http is refused for any other host.
    std::string baseURL = "https://api.appstoreconnect.apple.com/";
    // The token's "now".
    std::shared_ptr<const Clock> clock = systemClock();
    // The rate-limit back-off; tests inject one that records and returns at once.
    Sleeper sleeper = sleepFor;
    // No byte received for this long ends a request.
    std::chrono::seconds idleTimeout{60};
};

class QeltClient final {
public:
    // Sends nothing and never fails; the token is made with the first request.
    explicit QeltClient(QeltCredentials credentials, QeltClientOptions options = {});
    ~QeltClient();
    QeltClient(const QeltClient&) = delete;
    QeltClient& operator=(const QeltClient&) = delete;

    // The credentials' vendor number, unchanged (may be empty).
    [[nodiscard]] const std::string& vendorNumber() const noexcept { return m_credentials.vendorNumber; }
    [[nodiscard]] const std::string& baseURL() const noexcept { return m_options.baseURL; }

    // One authorised GET of an API path such as "v1/apps" (no leading slash)
    // with the query items in order (no query part when empty). Retries 429.
    [[nodiscard]] JSONObject getJSON(std::string_view path, const QueryItems& query = {},
                                     std::stop_token stop = {});
    // One authorised GET of a complete address, which must lie on the base
    // address's scheme, host and port. Retries 429.
    [[nodiscard]] JSONObject getJSONAbsolute(const std::string& absoluteURL, std::stop_token stop = {});
    // One authorised POST of a JSON object to an API path. Retries 429.
    [[nodiscard]] JSONObject postJSON(std::string_view path, const nlohmann::json& body,
                                      std::stop_token stop = {});

    // Called with one page's "data" array (an empty array when the page has
    // none); returns true to fetch the next page, false to stop. May throw.
    using PageHandler = std::function<bool(const nlohmann::json& resources)>;
    // Reads up to maxPages pages (0 or less sends nothing), following each
    // page's "links"."next" address. The query items go with the first request
    // only. A next link that is not the base address's scheme, host and port
    // (an unreadable one too) throws UnsafeURLError with kForeignNextLinkText;
    // an absent, null or empty one ends paging. An unusable base address
    // throws QeltAPIError::invalidURL (never an empty success).
    void paginate(std::string_view path, const QueryItems& query, int maxPages, const PageHandler& onPage,
                  std::stop_token stop = {});
    // The same paging from a complete address of the base address's origin
    // (another throws UnsafeURLError), for a listing read over several runs.
    // `next` is the address read first; on return or throw it holds the one
    // not read yet: none when the listing ended or onPage stopped, the next
    // link after maxPages pages, and the failing page's own address when its
    // request or onPage throws or its next link is refused.
    void paginateFrom(std::optional<std::string>& next, int maxPages, const PageHandler& onPage,
                      std::stop_token stop = {});
    // Called with one page's "data" array and where the listing goes on after
    // it: the next link, none at the listing's end, or the page's own address
    // when its next link is refused (paging then throws once this returns).
    // A caller that stores each page with where to read on uses this.
    using PageAndNextHandler =
        std::function<bool(const nlohmann::json& resources, const std::optional<std::string>& following)>;
    // paginateFrom, with the following address handed to each page's handler.
    void paginateFromWithNext(std::optional<std::string>& next, int maxPages, const PageAndNextHandler& onPage,
                              std::stop_token stop = {});
    // Whether a complete address lies on the base address's scheme, host and port.
    [[nodiscard]] bool isSameOrigin(const std::string& url) const;

    // The account's apps, first page of "v1/apps" with limit 200, malformed
    // elements skipped.
    [[nodiscard]] std::vector<QeltAppSummary> listApps(std::stop_token stop = {});
    // The app with this bundle identifier, or none.
    [[nodiscard]] std::optional<QeltAppSummary> findApp(std::string_view bundleId, std::stop_token stop = {});

    // Report downloads: one authorised GET with "Accept: application/a-gzip",
    // no 429 retry (a missing day is NotFound or Gone), the body inflated to
    // UTF-8 text. A cut-off or corrupt gzip body throws GzipError.
    [[nodiscard]] std::string downloadReport(const QueryItems& query, std::stop_token stop = {});  // v1/salesReports
    [[nodiscard]] std::string downloadFinanceReport(const QueryItems& query,
                                                    std::stop_token stop = {});  // v1/financeReports
    [[nodiscard]] std::string downloadGzipReport(std::string_view path, const QueryItems& query,
                                                 std::stop_token stop = {});
    // One GET of a complete download address (analytics segments) with no
    // authorisation and no other header; https, or http to loopback only.
    [[nodiscard]] std::string downloadFromURL(const std::string& url, std::stop_token stop = {});

    // The base address with the path's segments and the query items, each
    // percent-encoded; the query part only when items are given or
    // alwaysQuery is set. Throws QeltAPIError::invalidURL.
    [[nodiscard]] std::string makeURL(std::string_view path, const QueryItems& query,
                                      bool alwaysQuery = false) const;

    // Turns a non-2xx answer into its QeltAPIError; returns for 2xx.
    static void throwIfNeeded(const HttpResponse& response);

private:
    JSONObject requestJSON(const std::string& url, const char* method, const nlohmann::json* body,
                           std::stop_token stop);
    HttpResponse send(HttpRequest request, std::stop_token stop);
    void checkTransport(const std::string& url) const;
    void checkSameOrigin(const std::string& url) const;

    QeltCredentials m_credentials;
    QeltClientOptions m_options;
    std::unique_ptr<JWTGenerator> m_jwt;
};

// The seconds a 429 answer asks to wait: its "Retry-After" when that reads in
// full as a non-negative decimal number within range; else the fixed back-off
// 2 x attempt + 2 (2, 4, 6, 8 s).
[[nodiscard]] std::chrono::nanoseconds rateLimitDelay(const HttpResponse& response, int attempt);

}  // namespace qelt
