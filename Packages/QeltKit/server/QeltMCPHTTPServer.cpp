#include "server/QeltMCPHTTPServer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <list>
#include <utility>

#include <asio.hpp>

#include "base/Utf8.h"
#include "server/HTTPConnection.h"
#include "server/HTTPHeaderText.h"

namespace qelt {

using asio::ip::tcp;
using HTTPHeaderText::isTokenChar;
using HTTPHeaderText::lowered;
using HTTPHeaderText::trimBlanks;

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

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
        // The end of the head may already be partly here: it starts no
        // earlier than its length less one from the end. Only once that
        // point is past the limit can no byte to come bring a head within
        // it, so the verdict never depends on how the bytes arrived.
        const std::size_t tail = kHeadEnd.size() - 1;
        const std::size_t earliestEnd = std::max(start, buffer.size() > tail ? buffer.size() - tail : 0);
        if (earliestEnd > limits.maxHeaderBytes) return reject(431);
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

class QeltMCPHTTPServer::Impl final : public HTTPConnection::Server {
public:
    using Connection = HTTPConnection;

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
    [[nodiscard]] const Limits& limits() const noexcept override { return m_limits; }
    [[nodiscard]] QeltMCPRuntime& runtime() noexcept override { return m_runtime; }

    void forget(const std::shared_ptr<Connection>& c) override;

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
                std::fprintf(stderr, "qelt-mcp http: unknown error\n");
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

std::shared_ptr<HTTPConnection> QeltMCPHTTPServer::Impl::roomMaker() const {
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
