// qelt-mcp figures, each beside a baseline measured in the same run:
//   1. process start to the tools/list reply over stdio (the real binary) on
//      the large generated account, beside a bare program that fetches the
//      key from the keyring and opens the same file (this bench, run again);
//   2. each tool call as a JSON-RPC message through the runtime on the large
//      account, beside the reads that call made, run bare, pair by pair;
//   3. "ping" requests per second over one keep-alive HTTP connection,
//      beside the runtime answering ping in process (no transport), and a
//      fresh connection per request.
//
//   scripts/with-keyring.sh build/bench/mcp_bench [path/to/qelt-mcp]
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
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include "lib/BenchStats.h"
#include "lib/BenchSql.h"
#include "lib/LargeAccount.h"
#include "platform/SecretStore.h"
#include "server/QeltMCPHTTPServer.h"
#include "server/QeltMCPRuntime.h"
#include "support/TempWarehouse.h"
#include "warehouse/WarehouseKeyStore.h"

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

// The bare program of the start-up comparison (this bench run again with
// --bare-open FILE): fetches the warehouse key from the system keyring,
// opens the file with bare SQLCipher, reads the schema and the tracked apps,
// and prints one line. What qelt-mcp does before it can answer, without it.
int bareOpen(const char* file) {
    auto secrets = makeSystemSecretStore();
    SecretBytes key = WarehouseKeyStore::loadExisting(*secrets);
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(file, &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
    sqlite3_key(h, key.data(), static_cast<int>(key.size()));
    int apps = 0;
    const auto count = [](void* n, int, char**, char**) {
        ++*static_cast<int*>(n);
        return 0;
    };
    if (sqlite3_exec(h, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(h, "SELECT app_id FROM tracked_apps", count, &apps, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return 1;
    }
    sqlite3_close(h);
    std::printf("%d\n", apps);
    std::fflush(stdout);
    return 0;
}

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

void benchStartup(const fs::path& binary, const fs::path& self) {
    std::printf("\n== start-up over stdio on the large account (medians of 10 alternating starts)\n");
    if (binary.empty() || ::access(binary.c_str(), X_OK) != 0) {
        std::printf("   skipped: no qelt-mcp binary (pass its path)\n");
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
    for (int i = 0; i < 10; ++i) {
        const auto serverStart = [&] { server.push_back(startToLines({binary.string()}, env, requests, 2)); };
        const auto bareStart = [&] {
            bare.push_back(startToLines({self.string(), "--bare-open", file.string()}, env, "", 1));
        };
        if (i % 2 == 0) {
            serverStart();
            bareStart();
        } else {
            bareStart();
            serverStart();
        }
    }
    const double s = median(server);
    const double b = median(bare);
    std::printf("   qelt-mcp: process start -> tools/list reply      : %8.2f ms\n", s);
    std::printf("   bare program: start, key from keyring, open, read : %8.2f ms\n", b);
    std::printf("   ratio                                             : %8.2fx\n", b > 0 ? s / b : 0.0);
    fs::remove_all(home);
}

// ---- 2. tool calls on the large account

void benchTools(Warehouse& warehouse, const std::string& appId) {
    std::printf("\n== tool calls over JSON-RPC on the large account, app %s, against the reads each call made run\n"
                "   bare (medians of 11 alternating pairs after a warm-up; ms)\n", appId.c_str());
    std::printf("   %-26s %10s %10s %8s %9s\n", "tool", "JSON-RPC", "bare SQL", "ratio", "bytes");
    QeltMCPRuntime runtime(warehouse, appId, std::make_shared<NoWake>());
    for (const char* name : {"qelt_review_analysis", "qelt_subscription_health", "qelt_conversion_funnel",
                             "qelt_sync_status", "qelt_data_catalog", "qelt_downloads", "qelt_iap_catalog",
                             "qelt_finance_reports"}) {
        const std::string request = std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")") +
                                    name + R"(","arguments":{"periodDays":30,"appId":)" + appId + "}}}";
        std::size_t bytes = 0;
        const auto call = [&] { bytes = runtime.handle(request).value_or("").size(); };
        const auto sql = bench::bareStatements(warehouse, call);
        const bench::Pair p = bench::interleaved(11, call, [&] { bench::runBare(warehouse, sql); });
        std::printf("   %-26s %10.2f %10.2f %7.2fx %9zu\n", name, p.tool, p.bare, p.ratio(), bytes);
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

void benchHttp(Warehouse& warehouse) {
    std::printf("\n== ping over HTTP\n");
    QeltMCPRuntime runtime(warehouse, std::nullopt, std::make_shared<NoWake>());
    QeltMCPHTTPServer server(runtime, 0);
    server.start();
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const auto request = [&](const char* connection) {
        return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: " +
               std::string(connection) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };

    const int keepAliveCount = 20000;
    const int fd = connectNoDelay(server.port());
    std::string pending;
    const std::string keepAlive = request("keep-alive");
    auto start = Steady::now();
    int done = 0;
    while (done < keepAliveCount && exchange(fd, keepAlive, pending)) ++done;
    const double keepAliveRps = done / (msSince(start) / 1000.0);
    ::close(fd);

    const int freshCount = 3000;
    const std::string closing = request("close");
    start = Steady::now();
    int fresh = 0;
    for (int i = 0; i < freshCount; ++i) {
        const int c = connectNoDelay(server.port());
        std::string p;
        if (c >= 0 && exchange(c, closing, p)) ++fresh;
        if (c >= 0) ::close(c);
    }
    const double freshRps = fresh / (msSince(start) / 1000.0);

    const int inProcessCount = 200000;
    start = Steady::now();
    for (int i = 0; i < inProcessCount; ++i) (void)runtime.handle(body);
    const double inProcessRps = inProcessCount / (msSince(start) / 1000.0);
    server.stop();

    std::printf("   one keep-alive connection      : %10.0f req/s (%d requests)\n", keepAliveRps, done);
    std::printf("   a new connection per request   : %10.0f req/s (%d requests)\n", freshRps, fresh);
    std::printf("   runtime in process (no HTTP)   : %10.0f req/s\n", inProcessRps);
    std::printf("   keep-alive / in process        : %10.3f\n", keepAliveRps / inProcessRps);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--bare-open") return bareOpen(argv[2]);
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
    std::error_code selfError;
    benchStartup(binary, fs::read_symlink("/proc/self/exe", selfError));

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
