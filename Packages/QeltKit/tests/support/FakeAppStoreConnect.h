#pragma once
// A small App Store Connect stand-in for tests: plain HTTP/1.1 (keep-alive,
// Content-Length bodies) on 127.0.0.1, a free port, its own threads. It checks
// each request's bearer token (ES256 signature with the test key, "exp",
// "aud", "iss", "kid") and answers 401 in Apple's error format when the token
// is bad. Tests register handlers per method and path (exact or prefix); each
// handler sees the decoded query items. Every request is recorded.
//
//   FakeAppStoreConnect fake;
//   fake.route("GET", "/v1/apps", [](const FakeRequest& r) {
//       return FakeResponse::json({{"data", nlohmann::json::array()}});
//   });
//   QeltClient client(fake.credentials(), fake.clientOptions());
//
// Unmatched requests get 404 in Apple's error format. Handlers run on the
// server's threads; one that can still be running when a client call has
// ended (a cancelled or timed-out request) must not capture test locals by
// reference.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Clock.h"
#include "core/QeltClient.h"
#include "core/QeltCredentials.h"

namespace qelt::test {

struct FakeRequest {
    std::string method;
    std::string path;    // percent-decoded, e.g. "/v1/apps/123/customerReviews"
    std::string target;  // the request target as sent (path and query, still encoded)
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;
    bool tokenValid = false;   // the bearer token verified
    std::string tokenProblem;  // why not, when it did not (empty when valid or absent)
    std::optional<nlohmann::json> tokenHeader;  // the decoded JWT header, when there was a token
    std::optional<nlohmann::json> tokenClaims;  // the decoded JWT claims, when there was a token

    // The first query item of that name.
    [[nodiscard]] std::optional<std::string> queryValue(std::string_view name) const;
    // The last header of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct FakeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Send this body but declare a longer Content-Length and close the
    // connection: the client sees a transfer cut off mid-body.
    bool truncateTransfer = false;

    // 200 (or the given status) with a JSON body.
    static FakeResponse json(const nlohmann::json& body, int status = 200);
    // A JSON:API page: {"data": data, "links": {"self": ..., "next": next}} ("next" only when given).
    // A single object as data is sent as a one-element list, null as an empty one.
    static FakeResponse page(const nlohmann::json& data, const std::optional<std::string>& nextURL = std::nullopt);
    // Apple's error document: {"errors": [{"id", "status", "code", "title", "detail"}]}.
    static FakeResponse error(int status, std::string_view code, std::string_view title, std::string_view detail);
    // The usual error documents of each status (401, 403, 404, 410, 429, 500, 502, 503...).
    static FakeResponse appleError(int status, std::string_view detail = {});
    // 429, with a "Retry-After" header when given (a number or any text, such as an HTTP date).
    static FakeResponse rateLimited(const std::optional<std::string>& retryAfter = std::nullopt);
    // 200 with the text gzip-compressed, "Content-Type: application/a-gzip".
    static FakeResponse gzip(std::string_view text);
    // 200 with a gzip body cut off part way (header and some of the deflate data,
    // no end block, no trailer); a well-formed HTTP message.
    static FakeResponse cutGzip(std::string_view text);
    // 200 with the text as it is ("text/plain").
    static FakeResponse text(std::string_view body, int status = 200);
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

class FakeAppStoreConnect final {
public:
    // Starts listening on 127.0.0.1 on a free port, with the test key's credentials.
    FakeAppStoreConnect();
    explicit FakeAppStoreConnect(QeltCredentials credentials);
    ~FakeAppStoreConnect();
    FakeAppStoreConnect(const FakeAppStoreConnect&) = delete;
    FakeAppStoreConnect& operator=(const FakeAppStoreConnect&) = delete;

    [[nodiscard]] std::uint16_t port() const;
    // "http://127.0.0.1:<port>/"
    [[nodiscard]] std::string baseURL() const;
    // baseURL() + path without its leading "/", e.g. url("/v1/apps?cursor=2").
    [[nodiscard]] std::string url(std::string_view pathAndQuery) const;
    // The credentials whose tokens this server accepts (the test key).
    [[nodiscard]] const QeltCredentials& credentials() const;
    // Client options pointing at this server, with a sleeper that records the
    // waits and returns at once (see sleeps()).
    [[nodiscard]] QeltClientOptions clientOptions();

    // Handlers: the most recently registered matching route wins, so a test
    // may override a route it set up earlier. Paths start with "/".
    void route(std::string method, std::string path, FakeHandler handler);
    void routePrefix(std::string method, std::string pathPrefix, FakeHandler handler);
    // Answers the listed responses one after another; the last one repeats.
    void routeSequence(std::string method, std::string path, std::vector<FakeResponse> responses);
    // Serves a list of resources as pages of pageSize, linked by "next"
    // addresses on this server that carry "cursor" (and keep the first request's
    // other query items).
    void routePaged(std::string path, nlohmann::json resources, std::size_t pageSize);

    // Token checks (on by default): a request without a valid bearer token gets 401.
    void setRequireToken(bool require);
    // The clock the token's "exp" is checked against (default: the system clock).
    // clientOptions() hands the same clock to the client, so call this first.
    void setClock(std::shared_ptr<const Clock> clock);

    [[nodiscard]] std::vector<FakeRequest> requests() const;
    [[nodiscard]] std::size_t requestCount() const;
    // The recorded requests whose path equals this one.
    [[nodiscard]] std::vector<FakeRequest> requestsTo(std::string_view path) const;
    void clearRequests();
    // The waits the clientOptions() sleeper was asked for, in order.
    [[nodiscard]] std::vector<std::chrono::nanoseconds> sleeps() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// gzip (RFC 1952) of a text, with a file name in the header when given.
[[nodiscard]] std::string gzipCompress(std::string_view text, std::string_view fileName = {});

}  // namespace qelt::test
