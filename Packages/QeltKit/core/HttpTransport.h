#pragma once
// One HTTP exchange over libcurl: a fresh easy handle per request (so calls
// from several threads never share a handle), no signals, http/https only,
// and an idle limit instead of a total timeout so a large report that keeps
// arriving is never cut off. Used by the App Store Connect client.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Errors.h"

namespace qelt {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::optional<std::string> body;
    // Let libcurl ask for and undo a Content-Encoding (JSON calls). Report
    // downloads leave it off: their gzip body is the payload itself.
    bool acceptContentEncoding = false;
    // Follow redirects (at most a few, to https only, plus http when the
    // first address is plain http on loopback). libcurl drops a custom
    // Authorization header when a redirect leaves the host.
    bool followRedirects = true;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;  // of the final answer, in arrival order
    std::string body;
    // The last header of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// The request could not be sent or its answer not received (no connection,
// TLS failure, the idle limit, a refused address). Carries libcurl's code.
class HttpTransportError : public QeltError {
public:
    HttpTransportError(int curlCode, const std::string& description)
        : QeltError(description), m_curlCode(curlCode) {}
    [[nodiscard]] int curlCode() const noexcept { return m_curlCode; }

private:
    int m_curlCode;
};

// The caller's stop_token asked the call to stop (while sending, receiving or
// waiting out a rate limit).
class CancellationError : public QeltError {
public:
    CancellationError() : QeltError("The operation was cancelled.") {}
};

struct HttpTransportOptions {
    // No byte received for this long ends the exchange (not a total timeout).
    std::chrono::seconds idleTimeout{60};
};

// Sends one request and waits for the whole answer. Throws HttpTransportError
// or CancellationError; any HTTP status is returned, not thrown.
[[nodiscard]] HttpResponse performHttpRequest(const HttpRequest& request, std::stop_token stop = {},
                                              const HttpTransportOptions& options = {});

}  // namespace qelt
