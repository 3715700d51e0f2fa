#include "server/QeltMCPHTTPServer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <list>
#include <utility>

#include <asio.hpp>

#include "server/QeltMCPRuntime.h"
#include "base/Utf8.h"

namespace qelt {

using asio::ip::tcp;

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::size_t kReceiveChunk = 64 * 1024;
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
// The one event sent on an event stream (85 bytes).
constexpr std::string_view kStreamEvent =
    "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{}}\n\n";

std::string lowered(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The characters of a header name.
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A Content-Length value: digits with an optional sign ("-0" is zero). None
// when it does not read or is negative; a number too long to hold is
// returned as the largest value, which every limit refuses.
std::optional<std::uint64_t> readContentLength(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    bool huge = false;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        if (v > (UINT64_MAX - 9) / 10) huge = true;
        if (!huge) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (negative && (huge || v != 0)) return std::nullopt;
    return huge ? UINT64_MAX : v;
}

// host[:port] where host is one of the loopback names.
bool isLoopbackAuthority(std::string_view authority) {
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty()) return false;
    }
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
    }
    if (port.size() > 5) return false;
    const std::string h = lowered(host);
    return h == "127.0.0.1" || h == "localhost" || h == "[::1]";
}

// A connection-header token test, e.g. hasToken("Keep-Alive, Upgrade", "keep-alive").
bool hasToken(std::string_view list, std::string_view token) {
    const std::string l = lowered(list);
    std::size_t start = 0;
    while (start <= l.size()) {
        const auto comma = std::min(l.find(',', start), l.size());
        if (trimBlanks(std::string_view(l).substr(start, comma - start)) == token) return true;
        start = comma + 1;
    }
    return false;
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return "OK";
    }
}

// The plain-text body of an answer to a request that could not be read.
const char* rejectionText(int status) {
    switch (status) {
    case 408: return "request timeout";
    case 411: return "length required: send the body with a Content-Length";
    case 413: return "request body too large";
    case 431: return "request head too large";
    case 501: return "transfer coding not implemented";
    default: return "bad request";
    }
}

struct Response {
    int status = 200;
    std::map<std::string, std::string> headers;
    std::string body;
    bool close = true;
    bool stream = false;  // the event stream: kept open after the response
};

}  // namespace

// ---------------------------------------------------------------- parsing

