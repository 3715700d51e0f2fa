// The HTTP transport in process on a free loopback port, driven by raw
// sockets: routing, status codes, headers, the origin checks, bounds.

#include <gtest/gtest.h>

#include <thread>

#include "McpTestSupport.h"
#include "server/QeltMCPHTTPServer.h"
#include "support/TempWarehouse.h"

namespace qelt::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A time-out is kept within this much of its figure: the server's thread,
// woken by its timer, runs within milliseconds even with twice as many CPU
// hogs as cores. A server a few times slower than its figure fails.
constexpr std::chrono::milliseconds kLateness{1000};

// Closed by the server no sooner than `figure` after `since` (the moment
// before the client's connection or its last request) and no later than
// kLateness past it.
void expectClosedAtItsTime(RawClient& client, Clock::time_point since, std::chrono::milliseconds figure) {
    // Far longer than the bound, so a slow server is measured, not cut off.
    client.waitForClose(figure + 10 * kLateness);
    // The cast drops the fraction of a millisecond, so a close at 500.9 ms counts as 500.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
    // A failed ASSERT returns from this helper only, so the calling test still runs its next
    // lines.
    ASSERT_TRUE(client.closedByPeer) << "still open after " << took.count() << " ms";
    // The lower bound is exact because the caller reads the clock before the server can start its
    // timer, so the measured time can't come out shorter than the server's own wait.
    EXPECT_GE(took, figure);
    EXPECT_LE(took, figure + kLateness);
}

// GoogleTest builds a new fixture object for each test, so tests share neither warehouse nor
// server, and a test may leave connections open or slots filled.
class HttpTransport : public ::testing::Test {
protected:
    void SetUp() override {
        seedFixtureAccount(tw.warehouse());
        // Four slots are few enough for a test to fill them with real sockets and watch what
        // happens to the fifth connection.
        limits.maxConnections = 4;
        // The two time-outs are short to keep the tests quick and differ so that they can be told
        // apart: bytes 100 ms apart stay inside the idle time but still run past the 400 ms for a
        // whole request.
        limits.idleTimeout = std::chrono::milliseconds(500);
        limits.requestTimeout = std::chrono::milliseconds(400);
        limits.maxBodyBytes = 256 * 1024;
        // The server is built only after the limits are set. Port 0 lets the system choose a free
        // port, so test runs can't collide on a fixed number.
        server = std::make_unique<QeltMCPHTTPServer>(runtime, 0, limits);
        server->start();
        // With port 0 the real number comes from the system, so it is read back once the server
        // has started.
        port = server->port();
    }
    HttpResponse post(const std::string& body, const std::map<std::string, std::string>& headers = {}) {
        return httpRequest(port, "POST", "/mcp", body, headers);
    }

    TempWarehouse tw;
    // Shared with the runtime, so a test can read from the count whether a request woke anything.
    std::shared_ptr<CountingWaker> waker = std::make_shared<CountingWaker>();
    // Members are initialised in the order of declaration, so the warehouse and the waker have to
    // stay above the runtime that takes them.
    QeltMCPRuntime runtime{tw.warehouse(), std::nullopt, waker};
    QeltMCPHTTPServer::Limits limits;
    // A pointer, because construction has to wait for SetUp to fill in the limits. Standing below
    // the runtime and the warehouse, it is destroyed before them, while what the server works on
    // still exists.
    std::unique_ptr<QeltMCPHTTPServer> server;
    std::uint16_t port = 0;
};

