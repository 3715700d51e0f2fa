// qelt-mcp figures, each beside a baseline measured in the same run, the two
// sides alternating pair by pair; each ratio is the median of the pairs'
// ratios with their spread (first to third quartile):
//   1. process start to the tools/list reply over stdio (the real binary) on
//      the large generated account, beside a small bare program that takes
//      the key from the keyring, opens the same file with SQLCipher and runs
//      the first reads (mcp_bare_open, built beside this bench);
//   2. each tool call as a JSON-RPC message through the runtime on the large
//      account, beside the reads that call made, run bare;
//   3. "ping" requests per second over HTTP, one keep-alive connection and a
//      new connection per request, beside nginx serving the same body to
//      the same client (one worker, from Debian:
//      `apt-get install nginx-light`; without it that anchor is skipped and
//      said so), and the runtime answering ping in process (no transport).
//
//   scripts/with-keyring.sh build/bench/mcp_bench [path/to/qelt-mcp]
//   build/bench/mcp_bench --http     (figure 3 alone; it needs no data)
//
// Figure 1 needs the Secret Service (the binary uses the real key store);
// without it that part is skipped. Figures 2 and 3 use an in-memory store.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/BenchStats.h"
#include "lib/BenchSql.h"
#include "lib/LargeAccount.h"
#include "platform/SecretStore.h"
#include "server/QeltMCPHTTPServer.h"
#include "server/QeltMCPRuntime.h"
#include "support/TempWarehouse.h"

extern char** environ;

namespace {

using qelt::bench::median;
using qelt::bench::msSince;

using namespace qelt;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;


class NoWake final : public AppWaker {
public:
    void wakeApp() noexcept override {}
};

// ---- 1. start-up over stdio

// Starts a program and returns the time until it printed `lines` lines (ms),
// or a negative number. `input` goes to its standard input.
double startToLines(const std::vector<std::string>& command, const std::vector<std::string>& env,
                    const std::string& input, int wanted) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    const auto start = Steady::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(devNull, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(devNull);
    if (!input.empty()) [[maybe_unused]] auto w = ::write(in[1], input.data(), input.size());
    char buf[65536];
    double elapsed = -1;
    int lines = 0;
    while (lines < wanted) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        lines += static_cast<int>(std::count(buf, buf + n, '\n'));
        if (lines >= wanted) elapsed = msSince(start);
    }
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    return elapsed;
}

void benchStartup(const fs::path& binary, const fs::path& bareProgram) {
    constexpr int kStarts = 11;
    std::printf("\n== start-up over stdio on the large account (%d alternating pairs of starts)\n", kStarts);
    if (binary.empty() || ::access(binary.c_str(), X_OK) != 0) {
        std::printf("   skipped: no qelt-mcp binary (pass its path)\n");
        return;
    }
    if (::access(bareProgram.c_str(), X_OK) != 0) {
        std::printf("   skipped: no bare program at %s\n", bareProgram.c_str());
        return;
    }
    const fs::path home = makeUniqueTempDir("qelt-mcp-bench-home");
    const fs::path file = home / "data" / "Brantwell" / "warehouse.sqlite";
    try {
        auto w = Warehouse::open(file, makeSystemSecretStore());
        bench::LargeAccountOptions options;
        (void)bench::generateLargeAccount(*w, options);
        w->close();
    } catch (const std::exception& e) {
        std::printf("   skipped: no Secret Service (%s); run under scripts/with-keyring.sh\n", e.what());
        fs::remove_all(home);
        return;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_DATA_HOME=", 0) != 0) env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());

    const std::string requests = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n"
                                 R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n";
    std::vector<double> server, bare;
    for (int i = 0; i < kStarts; ++i) {
        const auto serverStart = [&] { server.push_back(startToLines({binary.string()}, env, requests, 2)); };
        const auto bareStart = [&] {
            bare.push_back(startToLines({bareProgram.string(), file.string()}, env, "", 1));
        };
        if (i % 2 == 0) {
            serverStart();
            bareStart();
        } else {
            bareStart();
            serverStart();
        }
    }
    std::printf("   qelt-mcp: process start -> tools/list reply      : %8.2f ms (median)\n", median(server));
    std::printf("   bare program: start, key from keyring, open, read : %8.2f ms (median)\n", median(bare));
    std::printf("   ratio qelt-mcp / bare                             : %s\n",
                bench::spread(bench::pairRatios(server, bare)).text().c_str());
    fs::remove_all(home);
}

// ---- 2. tool calls on the large account

void benchTools(Warehouse& warehouse, const std::string& appId) {
    constexpr int kPairs = 11;
    std::printf("\n== tool calls over JSON-RPC on the large account, app %s, against the reads each call made run\n"
                "   bare (medians of %d alternating pairs after a warm-up; ms)\n", appId.c_str(), kPairs);
    std::printf("   %-26s %10s %10s %9s   %s\n", "tool", "JSON-RPC", "bare SQL", "bytes", "ratio (spread)");
    QeltMCPRuntime runtime(warehouse, appId, std::make_shared<NoWake>());
    for (const char* name : {"qelt_review_analysis", "qelt_subscription_health", "qelt_conversion_funnel",
                             "qelt_sync_status", "qelt_data_catalog", "qelt_downloads", "qelt_iap_catalog",
                             "qelt_finance_reports"}) {
        const std::string request = std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")") +
                                    name + R"(","arguments":{"periodDays":30,"appId":)" + appId + "}}}";
        std::size_t bytes = 0;
        const auto call = [&] { bytes = runtime.handle(request).value_or("").size(); };
        const auto sql = bench::bareStatements(warehouse, call);
        const bench::Pair p = bench::interleaved(kPairs, call, [&] { bench::runBare(warehouse, sql); });
        std::printf("   %-26s %10.2f %10.2f %9zu   %s\n", name, p.tool, p.bare, bytes, p.ratios.text().c_str());
    }
}

