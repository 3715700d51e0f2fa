/*
 * Supports tests that talk to a server over a loopback socket or to a child process over pipes,
 * and fills a warehouse with known data for them. The socket client and the child wrapper share
 * one way of reading: bytes beyond the message asked for stay in a pending buffer for the next
 * read, and a single deadline covers the polls of one call. A test usually seeds a warehouse file
 * in a temporary home, starts the child with that home's environment, exchanges lines with it,
 * then closes its input and collects its exit status. Time-outs and lost connections mostly come
 * back as empty results, so callers must check what they get.
 */
#include "McpTestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <thread>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "queries/QueryHelpers.h"
#include "platform/SecretStore.h"
#include "support/TempWarehouse.h"

// Declared outside the namespaces so that it names the C library's own variable; inside qelt::test
// it would be a different one.
extern char** environ;

namespace qelt::test {

namespace {

// The calendar day in UTC, since system_clock is floored to whole days without a time zone: 0 is
// the current day, 1 the day before.
std::string today(int daysBack) {
    return QueryHelpers::format(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) -
                                std::chrono::days(daysBack));
}

// Never negative, because poll() takes a negative time-out as "wait forever". A deadline already
// passed gives 0, which still lets poll() report data that is ready.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

// Dates are relative to the current day, so the rows stay within recent ranges whenever the tests
// run. Tests may depend on the exact figures; changing one here means checking their expected
// sums.
void seedFixtureAccount(Warehouse& w) {
    // Neither in id order nor in name order, so sorted output can be told from insertion order.
    // App 200 is tracked but gets no other rows here.
    w.setTrackedApps({QeltAppSummary{"200", "Beta App", "com.example.beta", std::nullopt},
                      QeltAppSummary{"100", "alpha app", "com.example.alpha", std::nullopt}});
    w.upsertApp("100", std::string("com.example.alpha"), std::string("alpha app"), std::string("ALPHA"),
                std::string("8000001"));
    // The first figure is 10, 20, 30 for US and 1, 2, 3 for IN, so the sums are 60 and 6, or 66
    // together. The money is in USD and INR, whose amounts cannot simply be added.
    for (int d = 1; d <= 3; ++d) {
        w.upsertSalesMetric("100", today(d), "ALPHA", "1F", "US", 10 * d, 0.99 * 10 * d, 0.7 * 10 * d,
                            std::string("USD"), std::string("100"), std::string("alpha app"));
        w.upsertSalesMetric("100", today(d), "ALPHA", "1F", "IN", d, 0.5 * d, 0.35 * d, std::string("INR"),
                            std::string("100"), std::string("alpha app"));
        w.setReportDay("sales", "SALES", today(d), ReportDayStatus::ok, std::nullopt);
    }
    // Ratings 5, 2 and 4 on three different days add up to 11; two are from IND and one from USA.
    // The third text holds non-ASCII characters, which must survive storage and JSON output.
    w.upsertReview("r1", "100", 5, std::string("Great"), std::string("Love it"), std::string("USA"),
                   std::string("ann"), today(1) + "T10:00:00Z");
    w.upsertReview("r2", "100", 2, std::string("Meh"), std::string("Crashes"), std::string("IND"),
                   std::string("bob"), today(2) + "T10:00:00Z");
    w.upsertReview("r3", "100", 4, std::string("Good"), std::string("Nice – ünïcode"), std::string("IND"),
                   std::string("cy"), today(3) + "T10:00:00Z");
    w.upsertSubscriptionEvent("100", today(2), std::string("Pro"), "sub1", "Subscribe", "US", 3, 0.0,
                              std::string("USD"));
    w.upsertSubscriptionSummary("100", today(2), "Pro", "US", 12, 4.99, 3.49, std::string("USD"));
    w.upsertAnalyticsMetric("100", today(2), "DAILY", "impressions", "", "", "", "", "", "", 400);
    w.upsertAnalyticsMetric("100", today(2), "DAILY", "impressions_unique", "", "", "", "", "", "", 300);
    w.upsertAnalyticsMetric("100", today(2), "DAILY", "pageViewCount", "", "", "", "", "", "", 50);
    w.upsertAnalyticsMetric("100", today(2), "DAILY", "units", "", "", "", "", "", "", 12);
    w.replaceIAPCatalog("100", {IAPProductRow{"iap1", std::string("Pro Monthly"), std::string("com.example.pro"),
                                              std::string("AUTO_RENEWABLE"), std::string("APPROVED"),
                                              std::string("ONE_MONTH"), true,
                                              {IAPLocalizationRow{"en-US", std::string("Pro"),
                                                                  std::string("All features")}}}});
    w.upsertFinanceEvent("8000001", "2025", "03", "US", std::string("2024-12-01"), std::string("2024-12-28"),
                         std::string("100"), std::string("ALPHA"), 5, 12.5, std::string("USD"), std::string("1F"),
                         std::string("US"), std::string("alpha app"));
    w.setSyncState("100", DataSourceKind::salesReports, std::string("2024-01-01T00:00:00Z"), today(1),
                   std::string("ok"), std::nullopt);
}

// ---------------------------------------------------------------- RawClient

RawClient::RawClient(std::uint16_t port) {
    // Close-on-exec keeps the connection out of a child started meanwhile, whose copy would hold
    // it open after this side closes it.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(m_fd);
        // A failed connect does not throw. With -1, send() gives up at once, while poll() ignores
        // the descriptor, so a read waits out its limit and returns nothing.
        m_fd = -1;
    }
}

