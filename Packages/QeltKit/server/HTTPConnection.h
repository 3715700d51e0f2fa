#pragma once
// One client connection of the HTTP transport: reads requests (bounded by
// the server's Limits), answers them (through the runtime for POST /mcp),
// keeps the event stream open, and closes gracefully. Lives on the server's
// io thread; owned by the server's list and by its own pending operations.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include <asio.hpp>

#include "server/QeltMCPHTTPServer.h"

namespace qelt {

class QeltMCPRuntime;

class HTTPConnection : public std::enable_shared_from_this<HTTPConnection> {
public:
    enum class Phase {
        Waiting,    // for the first byte of a request (idle time)
        Reading,    // the rest of a request (its deadline)
        Writing,    // a response
        Streaming,  // an event stream held open for its client
        Closing,    // answered and closing: reading what the client still sends
    };

    // What a connection needs of the server that accepted it. Called on the
    // io thread only.
    class Server {
    public:
        virtual ~Server() = default;
        [[nodiscard]] virtual const QeltMCPHTTPServer::Limits& limits() const noexcept = 0;
        [[nodiscard]] virtual QeltMCPRuntime& runtime() noexcept = 0;
        // The connection has closed: the server lets go of it.
        virtual void forget(const std::shared_ptr<HTTPConnection>& connection) = 0;
    };

    HTTPConnection(Server& server, asio::ip::tcp::socket socket)
        : m_server(server), m_socket(std::move(socket)), m_timer(m_socket.get_executor()) {}

    void start();

    // Closes at once, without an answer.
    void close();

    [[nodiscard]] Phase phase() const noexcept { return m_phase; }
    // When the current phase began.
    [[nodiscard]] std::chrono::steady_clock::time_point since() const noexcept { return m_since; }

private:
    struct Response {
        int status = 200;
        std::map<std::string, std::string> headers;
        std::string body;
        bool close = true;
        bool stream = false;  // the event stream: kept open after the response
    };

    static constexpr std::size_t kReceiveChunk = 64 * 1024;
    // How long a closing connection waits for its client to close first, so
    // the client reads the answer instead of a reset.
    static constexpr std::chrono::milliseconds kLinger{2000};

    void enter(Phase phase);
    void enterWaiting();
    // The deadline runs from the first byte and is not moved by later ones:
    // a client trickling its request cannot hold the connection for ever.
    void enterReading();

    // The phase's deadline is kept here and the timer only checks it: the
    // timer is re-armed when a deadline comes before its expiry (or when it
    // fires early), not on every request, as each re-arming is a system
    // call. A kept-alive connection's requests then cost no timer call.
    using TimePoint = std::chrono::steady_clock::time_point;
    void setDeadline(std::chrono::milliseconds after);
    void clearDeadline() noexcept { m_deadline = TimePoint::max(); }
    // A wait that had already fired when it was re-armed may still run: the
    // generation tells it apart from the current one.
    void armTimer(TimePoint at);
    void cancelTimer();
    void onTimer();

    void onTimeout();

    void receive();

    void onReceive(const std::error_code& ec, std::size_t n);

    void process();

    // Answers a request that cannot be read with its status, then closes.
    void reject(int status);

    [[nodiscard]] Response respond(const QeltMCPHTTPServer::HTTPRequest& req);

    void send(Response response);

    // Ends our side and reads until the client closes (or the linger time
    // ends): closing with unread bytes would reset the connection and could
    // cost the client the answer it has not read yet.
    void linger();

    static constexpr int kParseError = -32700;

    Server& m_server;
    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::array<char, kReceiveChunk> m_chunk{};
    std::string m_buffer;
    std::string m_out;
    Phase m_phase = Phase::Waiting;
    std::chrono::steady_clock::time_point m_since{};
    std::uint64_t m_timerGeneration = 0;
    TimePoint m_deadline = TimePoint::max();  // none
    TimePoint m_timerAt = TimePoint::max();   // when the pending wait fires; none pending
    bool m_closed = false;
    bool m_receiving = false;
};

}  // namespace qelt