// ---- 3. HTTP ping throughput

// A loopback connection without Nagle's delay, so small requests go at once.
int connectNoDelay(std::uint16_t port) {
    const int fd = qelt::bench::connectLoopback(port);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends one request and reads one whole response; false on any failure.
bool exchange(int fd, const std::string& request, std::string& pending) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    char buf[16384];
    for (;;) {
        const auto headEnd = pending.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            const auto cl = pending.find("Content-Length: ");
            if (cl == std::string::npos || cl > headEnd) return false;
            const std::size_t length = std::strtoul(pending.c_str() + cl + 16, nullptr, 10);
            if (pending.size() >= headEnd + 4 + length) {
                pending.erase(0, headEnd + 4 + length);
                return true;
            }
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

// The outside anchor of the HTTP figures: Debian's nginx with one worker,
// answering POST /mcp with a fixed body from memory, on a free loopback
// port, in a throw-away folder. Stopped (its master by pid, which ends the
// worker) when this goes.
class Nginx final {
public:
    static constexpr const char* kBinary = "/usr/sbin/nginx";

    // port() is 0 when nginx is not installed or did not start; why() says which.
    explicit Nginx(const std::string& body) {
        if (::access(kBinary, X_OK) != 0) {
            m_why = "no nginx installed (apt-get install nginx-light)";
            return;
        }
        m_dir = makeUniqueTempDir("qelt-mcp-bench-nginx");
        const std::uint16_t port = freePort();
        const std::string d = m_dir.string();
        std::string conf =
            "daemon off;\nmaster_process on;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
            "/error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
            "  keepalive_requests 100000000;\n  keepalive_timeout 30s;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += std::string("  ") + temp + "_temp_path " + d + "/" + temp + ";\n";
        conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port) +
                ";\n    location = /mcp {\n      default_type application/json;\n      return 200 '" + body +
                "';\n    }\n  }\n}\n";
        std::FILE* f = std::fopen((m_dir / "nginx.conf").c_str(), "w");
        if (!f) {
            m_why = "cannot write its configuration";
            return;
        }
        std::fputs(conf.c_str(), f);
        std::fclose(f);
        m_pid = ::fork();
        if (m_pid == 0) {
            const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            const std::string confPath = (m_dir / "nginx.conf").string();
            ::execl(kBinary, kBinary, "-p", d.c_str(), "-c", confPath.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && m_port == 0; ++i) {
            const int fd = bench::connectLoopback(port);
            if (fd >= 0) {
                ::close(fd);
                m_port = port;
            } else {
                ::usleep(10000);
            }
        }
        if (m_port == 0) m_why = "nginx did not start (see " + d + "/error.log)";
    }
    ~Nginx() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_port != 0) fs::remove_all(m_dir);
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] const std::string& why() const { return m_why; }

private:
    static std::uint16_t freePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        return ntohs(addr.sin_port);
    }

    fs::path m_dir;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
    std::string m_why;
};

// Requests per second of `count` exchanges over one keep-alive connection.
double keepAliveRate(std::uint16_t port, const std::string& request, int count) {
    const int fd = connectNoDelay(port);
    if (fd < 0) return 0;
    std::string pending;
    const auto start = Steady::now();
    int done = 0;
    while (done < count && exchange(fd, request, pending)) ++done;
    const double rate = done / (msSince(start) / 1000.0);
    ::close(fd);
    return done == count ? rate : 0;
}