TEST_F(HttpTransport, PostsAndTheirAnswers) {
    static constexpr const char* kParseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
    using namespace std::string_literals;
    struct Case {
        // A std::string and not a char pointer, since one body holds a NUL and its length must
        // reach past it.
        std::string body;
        int status;
        const char* reply;  // compact JSON, or "" for an empty body
    };
    // The HTTP status tells whether the bytes were JSON, not whether the call worked: an unknown
    // method is still 200 with an error object inside. An id of 0 or "s" gets an answer, while a
    // null or missing id, a notification that carries an id, and an array all get an empty 202. In
    // the invalid UTF-8 case, C3 opens a two-byte sequence that 28 cannot finish.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 200, R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {R"({"id":0,"method":"ping"})", 200, R"({"jsonrpc":"2.0","id":0,"result":{}})"},
        {R"({"id":"s","method":"ping"})", 200, R"({"jsonrpc":"2.0","id":"s","result":{}})"},
        {R"({"id":7,"method":"nope"})", 200,
         R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: nope"}})"},
        {R"({"method":"notifications/initialized"})", 202, ""},
        {R"({"id":null,"method":"ping"})", 202, ""},
        {R"({})", 202, ""},
        {R"({"method":"tools/call","params":{"name":"qelt_sync_status","arguments":{"forceSync":true}}})", 202, ""},
        {R"({"id":3,"method":"notifications/initialized"})", 202, ""},
        {R"([{"id":1,"method":"ping"}])", 202, ""},
        // Bytes that are not JSON: the id cannot be known, the error can.
        {"not json", 400, kParseError},
        {"", 400, kParseError},
        {"{\"id\":1,\"method\":\"ping\",\"x\":\"\xc3\x28\"}", 400, kParseError},
        {R"({"id":1,"method":"ping")", 400, kParseError},
        // The reader would stop at the NUL and answer the ping before it.
        {"{\"id\":1,\"method\":\"ping\"}\0garbage"s, 400, kParseError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto r = post(c.body);
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.headers.at("connection"), "close");
        // Holds for the 202 answers too, where it must read "0": a client that keeps to lengths
        // would otherwise wait for a body.
        EXPECT_EQ(r.headers.at("content-length"), std::to_string(r.body.size()));
        // None of these posts passes an Origin, so there is nothing to echo back.
        EXPECT_FALSE(r.headers.count("access-control-allow-origin"));
        if (*c.reply) {
            EXPECT_EQ(r.headers.at("content-type"), "application/json");
            // Both sides are parsed so that key order and spacing do not matter.
            EXPECT_EQ(json::parse(r.body), json::parse(c.reply));
        } else {
            EXPECT_EQ(r.body, "");
        }
    }
    // The tools/call without an id was not run over HTTP.
    EXPECT_EQ(waker->count, 0);
    // The waker alone would miss a sync that was queued without a wake-up, so the stored queue is
    // checked as well.
    EXPECT_TRUE(tw->pendingSyncRequests().empty());
}