RawClient::~RawClient() {
    if (m_fd >= 0) ::close(m_fd);
}

// The kernel may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
// closed connection into an error instead of a SIGPIPE that would end the test process. That error
// is dropped: the caller learns the outcome by reading.
void RawClient::send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        off += static_cast<std::size_t>(n);
    }
}

// Closes the sending half; the peer sees the end of the input, but its answer can still be read.
void RawClient::shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

// Starts with bytes left over by readResponse(). Returns what has arrived on either a time-out or
// a close; closedByPeer tells them apart, as it is set just when recv() reports an end or an
// error.
std::string RawClient::readUntilClose(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out = std::move(m_pending);
    m_pending.clear();
    char buf[65536];
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r <= 0) return out;
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
            closedByPeer = true;
            return out;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Takes one response off the connection, so several can be read in turn from a kept-open one. On a
// time-out or close it returns an empty string, but the partial bytes stay in m_pending.
std::string RawClient::readResponse(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string& buf = m_pending;
    char chunk[65536];
    for (;;) {
        const auto headEnd = buf.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            const auto head = parseResponse(buf.substr(0, headEnd + 4));
            // Without a Content-Length the response is taken to end with its head, so a body sent
            // without one stays in the buffer.
            std::size_t length = 0;
            if (const auto it = head.headers.find("content-length"); it != head.headers.end())
                length = std::stoul(it->second);
            // The 4 is the blank line's "\r\n\r\n". With headEnd at 40 and a length of 5, 49 bytes
            // are needed; a 50th belongs to the next response.
            if (buf.size() >= headEnd + 4 + length) {
                std::string response = buf.substr(0, headEnd + 4 + length);
                buf.erase(0, headEnd + 4 + length);
                return response;
            }
        }
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) return {};
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closedByPeer = true;
            return {};
        }
        buf.append(chunk, static_cast<std::size_t>(n));
    }
}

// Whatever arrives before the close is thrown away.
bool RawClient::waitForClose(std::chrono::milliseconds limit) {
    readUntilClose(limit);
    return closedByPeer;
}

// Returns the untouched default unless a full head starting with "HTTP/1.1 " is there. The body is
// what follows the head as it came, with no chunk decoding.
HttpResponse parseResponse(const std::string& raw) {
    HttpResponse r;
    const auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return r;
    r.status = std::stoi(raw.substr(9, 3));
    std::size_t pos = raw.find("\r\n") + 2;
    while (pos < headEnd) {
        const auto end = raw.find("\r\n", pos);
        const auto line = raw.substr(pos, end - pos);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // Names are lowered so lookups such as "content-length" work however the server spells
            // them. The cast matters: tolower() is undefined for negative char values.
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // A repeated header keeps its last value.
            r.headers[name] = value;
        }
        // The last header's line end is the one at headEnd itself, so pos becomes headEnd + 2 and
        // the loop stops.
        pos = end + 2;
    }
    r.body = raw.substr(headEnd + 4);
    r.valid = true;
    return r;
}

// Builds the text without sending it, so a test can join several requests or cut one into pieces.
// The Host line is fixed, unlike in httpRequest().
std::string postRaw(const std::string& path, const std::string& body,
                    const std::map<std::string, std::string>& headers) {
    std::string out = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
}

// Uses a fresh connection and reads until the server closes it or the default limit passes.
HttpResponse httpRequest(std::uint16_t port, const std::string& method, const std::string& path,
                         const std::string& body, const std::map<std::string, std::string>& headers) {
    RawClient client(port);
    std::string out = method + " " + path + " HTTP/1.1\r\n";
    // A Host given by the caller replaces the default one; the lookup is case-sensitive.
    if (!headers.count("Host")) out += "Host: 127.0.0.1\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    // An empty POST still announces a length of 0, while an empty GET sends no length.
    if (!body.empty() || method == "POST") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n" + body;
    client.send(out);
    return parseResponse(client.readUntilClose());
}

// ---------------------------------------------------------------- McpChild

