#pragma once
// MCP over HTTP on the loopback address: a small HTTP/1.1 server of our own
// on an asio TCP listener. POST bodies go to the runtime and its reply comes
// back as JSON; cross-origin preflight, the event-stream GET, wrong paths and
// other methods are answered without it.
//
// Web pages must not read the user's data through it: a request whose Origin
// is an http(s) origin on another host than 127.0.0.1, localhost or [::1],
// or the opaque origin "null", or whose Host names another host (DNS
// rebinding), gets 403. No Origin, a loopback origin or an application's own
// scheme (vscode-file://, say) is served, and an allowed origin is echoed in
// Access-Control-Allow-Origin (never "*").
//
// Thread contract: start() and stop() from one controlling thread. One io
// thread (the serial queue) runs the listener, every connection, parsing,
// the runtime's dispatch and tool calls, so requests are handled one at a
// time across all connections and the runtime needs no lock.
//
// Connections: one request per connection unless the client asks for
// "Connection: keep-alive"; the event-stream GET stays open (and read, so a
// client that goes away releases it) until the client closes it. Its event
// carries a Content-Length, so HTTP clients may reuse the connection for
// their next request, which is then served as on any other.
//
// Bounds (Limits): header and body sizes; open connections (a newcomer makes
// room by closing the oldest connection that holds no complete request, else
// the oldest event stream); the time a connection may wait between requests
// (idle); and the time one request may take to arrive once its first byte
// is in, however slowly its bytes trickle. A request the server cannot read
// is answered with its status (400, 408, 411, 413, 431, 501) and closed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/QeltPaths.h"

namespace qelt {

class QeltMCPRuntime;

class QeltMCPHTTPServer final {
public:
    static constexpr std::uint16_t defaultPort = QeltPaths::mcpHTTPPort;

    struct Limits {
        std::size_t maxHeaderBytes = 64 * 1024;           // request line and headers (else 431)
        std::size_t maxBodyBytes = 4 * 1024 * 1024;       // a larger declared body gets 413
        std::size_t maxConnections = 64;                  // see the header comment for who makes room
        std::chrono::milliseconds idleTimeout{30000};     // waiting for a request's first byte
        std::chrono::milliseconds requestTimeout{10000};  // head and body, from the first byte (else 408)
    };

    // One parsed request. Header names are lower-cased; a later header of
    // the same name replaces an earlier one (a repeated Content-Length,
    // Host or Origin is refused instead).
    struct HTTPRequest {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;
        std::string body;
    };

    struct ParseResult {
        enum Status { Complete, Incomplete, Rejected } status = Incomplete;
        HTTPRequest request;
        std::size_t consumed = 0;  // bytes of the buffer the request took
        int rejection = 0;         // Rejected: the status to answer with
    };

    // A buffer to a complete request, Incomplete while more bytes are needed,
    // or Rejected with the status that says why: 431 for a head beyond the
    // limit; 400 for a head that is not UTF-8, has no method and path, holds
    // a malformed header name, or repeats Content-Length, Host or Origin, and
    // for a Content-Length that is not a number or is negative; 411 for a
    // chunked body and 501 for any other transfer coding (bodies are read by
    // Content-Length only); 413 for a declared body beyond the limit. Empty
    // lines before the request line are skipped. A pure function of its
    // arguments.
    [[nodiscard]] static ParseResult parseHTTP(std::string_view buffer, const Limits& limits);

    // Whether a request with these Host and Origin headers may be served.
    [[nodiscard]] static bool isAllowedHost(std::string_view host);
    [[nodiscard]] static bool isAllowedOrigin(std::string_view origin);

    QeltMCPHTTPServer(QeltMCPRuntime& runtime, std::uint16_t port, Limits limits);
    QeltMCPHTTPServer(QeltMCPRuntime& runtime, std::uint16_t port) : QeltMCPHTTPServer(runtime, port, Limits{}) {}
    ~QeltMCPHTTPServer();
    QeltMCPHTTPServer(const QeltMCPHTTPServer&) = delete;
    QeltMCPHTTPServer& operator=(const QeltMCPHTTPServer&) = delete;

    // Binds 127.0.0.1:port (address reuse on) and starts serving on the io
    // thread. Throws std::system_error when the listener cannot be created.
    void start();
    // Closes the listener and every connection and joins the io thread.
    void stop();
    // Blocks until the io thread ends (after stop() from another thread).
    void wait();

    // The bound port (the chosen one when started on port 0).
    [[nodiscard]] std::uint16_t port() const noexcept;
    // "http://127.0.0.1:<port>/mcp".
    [[nodiscard]] std::string urlString() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qelt