QeltMCPHTTPServer::ParseResult QeltMCPHTTPServer::parseHTTP(std::string_view buffer, const Limits& limits) {
    ParseResult result;
    const auto reject = [&result](int status) {
        result.status = ParseResult::Rejected;
        result.rejection = status;
        result.request = {};
        return result;
    };
    // Empty lines before a request line are allowed (some clients end a
    // body with one more CRLF).
    std::size_t start = 0;
    while (start < buffer.size() && (buffer[start] == '\r' || buffer[start] == '\n')) ++start;
    const auto headEnd = buffer.find(kHeadEnd, start);
    if (headEnd == std::string_view::npos) {
        if (buffer.size() > limits.maxHeaderBytes) return reject(431);
        return result;
    }
    if (headEnd > limits.maxHeaderBytes) return reject(431);  // leading empty lines count too
    const std::string_view head = buffer.substr(start, headEnd - start);
    // A complete head that cannot be read never becomes readable: more
    // bytes only add to the body.
    if (!utf8::isValid(head)) return reject(400);

    std::size_t lineStart = 0;
    bool firstLine = true;
    HTTPRequest& req = result.request;
    while (lineStart <= head.size()) {
        auto lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = head.size();
        const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (firstLine) {
            firstLine = false;
            std::vector<std::string_view> words;
            std::size_t i = 0;
            while (i < line.size()) {
                while (i < line.size() && line[i] == ' ') ++i;
                const auto wordStart = i;
                while (i < line.size() && line[i] != ' ') ++i;
                if (i > wordStart) words.push_back(line.substr(wordStart, i - wordStart));
            }
            if (words.size() < 2) return reject(400);
            req.method = std::string(words[0]);
            req.path = std::string(words[1]);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto rawName = line.substr(0, colon);
        // "Host : x" or a folded line would otherwise slip past the checks
        // that look for "host".
        if (rawName.empty() || !std::all_of(rawName.begin(), rawName.end(), isTokenChar)) return reject(400);
        const std::string name = lowered(rawName);
        std::string value(trimBlanks(line.substr(colon + 1)));
        const bool single = name == "content-length" || name == "host" || name == "origin";
        if (single && req.headers.count(name)) return reject(400);  // which one would count?
        req.headers[name] = std::move(value);
    }

    if (const auto it = req.headers.find("transfer-encoding"); it != req.headers.end())
        return reject(lowered(trimBlanks(it->second)) == "chunked" ? 411 : 501);
    std::uint64_t length = 0;
    if (const auto it = req.headers.find("content-length"); it != req.headers.end()) {
        const auto declared = readContentLength(it->second);
        if (!declared) return reject(400);
        length = *declared;
    }
    if (length > limits.maxBodyBytes) return reject(413);

    const std::size_t bodyStart = headEnd + kHeadEnd.size();
    if (buffer.size() - bodyStart < length) {
        result.request = {};
        return result;
    }
    req.body = std::string(buffer.substr(bodyStart, static_cast<std::size_t>(length)));
    result.consumed = bodyStart + static_cast<std::size_t>(length);
    result.status = ParseResult::Complete;
    return result;
}

bool QeltMCPHTTPServer::isAllowedHost(std::string_view host) { return isLoopbackAuthority(trimBlanks(host)); }

bool QeltMCPHTTPServer::isAllowedOrigin(std::string_view origin) {
    origin = trimBlanks(origin);
    // It is echoed in a header: nothing that could end or split a line.
    for (const char c : origin) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    // The opaque origin of sandboxed frames, file pages and redirects: any
    // page can produce it.
    if (lowered(origin) == "null") return false;
    const auto schemeEnd = origin.find("://");
    if (schemeEnd == std::string_view::npos) return false;
    const std::string scheme = lowered(origin.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https") return true;  // an application's own scheme
    std::string_view authority = origin.substr(schemeEnd + 3);
    if (const auto slash = authority.find('/'); slash != std::string_view::npos) authority = authority.substr(0, slash);
    if (authority.find('@') != std::string_view::npos) return false;
    return isLoopbackAuthority(authority);
}

// ---------------------------------------------------------------- serving

class QeltMCPHTTPServer::Impl {
public:
    class Connection;

    Impl(QeltMCPRuntime& runtime, std::uint16_t port, Limits limits)
        : m_runtime(runtime), m_port(port), m_limits(limits), m_acceptor(m_io), m_retryTimer(m_io) {}

    void start() {
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), m_port);
        m_acceptor.open(endpoint.protocol());
        m_acceptor.set_option(tcp::acceptor::reuse_address(true));
        m_acceptor.bind(endpoint);
        m_acceptor.listen(asio::socket_base::max_listen_connections);
        m_boundPort = m_acceptor.local_endpoint().port();
        m_work.emplace(asio::make_work_guard(m_io));
        accept();
        m_thread = std::thread([this] { runLoop(); });
    }

    void stop() {
        if (!m_thread.joinable()) return;
        asio::post(m_io, [this] {
            std::error_code ignored;
            m_acceptor.close(ignored);
            m_retryTimer.cancel();
            closeAll();
            m_work.reset();
            m_io.stop();
        });
        if (m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    }

    void wait() {
        if (m_thread.joinable()) m_thread.join();
    }

    [[nodiscard]] std::uint16_t port() const noexcept { return m_boundPort; }
    [[nodiscard]] const Limits& limits() const noexcept { return m_limits; }
    [[nodiscard]] QeltMCPRuntime& runtime() noexcept { return m_runtime; }

    void forget(const std::shared_ptr<Connection>& c);

private:
    void runLoop() {
        for (;;) {
            try {
                m_io.run();
                return;
            } catch (const std::exception& e) {
                // A handler must never take the server down; log and go on.
                std::fprintf(stderr, "qelt-mcp http: %s\n", e.what());
            } catch (...) {
            }
        }
    }

    void accept();
    void closeAll();

    QeltMCPRuntime& m_runtime;
    std::uint16_t m_port;
    std::uint16_t m_boundPort = 0;
    Limits m_limits;
    asio::io_context m_io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    tcp::acceptor m_acceptor;
    asio::steady_timer m_retryTimer;
    std::thread m_thread;
    // Open connections, in the order they were accepted.
    std::list<std::shared_ptr<Connection>> m_connections;
    // The connection to close so that a newcomer can be served, or none.
    [[nodiscard]] std::shared_ptr<Connection> roomMaker() const;
};

class QeltMCPHTTPServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
public:
    enum class Phase {
        Waiting,    // for the first byte of a request (idle time)
        Reading,    // the rest of a request (its deadline)
        Writing,    // a response
        Streaming,  // an event stream held open for its client
        Closing,    // answered and closing: reading what the client still sends
    };

    Connection(Impl& server, tcp::socket socket)
        : m_server(server), m_socket(std::move(socket)), m_timer(m_socket.get_executor()) {}

    void start() {
        enterWaiting();
        receive();
    }

    // Closes at once, without an answer.
    void close() {
        if (m_closed) return;
        m_closed = true;
        std::error_code ignored;
        disarm();
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        m_server.forget(shared_from_this());
    }

    [[nodiscard]] Phase phase() const noexcept { return m_phase; }
    // When the current phase began.
    [[nodiscard]] std::chrono::steady_clock::time_point since() const noexcept { return m_since; }

private:
    // How long a closing connection waits for its client to close first, so
    // the client reads the answer instead of a reset.
    static constexpr std::chrono::milliseconds kLinger{2000};

    void enter(Phase phase) {
        m_phase = phase;
        m_since = std::chrono::steady_clock::now();
    }
    void enterWaiting() {
        enter(Phase::Waiting);
        arm(m_server.limits().idleTimeout);
    }
    // The deadline runs from the first byte and is not moved by later ones:
    // a client trickling its request cannot hold the connection for ever.
    void enterReading() {
        m_phase = Phase::Reading;
        arm(m_server.limits().requestTimeout);
    }

    // A wait that had already fired when it was re-armed may still run: the
    // generation tells it apart from the current one.
    void arm(std::chrono::milliseconds after) {
        m_timer.expires_after(after);
        m_timer.async_wait([self = shared_from_this(), generation = ++m_timerGeneration](const std::error_code& ec) {
            if (!ec && generation == self->m_timerGeneration) self->onTimeout();
        });
    }
    void disarm() {
        ++m_timerGeneration;
        m_timer.cancel();
    }

    void onTimeout() {
        if (m_closed) return;
        switch (m_phase) {
        case Phase::Reading: reject(408); break;
        case Phase::Waiting:
        case Phase::Closing: close(); break;
        case Phase::Writing:
        case Phase::Streaming: break;
        }
    }

    void receive() {
        if (m_closed || m_receiving) return;
        m_receiving = true;
        m_socket.async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](const std::error_code& ec,
                                                                                    std::size_t n) {
            self->m_receiving = false;
            self->onReceive(ec, n);
        });
    }

    void onReceive(const std::error_code& ec, std::size_t n) {
        if (m_closed) return;
        if (ec) {
            // The client finished sending (or failed): whatever is buffered
            // is never answered; an event stream's client has gone.
            close();
            return;
        }
        if (m_phase == Phase::Closing) {
            receive();  // dropped until the client closes or the linger ends
            return;
        }
        m_buffer.append(m_chunk.data(), n);
        if (m_phase == Phase::Writing) return;  // read on once the answer is out
        process();
    }

    void process() {
        if (m_closed) return;
        // The event carries a Content-Length, so a client may take the
        // stream's response as complete and send its next request on the
        // same connection: from then on it is an ordinary one.
        if (!m_buffer.empty() && (m_phase == Phase::Waiting || m_phase == Phase::Streaming)) enterReading();
        const auto parsed = parseHTTP(m_buffer, m_server.limits());
        if (parsed.status == ParseResult::Rejected) {
            reject(parsed.rejection);
            return;
        }
        if (parsed.status == ParseResult::Incomplete) {
            receive();
            return;
        }
        m_buffer.erase(0, parsed.consumed);
        try {
            send(respond(parsed.request));
        } catch (const std::exception&) {
            // Out of memory or the like: this connection goes, the server stays.
            close();
        }
    }

    // Answers a request that cannot be read with its status, then closes.
    void reject(int status) {
        Response r;
        r.status = status;
        r.headers["Content-Type"] = "text/plain";
        r.body = rejectionText(status);
        send(std::move(r));
    }

    Response respond(const HTTPRequest& req) {
        Response r;
        const auto header = [&req](const char* name) -> std::optional<std::string> {
            const auto it = req.headers.find(name);
            if (it == req.headers.end()) return std::nullopt;
            return it->second;
        };
        const auto origin = header("origin");
        if (const auto host = header("host"); host && !isAllowedHost(*host)) {
            r.status = 403;
            r.headers["Content-Type"] = "text/plain";
            r.body = "forbidden";
            return r;
        }
        if (origin && !isAllowedOrigin(*origin)) {
            r.status = 403;
            r.headers["Content-Type"] = "text/plain";
            r.body = "forbidden";
            return r;
        }
        // Only a client that asks for it keeps the connection.
        const auto connection = header("connection");
        r.close = !(connection && hasToken(*connection, "keep-alive") && !hasToken(*connection, "close"));
        const auto allowOrigin = [&r, &origin] {
            if (origin) {
                r.headers["Access-Control-Allow-Origin"] = *origin;
                r.headers["Vary"] = "Origin";
            }
        };

        if (req.method == "OPTIONS") {
            r.status = 204;
            allowOrigin();
            r.headers["Access-Control-Allow-Methods"] = "GET, POST, OPTIONS";
            r.headers["Access-Control-Allow-Headers"] = "Content-Type, Accept, Mcp-Session-Id";
            return r;
        }
        // The endpoint is exactly /mcp, with or without a query.
        const std::string_view path = std::string_view(req.path).substr(0, req.path.find('?'));
        if (path != "/mcp") {
            r.status = 404;
            r.headers["Content-Type"] = "text/plain";
            r.body = "not found";
            return r;
        }
        if (req.method == "GET") {
            r.status = 200;
            r.headers["Content-Type"] = "text/event-stream";
            r.headers["Cache-Control"] = "no-cache";
            allowOrigin();
            r.body = std::string(kStreamEvent);
            r.close = false;
            r.stream = true;
            return r;
        }
        if (req.method == "POST") {
            allowOrigin();
            const auto message = QeltMCPRuntime::parseMessage(req.body);
            if (!message) {
                // Every POST gets its own answer, so even a body that cannot
                // be read as JSON is told why (the id cannot be known).
                r.status = 400;
                r.headers["Content-Type"] = "application/json";
                r.body = QeltMCPRuntime::encodeError(nlohmann::json(nullptr), kParseError, "Parse error");
                return r;
            }
            if (message->is_object()) {
                const auto id = message->find("id");
                if (id == message->end() || id->is_null()) {
                    r.status = 202;
                    return r;
                }
            }
            auto reply = m_server.runtime().handle(req.body);
            if (!reply) {
                r.status = 202;
                return r;
            }
            r.status = 200;
            r.headers["Content-Type"] = "application/json";
            r.body = std::move(*reply);
            return r;
        }
        r.status = 405;
        r.headers["Content-Type"] = "text/plain";
        r.body = "method not allowed";
        return r;
    }

    void send(Response response) {
        response.headers["Content-Length"] = std::to_string(response.body.size());
        response.headers["Connection"] = response.close ? "close" : "keep-alive";
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
        out += "\r\n";
        out += response.body;
        m_out = std::move(out);
        enter(Phase::Writing);
        disarm();
        const bool closeAfter = response.close;
        const bool stream = response.stream;
        asio::async_write(m_socket, asio::buffer(m_out),
                          [self = shared_from_this(), closeAfter, stream](const std::error_code& ec, std::size_t) {
                              if (self->m_closed) return;
                              if (ec) {
                                  self->close();
                              } else if (closeAfter) {
                                  self->linger();
                              } else if (stream) {
                                  // Held open for the client without a time
                                  // limit; still read, so a client that goes
                                  // away releases it.
                                  self->enter(Phase::Streaming);
                                  self->process();
                              } else {
                                  // Kept alive: serve what is buffered, else wait.
                                  self->enterWaiting();
                                  self->process();
                              }
                          });
    }

    // Ends our side and reads until the client closes (or the linger time
    // ends): closing with unread bytes would reset the connection and could
    // cost the client the answer it has not read yet.
    void linger() {
        enter(Phase::Closing);
        m_buffer.clear();
        std::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        arm(std::min(kLinger, m_server.limits().requestTimeout));
        receive();
    }

    static constexpr int kParseError = -32700;

    Impl& m_server;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::array<char, kReceiveChunk> m_chunk{};
    std::string m_buffer;
    std::string m_out;
    Phase m_phase = Phase::Waiting;
    std::chrono::steady_clock::time_point m_since{};
    std::uint64_t m_timerGeneration = 0;
    bool m_closed = false;
    bool m_receiving = false;
};

