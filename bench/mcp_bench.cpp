// qelt-mcp figures, each beside a baseline measured in the same run:
//   1. process start to the tools/list reply over stdio (the real binary),
//      beside opening the warehouse alone in this process;
//   2. each tool call through the runtime on the large generated account,
//      beside running the bare query and encoding its record;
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

#include "lib/LargeAccount.h"
#include "platform/SecretStore.h"
#include "queries/ConversionFunnelQuery.h"
#include "queries/DataCatalogQuery.h"
#include "queries/SalesMetricsQuery.h"
#include "queries/FinanceReportsQuery.h"
#include "queries/IAPCatalogQuery.h"
#include "queries/QueryHelpers.h"
#include "queries/ReviewAnalysisQuery.h"
#include "queries/SubscriptionHealthQuery.h"
#include "queries/SyncStatusQuery.h"
#include "server/QeltMCPHTTPServer.h"
#include "server/QeltMCPRuntime.h"
#include "support/TempWarehouse.h"

extern char** environ;

namespace {

using namespace qelt;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

double msSince(Steady::time_point t) { return std::chrono::duration<double, std::milli>(Steady::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double timeMedian(int runs, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto start = Steady::now();
        f();
        t.push_back(msSince(start));
    }
    return median(t);
}

class NoWake final : public AppWaker {
public:
    void wakeApp() noexcept override {}
};

// ---- 1. start-up over stdio

// Starts the binary, sends initialize and tools/list, and returns the time
// until the tools/list reply line arrived (ms), or a negative number.
double startToToolsList(const fs::path& binary, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = binary.string();
    char* argv[] = {path.data(), nullptr};
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    const auto start = Steady::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(devNull, 2);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(devNull);
    const std::string requests = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n"
                                 R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n";
    [[maybe_unused]] auto w = ::write(in[1], requests.data(), requests.size());
    std::string got;
    char buf[65536];
    double elapsed = -1;
    int lines = 0;
    while (lines < 2) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) break;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        lines += static_cast<int>(std::count(buf, buf + n, '\n'));
        if (lines >= 2) elapsed = msSince(start);
    }
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    return elapsed;
}

void benchStartup(const fs::path& binary) {
    std::printf("\n== start-up over stdio (median of 10 starts)\n");
    if (binary.empty() || ::access(binary.c_str(), X_OK) != 0) {
        std::printf("   skipped: no qelt-mcp binary (pass its path)\n");
        return;
    }
    const fs::path home = makeUniqueTempDir("qelt-mcp-bench-home");
    const fs::path file = home / "data" / "Brantwell" / "warehouse.sqlite";
    std::unique_ptr<Warehouse> w;
    try {
        w = Warehouse::open(file, makeSystemSecretStore());
        w->setTrackedApps({QeltAppSummary{"1", "Bench", "com.example.bench", std::nullopt}});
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

    std::vector<double> starts;
    for (int i = 0; i < 10; ++i) starts.push_back(startToToolsList(binary, env));
    const double openAlone = timeMedian(10, [&] {
        auto opened = Warehouse::open(file, makeSystemSecretStore());
        (void)opened->trackedApps();
        opened->close();
    });
    const double start = median(starts);
    std::printf("   process start -> tools/list reply : %8.2f ms\n", start);
    std::printf("   warehouse open alone (in process) : %8.2f ms\n", openAlone);
    std::printf("   ratio                             : %8.2fx\n", openAlone > 0 ? start / openAlone : 0.0);
    fs::remove_all(home);
}

// ---- 2. tool calls on the large account

void benchTools(Warehouse& warehouse, const std::string& appId) {
    std::printf("\n== tool calls on the large account, app %s (median of 5, ms)\n", appId.c_str());
    std::printf("   %-26s %10s %10s %8s %9s\n", "tool", "runtime", "bare query", "ratio", "bytes");
    QeltMCPRuntime runtime(warehouse, appId, std::make_shared<NoWake>());
    struct Tool {
        const char* name;
        std::function<std::string()> bare;
    };
    const int days = 30;
    const std::vector<Tool> tools = {
        {"qelt_review_analysis",
         [&] { return QueryHelpers::jsonString(ReviewAnalysis::run(warehouse, appId, days, std::nullopt, std::nullopt, std::nullopt, 25)); }},
        {"qelt_subscription_health", [&] { return QueryHelpers::jsonString(SubscriptionHealth::run(warehouse, appId, days)); }},
        {"qelt_conversion_funnel", [&] { return QueryHelpers::jsonString(ConversionFunnel::run(warehouse, appId, days)); }},
        {"qelt_sync_status", [&] { return QueryHelpers::jsonString(SyncStatusQuery::run(warehouse, appId)); }},
        {"qelt_data_catalog", [&] { return QueryHelpers::jsonString(DataCatalog::run(warehouse, appId)); }},
        {"qelt_downloads", [&] { return QueryHelpers::jsonString(SalesMetrics::run(warehouse, appId, days)); }},
        {"qelt_iap_catalog", [&] { return QueryHelpers::jsonString(IAPCatalog::run(warehouse, appId)); }},
        {"qelt_finance_reports", [&] { return QueryHelpers::jsonString(FinanceReports::run(warehouse, appId, days)); }},
    };
    for (const auto& tool : tools) {
        const std::string request = std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")") +
                                    tool.name + R"(","arguments":{"periodDays":30,"appId":")" + appId + R"("}}})";
        std::size_t bytes = 0;
        const double viaRuntime = timeMedian(5, [&] { bytes = runtime.handle(request).value_or("").size(); });
        const double bare = timeMedian(5, [&] { (void)tool.bare(); });
        std::printf("   %-26s %10.2f %10.2f %7.2fx %9zu\n", tool.name, viaRuntime, bare,
                    bare > 0 ? viaRuntime / bare : 0.0, bytes);
    }
}

// ---- 3. HTTP ping throughput

int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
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
    const int fd = connectLoopback(server.port());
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
        const int c = connectLoopback(server.port());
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
    benchStartup(binary);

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