std::filesystem::path McpChild::binary() {
    // The environment variable wins over the path built in; set but empty, it counts as unset.
    if (const char* p = std::getenv("QELT_MCP_BINARY"); p && *p) return p;
#ifdef QELT_MCP_BINARY_PATH
    return QELT_MCP_BINARY_PATH;
#else
    return {};
#endif
}

McpChild::McpChild(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                   const std::filesystem::path& program) {
    int in[2], out[2], err[2];
    // Close-on-exec matters here: a child that kept the write end of its own input pipe would
    // never see that input end. dup2() clears the flag on the copies at 0, 1 and 2, so those
    // survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        // Inherited entries that the caller overrides are left out, so HOME, for example, does not
        // appear twice with different values.
        if (!environment.count(name)) env.push_back(entry);
    }
    for (const auto& [k, v] : environment) env.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    // The pointers lead into the strings of args and env, so both vectors must be complete before
    // this and stay unchanged until the exec.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The argument and environment lists are built before the fork because allocating in the child
    // could deadlock if another thread held the heap lock. A failed exec shows up as exit status
    // 127. The parent then closes the child's ends, without which reading the output would not end
    // when the child exits.
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
}

McpChild::~McpChild() {
    // waitExit() sets the pid to -1 once the child is reaped. Without this check, kill(-1) would
    // signal every process the user may signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    for (int fd : {m_in, m_out, m_err}) {
        if (fd >= 0) ::close(fd);
    }
}

// Does nothing after closeInput(); a write error ends it silently.
void McpChild::write(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size() && m_in >= 0) {
        const ssize_t n = ::write(m_in, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        off += static_cast<std::size_t>(n);
    }
}

void McpChild::closeInput() {
    if (m_in >= 0) ::close(m_in);
    // Keeps the destructor from closing the number again, which may by then belong to another
    // descriptor.
    m_in = -1;
}

// Looks in pending before polling, since one read may bring several lines: "a\nb" gives "a" and
// keeps "b". The newline is dropped. A time-out, an error and the end of the stream all give
// nullopt, and an unfinished line stays in pending.
std::optional<std::string> McpChild::readLineFrom(int fd, std::string& pending, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    for (;;) {
        if (const auto lf = pending.find('\n'); lf != std::string::npos) {
            std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            return line;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> McpChild::readLine(std::chrono::milliseconds limit) {
    return readLineFrom(m_out, m_outPending, limit);
}

std::optional<std::string> McpChild::readErrorLine(std::chrono::milliseconds limit) {
    return readLineFrom(m_err, m_errPending, limit);
}

// dump() escapes line breaks inside strings, so the message is one line. The next output line is
// taken as the reply without comparing ids, so earlier output must have been read first.
nlohmann::json McpChild::request(const nlohmann::json& message) {
    write(message.dump() + "\n");
    const auto line = readLine();
    if (!line) throw std::runtime_error("no reply to " + message.dump());
    return nlohmann::json::parse(*line);
}

// Asks every 10 ms without blocking. Death by a signal is reported as a shell does: SIGKILL, 9,
// gives 137. On a time-out the child stays ours, to be killed by the destructor.
std::optional<int> McpChild::waitExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// Ends at the end of the stream or after 200 ms of silence; the pause is counted anew after each
// read, so steady output prolongs the call.
std::string McpChild::drainOutput() {
    std::string out = std::move(m_outPending);
    m_outPending.clear();
    char buf[4096];
    for (;;) {
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) return out;
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// ---------------------------------------------------------------- homes

ChildHome::ChildHome() : dir(makeUniqueTempDir("qelt-mcp-home")) {}

ChildHome::~ChildHome() {
    // With an error code, remove_all() reports file system errors there instead of throwing out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::map<std::string, std::string> ChildHome::environment() const {
    return {{"HOME", dir.string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()}};
}

// Lies under the XDG_DATA_HOME that environment() hands out, so the two must be changed together.
std::filesystem::path ChildHome::warehousePath() const { return dir / "data" / "Brantwell" / "warehouse.sqlite"; }

// Makes up to six attempts with pauses of 100, 200, 300, 400 and 500 ms, 1.5 s in all, then
// returns null. A why that is given holds the latest failure's text, even if a later attempt
// succeeds.
std::unique_ptr<Warehouse> openWithSystemStore(const std::filesystem::path& file, std::string* why) {
    // A keyring shared by many test processes at once now and then fails a
    // call; that is not what these tests are about, so try a few times.
    for (int attempt = 0;; ++attempt) {
        try {
            return Warehouse::open(file, makeSystemSecretStore());
        } catch (const std::exception& e) {
            if (why) *why = e.what();
            if (attempt == 5) return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * (attempt + 1)));
    }
}

}  // namespace qelt::test
