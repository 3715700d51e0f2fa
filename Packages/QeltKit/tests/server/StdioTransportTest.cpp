// Stdio framing: the message cutter on buffers, and the read loop on pipes.

#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "McpTestSupport.h"
#include "server/StdioFramer.h"
#include "server/StdioTransport.h"
#include "support/TempWarehouse.h"

namespace qelt::test {
namespace {

// Cuts every complete message out of `input`; returns them and leaves the rest.
std::vector<std::string> cut(std::string& input) {
    // extract takes the buffer by reference and removes what it consumed, so each turn starts at
    // the next message. The loop stops on an empty optional, not on an empty string: a frame with
    // Content-Length: 0 yields "" and cutting goes on.
    std::vector<std::string> out;
    while (auto m = StdioFramer::extract(input)) out.push_back(*m);
    return out;
}

TEST(StdioFraming, ExtractMessageTable) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> messages;
        std::string rest;
    };
    // This body is 24 bytes long, so len is "24". Taking the length from the string keeps header
    // and body in step if the body is edited.
    const std::string body = R"({"id":1,"method":"ping"})";
    const std::string len = std::to_string(body.size());
    // rest is as much a part of the contract as messages: an unfinished header or body has to stay
    // in the buffer untouched, so that a later read can complete it.
    const Case cases[] = {
        {"two lines", "{\"a\":1}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}, ""},
        {"line still arriving", "{\"a\":1}\n{\"b\"", {"{\"a\":1}"}, "{\"b\""},
        {"carriage return kept", "{\"a\":1}\r\n", {"{\"a\":1}\r"}, ""},
        {"leading blank", " {\"a\":1}\n", {" {\"a\":1}"}, ""},
        {"blank lines skipped", "\n\n{\"a\":1}\n", {"{\"a\":1}"}, ""},
        {"array line", "[1]\n", {"[1]"}, ""},
        {"header framed", "Content-Length: " + len + "\r\n\r\n" + body, {body}, ""},
        {"header name any case", "content-LENGTH: " + len + "\r\n\r\n" + body, {body}, ""},
        {"other headers too", "Content-Type: application/json\r\nContent-Length: " + len + "\r\n\r\n" + body, {body}, ""},
        {"two header framed", "Content-Length: 2\r\n\r\n{}Content-Length: 3\r\n\r\n[1]", {"{}", "[1]"}, ""},
        {"body still arriving", "Content-Length: 10\r\n\r\n{\"a\"", {}, "Content-Length: 10\r\n\r\n{\"a\""},
        {"header still arriving", "Content-Length: 10\r\n", {}, "Content-Length: 10\r\n"},
        {"zero length", "Content-Length: 0\r\n\r\n{\"a\":1}\n", {"", "{\"a\":1}"}, ""},
        {"header then line", "Content-Length: 2\r\n\r\n{}{\"x\":1}\n", {"{}", "{\"x\":1}"}, ""},
        // A header block without a usable length is dropped; what follows is served.
        {"no length", "X-Foo: 1\r\n\r\n{\"a\":1}\n", {"{\"a\":1}"}, ""},
        {"negative length", "Content-Length: -4\r\n\r\n{\"a\":1}\n", {"{\"a\":1}"}, ""},
        {"unreadable length", "Content-Length: 4x\r\n\r\n{\"a\":1}\n", {"{\"a\":1}"}, ""},
        {"not UTF-8", "Content-Length: 2\xff\r\n\r\n{\"a\":1}\n", {"{\"a\":1}"}, ""},
        {"last length wins", "Content-Length: 9\r\nContent-Length: 2\r\n\r\n{}", {"{}"}, ""},
        {"garbage line", "hello\n{\"a\":1}\n", {"hello", "{\"a\":1}"}, ""},
        {"no line feed", "hello", {}, "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // cut consumes its argument and the cases are const, so each case works on a copy. What is
        // left in that copy is then compared with rest.
        std::string buffer = c.input;
        EXPECT_EQ(cut(buffer), c.messages);
        EXPECT_EQ(buffer, c.rest);
    }
}

// Messages a framer yields from `input`, fed whole or one byte per read.
std::vector<std::string> framed(const std::string& input, bool byteByByte, std::size_t limit) {
    // Unlike cut, which calls the static extract on a plain string, this goes through a framer
    // object that keeps its buffer between reads and knows a size limit.
    StdioFramer framer(limit);
    std::vector<std::string> out;
    // For an empty input the whole-input step would be 0, but then the loop condition is false at
    // once, so it cannot spin.
    const std::size_t step = byteByByte ? 1 : input.size();
    for (std::size_t at = 0; at < input.size(); at += step) {
        // The framer is drained after every append, so in the byte-by-byte run it has to decide on
        // each prefix of the stream. substr cuts the last piece short if fewer than step bytes
        // remain.
        framer.append(std::string_view(input).substr(at, step));
        while (auto m = framer.next()) out.push_back(*m);
    }
    // Bytes still waiting in the framer are lost with it, so a message without its end does not
    // show up in the result.
    return out;
}

// The framing is decided at the front of the buffer, so how the stream is
// split into reads never changes which messages come out.
TEST(StdioFraming, SameMessagesWholeOrByteByByte) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> messages;
    };
    const std::string p1 = R"({"id":1,"method":"ping"})";
    const std::string p2 = R"({"id":2,"method":"ping"})";
    const std::string p3 = R"({"id":3,"method":"ping"})";
    const std::string n2 = std::to_string(p2.size());
    // Carriage returns stay on line messages ("\r" is in the expected text), while a line holding
    // nothing but a carriage return yields no message. A bare "\n\n" may end a header block just
    // as "\r\n\r\n" does.
    const Case cases[] = {
        {"blank CRLF lines between lines", p1 + "\r\n\r\n" + p2 + "\r\n\r\n" + p3 + "\r\n", {p1 + "\r", p2 + "\r", p3 + "\r"}},
        {"blank line then header frame", "\r\n\n\r\nContent-Length: " + n2 + "\r\n\r\n" + p2, {p2}},
        {"line with a leading blank, then a header frame", " " + p1 + "\nContent-Length: " + n2 + "\r\n\r\n" + p2,
         {" " + p1, p2}},
        {"stray text, then a header frame", "hello\nContent-Length: " + n2 + "\r\n\r\n" + p2, {"hello", p2}},
        {"header frame, blank line, line", "Content-Length: " + n2 + "\r\n\r\n" + p2 + "\r\n" + p3 + "\n", {p2, p3}},
        {"header block without a length", "X-Foo: 1\r\n\r\n" + p1 + "\n" + p2 + "\n", {p1, p2}},
        {"header block ended by a bare blank line", "Content-Length: " + n2 + "\n\n" + p2 + p3 + "\n", {p2, p3}},
        {"a colon inside a JSON line", p1 + "\n" + p2 + "\r\n", {p1, p2 + "\r"}},
        {"cut-off message at the end", p1 + "\n\r\n" + p2, {p1}},
        {"lone carriage return before a line", "\rx\n" + p1 + "\n", {"\rx", p1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit of 1 MiB is far above any input here, so these two runs test splitting alone.
        // The third check runs the same input through extract, which takes no limit, and must
        // agree.
        EXPECT_EQ(framed(c.input, false, 1 << 20), c.messages) << "whole";
        EXPECT_EQ(framed(c.input, true, 1 << 20), c.messages) << "byte by byte";
        std::string buffer = c.input;
        EXPECT_EQ(cut(buffer), c.messages) << "unbounded";
    }
}

// Over the bound, a line, a declared body or a header block is skipped, the
// same way whole or byte by byte, and the next message is served.
TEST(StdioFraming, OversizedInputIsSkippedWholeOrByteByByte) {
    // The numbers are chosen around this bound: the filler of 40 bytes exceeds 32, while ok, at 8
    // bytes, fits. The header "Content-Length: 40" with its blank line takes 22 bytes, so in that
    // case it is the declared body, not the header, that is too large.
    const std::size_t limit = 32;
    const std::string big(40, 'x');
    const std::string ok = R"({"id":9})";
    struct Case {
        const char* name;
        std::string input;
    };
    const Case cases[] = {
        {"long line", "{\"pad\":\"" + big + "\"}\n" + ok + "\n"},
        {"long unfinished token", big + "\n" + ok + "\n"},
        {"declared body over the bound", "Content-Length: 40\r\n\r\n" + big + ok + "\n"},
        {"long header block", "X-A: " + big + "\r\nX-B: 1\r\n\r\n" + ok + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // There is no fixed list of expected messages. The whole run is the reference for the
        // byte-by-byte run, and the checks below only demand that ok comes last and that no
        // message exceeds the limit.
        const auto whole = framed(c.input, false, limit);
        EXPECT_EQ(framed(c.input, true, limit), whole);
        // This must be an ASSERT, because back() on an empty vector is undefined.
        ASSERT_FALSE(whole.empty());
        EXPECT_EQ(whole.back(), ok);
        for (const auto& m : whole) EXPECT_LE(m.size(), limit);
    }
}

// The read loop on real pipes, with the runtime behind it.
class StdioLoop : public ::testing::Test {
protected:
    // The account is seeded before the thread starts, so the loop never runs against a half-filled
    // warehouse. The test holds the write end of one pipe and the read end of the other; the loop
    // gets the opposite ends.
    void SetUp() override {
        seedFixtureAccount(tw.warehouse());
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        m_inRead = in[0];
        m_inWrite = in[1];
        m_outRead = out[0];
        m_outWrite = out[1];
        // The thread closes the output's write end itself once run returns. That close is what
        // gives output() its end of file; without it the read there would block for good. m_done
        // is set last, so a test that sees it true knows the loop is over.
        m_thread = std::thread([this] {
            StdioTransport(runtime).run(m_inRead, m_outWrite);
            ::close(m_outWrite);
            m_done = true;
        });
    }
    void TearDown() override {
        // The write end has to be closed before the join: a loop still waiting for input ends only
        // when it sees end of file. The read ends are closed after the join, when the thread no
        // longer uses them.
        if (m_inWrite >= 0) ::close(m_inWrite);
        if (m_thread.joinable()) m_thread.join();
        ::close(m_inRead);
        ::close(m_outRead);
    }
    // A failed ASSERT returns from send only, not from the calling test. On these blocking pipes a
    // large write waits until the loop has read enough to make room.
    void send(const std::string& bytes) { ASSERT_EQ(::write(m_inWrite, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void endInput() {
        ::close(m_inWrite);
        // Marks the descriptor as closed, so that TearDown does not close the same number twice.
        m_inWrite = -1;
        // Since this waits for the loop to finish, replies that nobody is reading yet must fit
        // into the pipe's buffer. Tests that call output() afterwards therefore keep their replies
        // short.
        m_thread.join();
    }
    // Everything written until the loop ended.
    std::string output() {
        std::string all;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(m_outRead, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
        return all;
    }

    // tw must be declared before runtime, whose initializer uses its warehouse; members are built
    // in this order and destroyed in reverse.
    TempWarehouse tw;
    QeltMCPRuntime runtime{tw.warehouse(), std::nullopt, std::make_shared<CountingWaker>()};
    int m_inRead = -1, m_inWrite = -1, m_outRead = -1, m_outWrite = -1;
    std::thread m_thread;
    // Atomic because the loop's thread writes it while the test polls it.
    std::atomic<bool> m_done{false};
};

TEST_F(StdioLoop, RepliesInOrderOneLineEachWhateverTheFraming) {
    const std::string ping2 = R"({"id":2,"method":"ping"})";
    send(R"({"id":1,"method":"ping"})" "\n");
    send("Content-Length: " + std::to_string(ping2.size()) + "\r\n\r\n" + ping2);
    send(R"({"method":"notifications/initialized"})" "\n");  // no reply, not even a line feed
    send("X-Junk: yes\r\n\r\n");                                // dropped header block
    send(R"({"id":3,"met)");                                    // split across reads
    send("hod\":\"ping\"}\n");
    send(R"({"id":4,"method":"ping"})");  // cut off by the end of input: never answered
    endInput();
    EXPECT_EQ(output(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
                        "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
                        "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST_F(StdioLoop, BlankCrlfLinesLoseNoRequest) {
    // Each "\r\n\r\n" ends a request and then adds a blank line. If that blank line were taken for
    // the end of a header block, the request before it would be dropped as a block without a
    // length.
    send(R"({"id":1,"method":"ping"})" "\r\n\r\n" R"({"id":2,"method":"ping"})" "\r\n\r\n"
         R"({"id":3,"method":"ping"})" "\r\n");
    endInput();
    EXPECT_EQ(output(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
                        "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
                        "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST_F(StdioLoop, AnOversizedMessageIsSkippedAndTheNextServed) {
    // A line longer than the limit, written in pieces, and a header-framed
    // body declared larger than the limit.
    const std::string piece(1 << 20, 'x');
    // Sending happens on its own thread while this one reads replies until end of file, so neither
    // direction has to wait for the other to finish.
    std::thread writer([&] {
        send("{\"id\":1,\"method\":\"ping\",\"pad\":\"");
        // Comparing with <= makes the padding alone exceed the limit even when the limit is a
        // multiple of the piece: with a limit of 4 MiB, five pieces would go out.
        for (std::size_t sent = 0; sent <= StdioTransport::kMaxMessageBytes; sent += piece.size()) send(piece);
        send("\"}\n");
        send(R"({"id":2,"method":"ping"})" "\n");
        const std::size_t big = StdioTransport::kMaxMessageBytes + 10;
        send("Content-Length: " + std::to_string(big) + "\r\n\r\n");
        std::string body(big, ' ');
        // No line feed follows the body, so the request with id 3 is found only if exactly the
        // declared number of bytes is skipped.
        send(body);
        send(R"({"id":3,"method":"ping"})" "\n");
        endInput();
    });
    const std::string out = output();
    // The writer changes m_inWrite and joins m_thread through endInput, so it has to be finished
    // before TearDown looks at either.
    writer.join();
    EXPECT_EQ(out, "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST_F(StdioLoop, AClosedOutputEndsTheLoop) {
    ::close(m_outRead);
    // Puts a valid descriptor back into m_outRead, because TearDown closes it again and the old
    // number might by then belong to something else.
    m_outRead = ::open("/dev/null", O_RDONLY);
    // The write fails with EPIPE (SIGPIPE is ignored as the program does).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old {};
    ::sigaction(SIGPIPE, &ignore, &old);
    // The input stays open after this request, so only the failed write of the reply can end the
    // loop.
    send(R"({"id":1,"method":"ping"})" "\n");
    // Waits at most 3000 times 10 ms, about 30 seconds, and leaves as soon as the loop is done.
    // The old SIGPIPE action is restored only after this wait.
    for (int i = 0; i < 3000 && !m_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(m_done);
    ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace qelt::test
