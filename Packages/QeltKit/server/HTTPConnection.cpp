#include "server/HTTPConnection.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/QeltPaths.h"
#include "server/HTTPHeaderText.h"
#include "server/QeltMCPRuntime.h"

namespace qelt {

using asio::ip::tcp;
using HTTPHeaderText::hasToken;

namespace {

// The one event sent on an event stream (85 bytes).
constexpr std::string_view kStreamEvent =
    "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{}}\n\n";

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

}  // namespace

void HTTPConnection::start() {
    enterWaiting();
    receive();
}

void HTTPConnection::close() {
    if (m_closed) return;
    m_closed = true;
    std::error_code ignored;
    cancelTimer();
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_server.forget(shared_from_this());
}

void HTTPConnection::enter(Phase phase) {
    m_phase = phase;
    m_since = std::chrono::steady_clock::now();
}

void HTTPConnection::enterWaiting() {
    enter(Phase::Waiting);
    setDeadline(m_server.limits().idleTimeout);
}

void HTTPConnection::enterReading() {
    m_phase = Phase::Reading;
    setDeadline(m_server.limits().requestTimeout);
}

void HTTPConnection::setDeadline(std::chrono::milliseconds after) {
    m_deadline = std::chrono::steady_clock::now() + after;
    if (m_deadline < m_timerAt) armTimer(m_deadline);
}

void HTTPConnection::armTimer(TimePoint at) {
    m_timerAt = at;
    m_timer.expires_at(at);
    m_timer.async_wait([self = shared_from_this(), generation = ++m_timerGeneration](const std::error_code& ec) {
        if (!ec && generation == self->m_timerGeneration) self->onTimer();
    });
}

void HTTPConnection::cancelTimer() {
    ++m_timerGeneration;
    m_timerAt = TimePoint::max();
    m_timer.cancel();
}

void HTTPConnection::onTimer() {
    m_timerAt = TimePoint::max();
    if (m_closed || m_deadline == TimePoint::max()) return;
    // The deadline moved on since the timer was set: wait for it.
    if (std::chrono::steady_clock::now() < m_deadline) {
        armTimer(m_deadline);
        return;
    }
    clearDeadline();
    onTimeout();
}

void HTTPConnection::onTimeout() {
    if (m_closed) return;
    switch (m_phase) {
    case Phase::Reading: reject(408); break;
    case Phase::Waiting:
    case Phase::Closing: close(); break;
    case Phase::Writing:
    case Phase::Streaming: break;
    }
}

void HTTPConnection::receive() {
    if (m_closed || m_receiving) return;
    m_receiving = true;
    m_socket.async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](const std::error_code& ec,
                                                                                std::size_t n) {
        self->m_receiving = false;
        self->onReceive(ec, n);
    });
}

void HTTPConnection::onReceive(const std::error_code& ec, std::size_t n) {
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

void HTTPConnection::process() {
    if (m_closed) return;
    const auto parsed = QeltMCPHTTPServer::parseHTTP(m_buffer, m_server.limits());
    if (parsed.status == QeltMCPHTTPServer::ParseResult::Rejected) {
        reject(parsed.rejection);
        return;
    }
    if (parsed.status == QeltMCPHTTPServer::ParseResult::Incomplete) {
        // The event carries a Content-Length, so a client may take the
        // stream's response as complete and send its next request on the
        // same connection: from then on it is an ordinary one. (A request
        // that came whole is answered at once and needs no deadline.)
        if (!m_buffer.empty() && (m_phase == Phase::Waiting || m_phase == Phase::Streaming)) enterReading();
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

void HTTPConnection::reject(int status) {
    Response r;
    r.status = status;
    r.headers["Content-Type"] = "text/plain";
    r.body = rejectionText(status);
    send(std::move(r));
}

HTTPConnection::Response HTTPConnection::respond(const QeltMCPHTTPServer::HTTPRequest& req) {
    Response r;
    const auto header = [&req](const char* name) -> std::optional<std::string> {
        const auto it = req.headers.find(name);
        if (it == req.headers.end()) return std::nullopt;
        return it->second;
    };
    const auto origin = header("origin");
    if (const auto host = header("host"); host && !QeltMCPHTTPServer::isAllowedHost(*host)) {
        r.status = 403;
        r.headers["Content-Type"] = "text/plain";
        r.body = "forbidden";
        return r;
    }
    if (origin && !QeltMCPHTTPServer::isAllowedOrigin(*origin)) {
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
        auto reply = m_server.runtime().handleParsed(*message);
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

void HTTPConnection::send(Response response) {
    response.headers["Content-Length"] = std::to_string(response.body.size());
    response.headers["Connection"] = response.close ? "close" : "keep-alive";
    response.headers["Server"] = std::string(QeltPaths::mcpServerSoftware) + "/" + QeltMCPRuntime::kServerVersion;
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += response.body;
    m_out = std::move(out);
    enter(Phase::Writing);
    clearDeadline();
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

void HTTPConnection::linger() {
    enter(Phase::Closing);
    m_buffer.clear();
    std::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_send, ignored);
    setDeadline(std::min(kLinger, m_server.limits().requestTimeout));
    receive();
}

}  // namespace qelt