std::shared_ptr<QeltMCPHTTPServer::Impl::Connection> QeltMCPHTTPServer::Impl::roomMaker() const {
    // First a connection that is only closing, then the oldest one holding
    // no complete request (idle or still arriving), then the oldest event
    // stream; one busy answering is never cut.
    const auto rank = [](Connection::Phase p) {
        switch (p) {
        case Connection::Phase::Closing: return 0;
        case Connection::Phase::Waiting:
        case Connection::Phase::Reading: return 1;
        case Connection::Phase::Streaming: return 2;
        case Connection::Phase::Writing: break;
        }
        return 3;
    };
    std::shared_ptr<Connection> best;
    for (const auto& c : m_connections) {
        const int r = rank(c->phase());
        if (r == 3) continue;
        if (!best || r < rank(best->phase()) || (r == rank(best->phase()) && c->since() < best->since())) best = c;
    }
    return best;
}

void QeltMCPHTTPServer::Impl::accept() {
    m_acceptor.async_accept([this](const std::error_code& ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors or memory, or an aborted handshake: these
            // pass; try again shortly instead of giving up the listener.
            if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
                ec == std::errc::too_many_files_open_in_system || ec == asio::error::interrupted) {
                m_retryTimer.expires_after(kAcceptRetryDelay);
                m_retryTimer.async_wait([this](const std::error_code& e) {
                    if (!e) accept();
                });
                return;
            }
            std::fprintf(stderr, "qelt-mcp http listener failed: %s\n", ec.message().c_str());
            return;
        }
        if (m_connections.size() >= m_limits.maxConnections) {
            if (const auto victim = roomMaker()) {
                victim->close();
            } else {
                std::error_code ignored;
                socket.close(ignored);
                accept();
                return;
            }
        }
        std::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        m_connections.push_back(connection);
        connection->start();
        accept();
    });
}

void QeltMCPHTTPServer::Impl::forget(const std::shared_ptr<Connection>& c) { m_connections.remove(c); }

void QeltMCPHTTPServer::Impl::closeAll() {
    auto all = m_connections;
    for (auto& c : all) c->close();
    m_connections.clear();
}

// ---------------------------------------------------------------- facade

QeltMCPHTTPServer::QeltMCPHTTPServer(QeltMCPRuntime& runtime, std::uint16_t port, Limits limits)
    : m_impl(std::make_unique<Impl>(runtime, port, limits)) {}

QeltMCPHTTPServer::~QeltMCPHTTPServer() { stop(); }

void QeltMCPHTTPServer::start() { m_impl->start(); }
void QeltMCPHTTPServer::stop() { m_impl->stop(); }
void QeltMCPHTTPServer::wait() { m_impl->wait(); }
std::uint16_t QeltMCPHTTPServer::port() const noexcept { return m_impl->port(); }

std::string QeltMCPHTTPServer::urlString() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/mcp";
}

}  // namespace qelt