// Requests per second of `count` exchanges, each on a new connection.
double freshRate(std::uint16_t port, const std::string& request, int count) {
    const auto start = Steady::now();
    int done = 0;
    for (int i = 0; i < count; ++i) {
        const int c = connectNoDelay(port);
        std::string pending;
        if (c >= 0 && exchange(c, request, pending)) ++done;
        if (c >= 0) ::close(c);
    }
    const double rate = done / (msSince(start) / 1000.0);
    return done == count ? rate : 0;
}

void benchHttp(Warehouse& warehouse) {
    constexpr int kRounds = 9;
    constexpr int kKeepAliveCount = 10000;
    constexpr int kFreshCount = 2000;
    std::printf("\n== ping over HTTP: the same POST from the same client, qelt-mcp's server (one io thread, in this\n"
                "   process) beside nginx (one worker), %d alternating rounds\n", kRounds);
    QeltMCPRuntime runtime(warehouse, std::nullopt, std::make_shared<NoWake>());
    QeltMCPHTTPServer server(runtime, 0);
    server.start();
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const auto request = [&](const char* connection) {
        return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: " +
               std::string(connection) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string keepAlive = request("keep-alive");
    const std::string closing = request("close");
    Nginx nginx(runtime.handle(body).value_or(""));

    std::vector<double> ourKeep, ourFresh, ngxKeep, ngxFresh;
    for (int round = 0; round < kRounds; ++round) {
        const auto ours = [&] {
            ourKeep.push_back(keepAliveRate(server.port(), keepAlive, kKeepAliveCount));
            ourFresh.push_back(freshRate(server.port(), closing, kFreshCount));
        };
        const auto theirs = [&] {
            if (nginx.port() == 0) return;
            ngxKeep.push_back(keepAliveRate(nginx.port(), keepAlive, kKeepAliveCount));
            ngxFresh.push_back(freshRate(nginx.port(), closing, kFreshCount));
        };
        if (round % 2 == 0) {
            ours();
            theirs();
        } else {
            theirs();
            ours();
        }
    }

    const int inProcessCount = 200000;
    const auto start = Steady::now();
    for (int i = 0; i < inProcessCount; ++i) (void)runtime.handle(body);
    const double inProcessRps = inProcessCount / (msSince(start) / 1000.0);
    server.stop();

    std::printf("   %-32s %12s %12s   %s\n", "", "qelt-mcp", "nginx", "qelt-mcp / nginx (spread)");
    const auto line = [&](const char* what, const std::vector<double>& a, const std::vector<double>& b) {
        if (b.empty()) {
            std::printf("   %-32s %8.0f r/s %12s   none: %s\n", what, median(a), "-", nginx.why().c_str());
        } else {
            std::printf("   %-32s %8.0f r/s %8.0f r/s   %s\n", what, median(a), median(b),
                        bench::spread(bench::pairRatios(a, b)).text("rounds").c_str());
        }
    };
    line("one keep-alive connection", ourKeep, ngxKeep);
    line("a new connection per request", ourFresh, ngxFresh);
    std::printf("   %-32s %8.0f r/s (keep-alive / in process: %.3f)\n", "runtime in process (no HTTP)",
                inProcessRps, median(ourKeep) / inProcessRps);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--http") {
        TempWarehouse empty;
        benchHttp(empty.warehouse());
        return 0;
    }
    fs::path binary;
    if (argc > 1) {
        binary = argv[1];
    } else if (const char* env = std::getenv("QELT_MCP_BINARY")) {
        binary = env;
    } else {
        // The build tree: bench/mcp_bench beside Packages/QeltKit/qelt-mcp.
        std::error_code ec;
        const auto self = fs::read_symlink("/proc/self/exe", ec);
        if (!ec) binary = self.parent_path().parent_path() / "Packages" / "QeltKit" / "qelt-mcp";
    }
    benchStartup(binary, QELT_MCP_BARE_OPEN);

    TempWarehouse tw;
    bench::LargeAccountOptions options;
    const auto generateStart = Steady::now();
    const auto account = bench::generateLargeAccount(tw.warehouse(), options);
    std::printf("\n(large account: %lld rows in %zu apps, generated in %.1f s)\n",
                static_cast<long long>(account.totalRows()), account.apps.size(), msSince(generateStart) / 1000.0);
    benchTools(tw.warehouse(), account.apps.front().id);
    benchHttp(tw.warehouse());
    return 0;
}