TEST_F(HttpTransport, RoutesByMethodAndPath) {
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* body;
    };
    // The path is judged before the method: DELETE on /mcp is 405, but DELETE on /x is 404. Both
    // are matched by case, so "post" is a wrong method and /MCP a wrong path. Cutting off a query
    // does not rescue /mcpx?a, and ?/mcp has an empty path before its question mark.
    const Case cases[] = {
        {"PUT", "/mcp", 405, "method not allowed"},   {"DELETE", "/mcp", 405, "method not allowed"},
        {"post", "/mcp", 405, "method not allowed"},  {"GET", "/", 404, "not found"},
        {"POST", "/other", 404, "not found"},         {"POST", "/MCP", 404, "not found"},
        {"DELETE", "/x", 404, "not found"},
        // Only the exact path is the endpoint.
        {"POST", "/mcpxyz", 404, "not found"},        {"POST", "/mcp/", 404, "not found"},
        {"POST", "/mcp/sub", 404, "not found"},       {"POST", "?/mcp", 404, "not found"},
        {"GET", "/mcpx?a", 404, "not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const auto r = httpRequest(port, c.method, c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.headers.at("content-type"), "text/plain");
    }
    // The query starts at the first question mark, so /mcp?a/b?c is still /mcp; later slashes and
    // question marks belong to the query.
    for (const char* path : {"/mcp", "/mcp?x=1", "/mcp?", "/mcp?a/b?c"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(httpRequest(port, "POST", path, R"({"id":1,"method":"ping"})").status, 200);
    }
    // A preflight is answered before routing, which is why even /anything gets 204 and not 404.
    for (const char* path : {"/", "/mcp", "/anything"}) {
        const auto r = httpRequest(port, "OPTIONS", path);
        EXPECT_EQ(r.status, 204);
        EXPECT_EQ(r.headers.at("content-length"), "0");
        EXPECT_EQ(r.headers.at("access-control-allow-methods"), "GET, POST, OPTIONS");
        EXPECT_EQ(r.headers.at("access-control-allow-headers"), "Content-Type, Accept, Mcp-Session-Id");
    }
}

TEST_F(HttpTransport, EventStreamStaysOpenAndIsReleasedWhenTheClientGoes) {
    // Twelve streams, three times the number of slots, open one after another. They can all be
    // served only if slots taken by earlier rounds become free again.
    for (int round = 0; round < 3 * static_cast<int>(limits.maxConnections); ++round) {
        RawClient c(port);
        c.send("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
        // The response is read by its length, since waiting for the close would hang on a stream
        // that the server keeps open.
        const auto r = parseResponse(c.readResponse());
        ASSERT_EQ(r.status, 200) << round;
        EXPECT_EQ(r.headers.at("content-type"), "text/event-stream");
        EXPECT_EQ(r.headers.at("cache-control"), "no-cache");
        EXPECT_EQ(r.headers.at("connection"), "keep-alive");
        // The length covers just the one event: 15 bytes for the event line, 6 for "data: ", 62
        // for the JSON and 2 newlines make 85. A changed message needs a new figure here.
        EXPECT_EQ(r.headers.at("content-length"), "85");
        EXPECT_EQ(r.body,
                  "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{}}\n\n");
        // 800 ms is longer than both the idle time (500 ms) and the request time (400 ms), so an
        // open stream must be exempt from both. One round is enough to show it; repeating the wait
        // would add 800 ms a time.
        if (round == 0) {
            EXPECT_FALSE(c.waitForClose(std::chrono::milliseconds(800))) << "stream closed by server";
        }
        // The client leaves; probes like this must not pile up.
    }
    EXPECT_EQ(post(R"({"id":1,"method":"ping"})").status, 200);
}

TEST_F(HttpTransport, AClientMayReuseTheEventStreamConnection) {
    // The event has a length, so a pooling client (Node's fetch, say) takes
    // the response as complete and sends its next request on that socket.
    RawClient c(port);
    c.send("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(parseResponse(c.readResponse()).status, 200);
    // The pause lets the server settle the connection as an open stream, so that the next request
    // arrives as a separate read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.send(postRaw("/mcp", R"({"id":2,"method":"ping"})", {{"Connection", "keep-alive"}}));
    const auto r = parseResponse(c.readResponse());
    ASSERT_EQ(r.status, 200);
    // The id shows that this is the answer to the second request and not a leftover of the stream.
    EXPECT_EQ(nlohmann::json::parse(r.body)["id"], 2);
}

TEST_F(HttpTransport, OldestEventStreamMakesRoomForANewConnection) {
    // Holding the clients here keeps their sockets open; one destroyed early would free its slot
    // and leave nothing to push out.
    std::vector<std::unique_ptr<RawClient>> streams;
    for (std::size_t i = 0; i < limits.maxConnections; ++i) {
        streams.push_back(std::make_unique<RawClient>(port));
        streams.back()->send("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Reading each answer before the next client connects fixes the age order: front is the
        // oldest, back the newest.
        ASSERT_EQ(parseResponse(streams.back()->readResponse()).status, 200);
    }
    EXPECT_EQ(post(R"({"id":1,"method":"ping"})").status, 200);
    // The 30 seconds are only a ceiling for a slow machine.
    EXPECT_TRUE(streams.front()->waitForClose(std::chrono::seconds(30)));
    // The newest stream must survive: one newcomer costs one stream, not all of them.
    EXPECT_FALSE(streams.back()->waitForClose(std::chrono::milliseconds(100)));
}

TEST_F(HttpTransport, OriginAndHostChecks) {
    struct Case {
        std::map<std::string, std::string> headers;
        int status;
        const char* allowOrigin;  // expected Access-Control-Allow-Origin, "" for none
    };
    // The host has to match as a whole, with any port: localhost.evil.example and 127.0.0.1.nip.io
    // merely begin like a local name and are refused. An accepted Origin is sent back word for
    // word, so one containing a newline is refused, as it would begin a header line of its own in
    // the response. Host ignores case, but a colon without a port after it is refused.
    const Case cases[] = {
        {{}, 200, ""},
        {{{"Origin", "http://localhost:3000"}}, 200, "http://localhost:3000"},
        {{{"Origin", "http://127.0.0.1"}}, 200, "http://127.0.0.1"},
        {{{"Origin", "https://[::1]:8443"}}, 200, "https://[::1]:8443"},
        {{{"Origin", "vscode-file://vscode-app"}}, 200, "vscode-file://vscode-app"},
        {{{"Origin", "http://evil.example"}}, 403, ""},
        {{{"Origin", "https://localhost.evil.example"}}, 403, ""},
        {{{"Origin", "http://127.0.0.1.nip.io:18742"}}, 403, ""},
        {{{"Origin", "null"}}, 403, ""},
        {{{"Origin", "vscode-file://x\nSet-Cookie: a=b"}}, 403, ""},
        {{{"Host", "evil.example"}}, 403, ""},
        {{{"Host", "evil.example:18742"}}, 403, ""},
        {{{"Host", "localhost:18742"}}, 200, ""},
        {{{"Host", "LOCALHOST"}}, 200, ""},
        {{{"Host", "[::1]:1"}}, 200, ""},
        {{{"Host", "127.0.0.1:"}}, 403, ""},
    };
    for (const auto& c : cases) {
        // The first header is enough for the trace because no case has more than one; the empty
        // map is handled apart since its begin() must not be dereferenced.
        SCOPED_TRACE(c.headers.empty() ? "none" : c.headers.begin()->first + ": " + c.headers.begin()->second);
        // The check has to come before the work of all three methods, so that even a preflight
        // from a foreign origin gets 403.
        for (const char* method : {"POST", "OPTIONS", "GET"}) {
            SCOPED_TRACE(method);
            HttpResponse r;
            if (std::string(method) == "GET") {
                // GET goes over a raw socket because its stream stays open after the answer, and
                // readResponse stops where the response ends.
                RawClient client(port);
                std::string req = "GET /mcp HTTP/1.1\r\n";
                // The default Host is left out when the case brings its own; two Host lines would
                // be refused with 400 before the value was looked at.
                if (!c.headers.count("Host")) req += "Host: 127.0.0.1\r\n";
                for (const auto& [k, v] : c.headers) req += k + ": " + v + "\r\n";
                client.send(req + "\r\n");
                r = parseResponse(client.readResponse());
            } else {
                r = httpRequest(port, method, "/mcp", std::string(method) == "POST" ? R"({"id":1,"method":"ping"})" : "",
                                c.headers);
            }
            const int expected = c.status == 403 ? 403 : (std::string(method) == "OPTIONS" ? 204 : 200);
            EXPECT_EQ(r.status, expected);
            const auto it = r.headers.find("access-control-allow-origin");
            if (*c.allowOrigin) {
                // Must stop the test here on failure, since the next line dereferences the
                // iterator.
                ASSERT_NE(it, r.headers.end());
                EXPECT_EQ(it->second, c.allowOrigin);
            } else {
                EXPECT_EQ(it, r.headers.end());
            }
        }
    }
}

TEST_F(HttpTransport, UnreadableRequestsGetTheirStatusAndAreClosed) {
    // Ends without the blank line, so that a case can add headers of its own before closing the
    // head.
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string ping = R"({"id":1,"method":"ping"})";
    // The ping is 24 bytes long, which is also the 18 (hexadecimal) in the chunked case and the 24
    // in "24x".
    const std::string pingLength = "Content-Length: " + std::to_string(ping.size()) + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // 411 asks for a length in place of chunks, even if one is given too; other codings are 501. A
    // length that can't be read is 400, one that is too large is 413, and more digits than 64 bits
    // hold must not wrap round to a small number. Size limits act early: 262145 is refused after a
    // single body byte, and an overlong head without waiting for its end.
    const Case cases[] = {
        {"chunked body", head + "Transfer-Encoding: chunked\r\n\r\n18\r\n" + ping + "\r\n0\r\n\r\n", 411},
        {"chunked with a length", head + pingLength + "Transfer-Encoding: Chunked\r\n\r\n" + ping, 411},
        {"other transfer coding", head + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"length not a number", head + "Content-Length: abc\r\n\r\n" + ping, 400},
        {"length with trailing text", head + "Content-Length: 24x\r\n\r\n" + ping, 400},
        {"empty length", head + "Content-Length:\r\n\r\n" + ping, 400},
        {"negative length", head + "Content-Length: -1\r\n\r\n", 400},
        {"repeated length", head + pingLength + pingLength + "\r\n" + ping, 400},
        {"19-digit length", head + "Content-Length: 1000000000000000000\r\n\r\n" + ping, 413},
        {"length past 64 bits", head + "Content-Length: 99999999999999999999999\r\n\r\n" + ping, 413},
        {"body over the limit", head + "Content-Length: " + std::to_string(limits.maxBodyBytes + 1) + "\r\n\r\n{", 413},
        {"head over the limit, unfinished", head + "X-Pad: " + std::string(limits.maxHeaderBytes, 'a'), 431},
        {"head over the limit", head + "X-Pad: " + std::string(limits.maxHeaderBytes, 'a') + "\r\n\r\n", 431},
        {"repeated host", head + "Host: evil.example\r\n" + pingLength + "\r\n" + ping, 400},
        {"repeated origin", head + "Origin: http://127.0.0.1\r\nOrigin: http://evil.example\r\n" + pingLength + "\r\n" + ping, 400},
        {"blank before a colon", "POST /mcp HTTP/1.1\r\nHost : evil.example\r\n" + pingLength + "\r\n" + ping, 400},
        {"no path", "POST\r\n\r\n", 400},
        {"head not UTF-8", "P\xffST /mcp HTTP/1.1\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, because the server closes it after a refusal.
        RawClient client(port);
        client.send(c.request);
        const auto r = parseResponse(client.readUntilClose());
        EXPECT_TRUE(client.closedByPeer);
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(r.status, c.status);
        // After an unreadable request the start of the next one is unknown, so the connection
        // can't be reused.
        EXPECT_EQ(r.headers.at("connection"), "close");
        EXPECT_EQ(r.headers.at("content-type"), "text/plain");
    }
    // Empty lines before a request line are allowed.
    RawClient lead(port);
    lead.send("\r\n" + head + pingLength + "\r\n" + ping);
    EXPECT_EQ(parseResponse(lead.readUntilClose()).status, 200);
}

TEST_F(HttpTransport, PartialRequestsAreClosedWithoutAnAnswer) {
    // The first promises 40 body bytes and sends 7; the second stops inside a header line.
    const std::string requests[] = {
        "POST /mcp HTTP/1.1\r\nContent-Length: 40\r\n\r\n{\"id\":1",  // then the client stops sending
        "POST /mcp HTTP/1.1\r\nHost: 127",                          // head cut off
    };
    for (const auto& req : requests) {
        SCOPED_TRACE(req);
        RawClient c(port);
        c.send(req);
        // Closes only the sending half. The client can still read, so an answer, had one been
        // sent, would show up in the next line.
        c.shutdownWrite();
        EXPECT_EQ(c.readUntilClose(), "");
        EXPECT_TRUE(c.closedByPeer);
    }
    // A client that opens a connection and sends nothing is let go after the idle time.
    const auto connecting = Clock::now();
    RawClient idle(port);
    expectClosedAtItsTime(idle, connecting, limits.idleTimeout);
    // The abandoned connections must not have harmed the server.
    EXPECT_EQ(post(R"({"id":1,"method":"ping"})").status, 200);
}

// Bytes trickling in faster than the idle time do not keep a request open
// past its deadline.
TEST_F(HttpTransport, ATricklingRequestIsClosedAtItsDeadline) {
    RawClient slow(port);
    // 244 bytes without a final blank line. At most 100 of them are sent, so the head stays
    // incomplete and only the deadline can end the request.
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(200, 'a');
    std::string received;
    std::size_t sent = 0;
    // The deadline runs from the first byte.
    const auto firstByte = Clock::now();
    // One byte about every 100 ms (well within the idle time), for at most 10 s.
    for (int i = 0; i < 100 && !slow.closedByPeer; ++i) {
        slow.send(request.substr(sent++ % request.size(), 1));
        // Does two jobs: it is the 100 ms pause between bytes, and it collects the server's answer
        // and notices the close that ends the loop.
        received += slow.readUntilClose(std::chrono::milliseconds(100));
        // Served meanwhile.
        if (i == 1) {
            EXPECT_EQ(post(R"({"id":1,"method":"ping"})").status, 200);
        }
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - firstByte);
    EXPECT_TRUE(slow.closedByPeer) << "still open after " << sent << " bytes";
    // Fewer than 100 bytes means that the close ended the loop and not the loop's own count.
    EXPECT_LT(sent, 100u);
    EXPECT_GE(took, limits.requestTimeout);
    EXPECT_LE(took, limits.requestTimeout + kLateness) << sent << " bytes";
    // A client still connected at the deadline is told so with 408, unlike one that stops sending,
    // which gets no answer.
    EXPECT_EQ(parseResponse(received).status, 408);
}

// When every slot is held by a connection without a complete request, a
// newcomer closes the oldest of them and is served.
TEST_F(HttpTransport, HalfSentRequestsDoNotLockOutNewClients) {
    QeltMCPHTTPServer::Limits patient = limits;
    // Five minutes rule out the timers as the reason for a freed slot, so only making room for the
    // newcomer can explain the results below.
    patient.idleTimeout = std::chrono::minutes(5);
    patient.requestTimeout = std::chrono::minutes(5);
    // A second server beside the fixture's, with its own port and the same runtime. The holders
    // are declared after it, so they disconnect before it is destroyed.
    QeltMCPHTTPServer slowServer(runtime, 0, patient);
    slowServer.start();
    std::vector<std::unique_ptr<RawClient>> holders;
    for (std::size_t i = 0; i < patient.maxConnections; ++i) {
        holders.push_back(std::make_unique<RawClient>(slowServer.port()));
        // Both kinds of holder are covered: one that is connected but silent, and three with half
        // a head.
        holders.back()->send(i == 0 ? "" : "POST /mcp HTTP/1.1\r\nHost: 1");  // the first one sends nothing
    }
    // Accepted in the order they connected: the first is the oldest.
    for (int round = 0; round < 2 * static_cast<int>(patient.maxConnections); ++round) {
        const auto r = httpRequest(slowServer.port(), "POST", "/mcp", R"({"id":1,"method":"ping"})");
        ASSERT_EQ(r.status, 200) << round;
    }
    EXPECT_TRUE(holders.front()->waitForClose(std::chrono::seconds(30)));
}

TEST_F(HttpTransport, BodyInSeveralPiecesAndHeadersOfAnyCase) {
    RawClient c(port);
    const std::string body = R"({"id":9,"method":"tools/call","params":{"name":"qelt_iap_catalog"}})";
    // Mixed-case names, a tab before the number and a blank after it: names are matched without
    // regard to case, and the value is trimmed before it is read.
    c.send("POST /mcp HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-LENGTH:\t" + std::to_string(body.size()) + " \r\n\r\n");
    // The pauses make head, first 10 body bytes and the rest likely to arrive as separate reads,
    // so the server has to put them together.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.send(body.substr(0, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The body ends where Content-Length says. If the extra bytes were counted in, the JSON would
    // not parse and the answer would be 400.
    c.send(body.substr(10) + "trailing bytes are ignored");
    const auto r = parseResponse(c.readUntilClose());
    EXPECT_EQ(r.status, 200);
    const json reply = json::parse(r.body);
    EXPECT_EQ(reply["id"], 9);
    // The tool's result is JSON inside a JSON string, hence the second parse.
    EXPECT_TRUE(json::parse(reply["result"]["content"][0]["text"].get<std::string>()).is_object());
}

TEST_F(HttpTransport, KeepAliveOnlyWhenTheClientAsks) {
    RawClient c(port);
    for (int i = 1; i <= 3; ++i) {
        const std::string body = R"({"id":)" + std::to_string(i) + R"(,"method":"ping"})";
        c.send(postRaw("/mcp", body, {{"Connection", "keep-alive"}}));
        // Reads one response by its length; the connection stays open for the next round.
        const auto r = parseResponse(c.readResponse());
        ASSERT_EQ(r.status, 200) << i;
        EXPECT_EQ(r.headers.at("connection"), "keep-alive");
        EXPECT_EQ(json::parse(r.body)["id"], i);
    }
    // Two pipelined requests, the second asking to close.
    c.send(postRaw("/mcp", R"({"id":4,"method":"ping"})", {{"Connection", "keep-alive"}}) +
           postRaw("/mcp", R"({"id":5,"method":"ping"})", {{"Connection", "close"}}));
    // Pipelined answers must come in the order of the requests, and bytes left over after the
    // first must be kept for the second.
    EXPECT_EQ(json::parse(parseResponse(c.readResponse()).body)["id"], 4);
    const auto last = parseResponse(c.readResponse());
    EXPECT_EQ(json::parse(last.body)["id"], 5);
    EXPECT_EQ(last.headers.at("connection"), "close");
    EXPECT_TRUE(c.waitForClose(std::chrono::seconds(30)));
    // An idle kept-alive connection is let go after the idle time (which
    // starts once the answer is sent, after the request went out).
    RawClient idle(port);
    const auto asking = Clock::now();
    idle.send(postRaw("/mcp", R"({"id":1,"method":"ping"})", {{"Connection", "keep-alive"}}));
    EXPECT_EQ(parseResponse(idle.readResponse()).status, 200);
    // Expected between 500 and 1500 ms after asking; the time-out is the same as for a connection
    // that sent nothing.
    expectClosedAtItsTime(idle, asking, limits.idleTimeout);
}

// Calls the parser directly, without a server or socket, so odd input can be checked byte by byte.
// The limits are the defaults, not the fixture's small ones.
TEST(HttpParse, ParseTable) {
    const QeltMCPHTTPServer::Limits limits;
    using R = QeltMCPHTTPServer::ParseResult;
    struct Case {
        std::string input;
        R::Status status;
        int rejection;  // Rejected: the status
        const char* method;
        const char* path;
        const char* body;
    };
    // A length may carry a sign if the value is not negative: +2 reads as 2 and -0 as 0, but -1 is
    // 400. A repeated header is refused for Host and Content-Length, not for X-A. A line without a
    // colon is skipped, while one that begins with a tab is 400. 4194305 is 4 MiB plus one.
    // Leading empty lines are skipped but count towards the head limit, so a long run of them ends
    // in 431.
    const Case cases[] = {
        {"POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", R::Complete, 0, "POST", "/mcp", "{}"},
        {"POST  /mcp?a=b  HTTP/1.1\r\n\r\n", R::Complete, 0, "POST", "/mcp?a=b", ""},
        {"\r\n\r\nGET /mcp\r\nno colon line\r\n\r\n", R::Complete, 0, "GET", "/mcp", ""},
        {"POST /mcp HTTP/1.1\r\nContent-Length: +2\r\n\r\n{}", R::Complete, 0, "POST", "/mcp", "{}"},
        {"POST /mcp HTTP/1.1\r\nContent-Length: -0\r\n\r\n", R::Complete, 0, "POST", "/mcp", ""},
        {"POST /mcp HTTP/1.1\r\nX-A: 1\r\nx-a: 2\r\n\r\n", R::Complete, 0, "POST", "/mcp", ""},
        {"POST /mcp HTTP/1.1\r\nContent-Length: 3\r\n\r\n{}", R::Incomplete, 0, "", "", ""},
        {"POST /mcp HTTP/1.1\r\n", R::Incomplete, 0, "", "", ""},
        {"\r\n", R::Incomplete, 0, "", "", ""},
        {"POST /mcp HTTP/1.1\r\nContent-Length: abc\r\n\r\n{}", R::Rejected, 400, "", "", ""},
        {"POST /mcp HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\n{}", R::Rejected, 400, "", "", ""},
        {"POST /mcp HTTP/1.1\r\nContent-Length: -1\r\n\r\n", R::Rejected, 400, "", "", ""},
        {"POST /mcp HTTP/1.1\r\nHOST: a\r\nhost: a\r\n\r\n", R::Rejected, 400, "", "", ""},
        {"POST /mcp HTTP/1.1\r\n\tHost: a\r\n\r\n", R::Rejected, 400, "", "", ""},
        {"POST\r\n\r\n", R::Rejected, 400, "", "", ""},
        {"POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", R::Rejected, 411, "", "", ""},
        {"POST /mcp HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", R::Rejected, 501, "", "", ""},
        {"POST /mcp HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n", R::Rejected, 413, "", "", ""},
        {std::string(limits.maxHeaderBytes + 1, '\n'), R::Rejected, 431, "", "", ""},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters because one input is longer than the whole head limit.
        SCOPED_TRACE(c.input.substr(0, 80));
        const auto r = QeltMCPHTTPServer::parseHTTP(c.input, limits);
        EXPECT_EQ(r.status, c.status);
        if (r.status == R::Rejected) {
            EXPECT_EQ(r.rejection, c.rejection);
        }
        // The remaining fields are compared only for a complete request.
        if (r.status != R::Complete) continue;
        EXPECT_EQ(r.request.method, c.method);
        EXPECT_EQ(r.request.path, c.path);
        EXPECT_EQ(r.request.body, c.body);
        // The count covers skipped empty lines, head and body: 41 + 2 = 43 for the first case. Too
        // small a count would leave bytes behind to be taken for the next request.
        EXPECT_EQ(r.consumed, c.input.size());
    }
    // A head that ends right at the limit is read however its last bytes
    // arrive: no prefix of it is refused as too large.
    std::string atLimit = "POST /mcp HTTP/1.1\r\nX-Pad: ";
    // Pads the head to exactly maxHeaderBytes; the four bytes that end it are added next and do
    // not count towards the limit.
    atLimit += std::string(limits.maxHeaderBytes - atLimit.size(), 'a');
    atLimit += "\r\n\r\n";
    // The prefixes run from 4 bytes below the limit to 3 above it. The last three hold part of the
    // ending, so a plain comparison of size with limit would refuse them wrongly.
    for (std::size_t n = atLimit.size() - 8; n < atLimit.size(); ++n)
        EXPECT_EQ(QeltMCPHTTPServer::parseHTTP(std::string_view(atLimit).substr(0, n), limits).status, R::Incomplete) << n;
    EXPECT_EQ(QeltMCPHTTPServer::parseHTTP(atLimit, limits).status, R::Complete);
    atLimit.insert(0, "a");  // one byte more: the head no longer fits
    // The head is now maxHeaderBytes + 1 long before its ending, which pins the limit to the byte.
    EXPECT_EQ(QeltMCPHTTPServer::parseHTTP(atLimit, limits).status, R::Rejected);
}

}  // namespace
}  // namespace qelt::test
