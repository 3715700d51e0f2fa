// Two programs on one warehouse: the app's full sync of the large generated
// account while an agent, through the real qelt-mcp over HTTP, calls
// qelt_sync_status with forceSync and qelt_downloads every 200 ms each.
//
// Figures: the agent's calls and how many failed (to hold: none), the sync's
// jobs that failed or were left "syncing" (to hold: none), and the sync's
// time beside the same sync alone, measured in the same run, the two sides
// alternating round by round on a fresh copy of the same warehouse; the
// ratio is the median of the rounds' ratios with their spread.
//
//   scripts/with-keyring.sh build/bench/contention_bench build/Packages/QeltKit/qelt-mcp [days=365] [rounds=7]
//
// The sync downloads from the fake App Store Connect on loopback: a year of
// the account's daily sales reports (every tracked app's rows, as Apple
// splits them) and nothing for the other sources. Its report-day bookkeeping
// is cleared first, so each round downloads and stores the whole window.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/BenchStats.h"
#include "core/QeltClient.h"
#include "core/QeltPaths.h"
#include "engine/SyncEngine.h"
#include "lib/LargeAccount.h"
#include "platform/SecretStore.h"
#include "support/AppleReports.h"
#include "support/FakeAppStoreConnect.h"
#include "support/SalesReportServer.h"
#include "support/TempWarehouse.h"

// Times a full sync of a generated account with and without an agent calling qelt-mcp, and counts
// what went wrong while both ran. The account is built once and kept as a template file, which is
// restored before either side of a round. With the agent, the server process and one thread per
// tool start before the timed sync and end after it. HOME and XDG_DATA_HOME must be set before the
// warehouse path is asked for and before the environment is copied for the child, so that both
// programs work on the same throw-away file.
extern char** environ;

namespace {

using namespace qelt;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

// ---- The account's sales reports, as Apple would serve them

std::string appleDate(const std::string& day) { return day.substr(5, 2) + "/" + day.substr(8, 2) + "/" + day.substr(0, 4); }

// Regenerates each app's rows from the same options the stored account was built with and groups
// them by report day, since the fake is filled one day at a time.
std::map<std::string, std::vector<test::SalesSummaryRow>> salesReports(const bench::LargeAccountOptions& options,
                                                                       const bench::LargeAccount& account) {
    std::map<std::string, std::vector<test::SalesSummaryRow>> days;
    for (int a = 0; a < static_cast<int>(account.apps.size()); ++a) {
        const std::string sku = "SKU-" + account.apps[a].id;
        for (const SalesMetricRow& r : bench::generateSalesRows(options, a)) {
            test::SalesSummaryRow row;
            // A product type starting with "IA" is an in-app purchase: it gets an identifier of
            // its own and points to the app through the parent SKU. For app id 1000 that is
            // identifier "91000" with parent "SKU-1000"; other rows carry "1000" and "SKU-1000"
            // and leave the parent empty.
            const bool inApp = r.productType.rfind("IA", 0) == 0;
            row.appleIdentifier = inApp ? "9" + account.apps[a].id : account.apps[a].id;
            row.sku = inApp ? r.sku : sku;
            row.parentIdentifier = inApp ? sku : "";
            row.title = account.apps[a].name;
            row.productTypeIdentifier = r.productType;
            row.units = std::to_string(r.units);
            // The report row carries amounts per unit, so the row's amounts are divided by its
            // units: 4 units with proceeds of 2.80 become 0.70. Zero units divide by 1 instead,
            // which keeps the amount and avoids a division by zero.
            const double units = r.units == 0 ? 1.0 : static_cast<double>(r.units);
            row.customerPrice = std::to_string(r.customerPrice.value_or(0) / units);
            row.developerProceeds = std::to_string(r.developerProceeds.value_or(0) / units);
            row.countryCode = r.territory;
            // The map key keeps the ISO day while the row gets the report's own form: "2026-12-15"
            // becomes "12/15/2026".
            row.beginDate = row.endDate = appleDate(r.reportDate);
            days[r.reportDate].push_back(std::move(row));
        }
    }
    return days;
}

// ---- qelt-mcp over HTTP

struct McpProcess {
    // Stays -1 when no server was started, which makes stopMcp a no-op for the side without the
    // agent.
    pid_t pid = -1;
    std::uint16_t port = 0;
};

// Starts the server on a port the system picks and learns the number from the line it prints on
// stderr. A port of 0 in the result means it did not start or did not announce itself.
McpProcess startMcp(const fs::path& binary, const std::vector<std::string>& env) {
    int err[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copy dup2 makes on descriptor
    // 2 does not inherit the flag, so stderr stays connected.
    if (::pipe2(err, O_CLOEXEC) != 0) return {};
    // envp points into these strings, so they must stay unchanged until the fork. Building
    // everything beforehand leaves the child only dup2, execve and _exit, which may be called
    // after a fork even when other threads exist.
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = binary.string();
    std::string http = "--http";
    std::string portFlag = "--port";
    std::string port = "0";
    char* argv[] = {path.data(), http.data(), portFlag.data(), port.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(err[1]);
    // "qelt-mcp http listening on http://127.0.0.1:<port>/mcp"
    std::string text;
    char buf[512];
    McpProcess p{pid, 0};
    // The parent has closed its write end, so a child that exits early shows up as end of file
    // here rather than as a hang. The 20 s limit applies to each wait for output, not to the whole
    // start.
    while (p.port == 0) {
        pollfd fd{err[0], POLLIN, 0};
        if (::poll(&fd, 1, 20000) <= 0) break;
        const ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        const auto at = text.find("127.0.0.1:");
        if (at != std::string::npos && text.find("/mcp", at) != std::string::npos)
            p.port = static_cast<std::uint16_t>(std::strtoul(text.c_str() + at + 10, nullptr, 10));
    }
    ::close(err[0]);
    if (p.port == 0) std::fprintf(stderr, "qelt-mcp did not start: %s\n", text.c_str());
    return p;
}

void stopMcp(const McpProcess& p) {
    // Must come before kill: a pid of -1 would signal every process the user may signal, and 0 the
    // whole process group.
    if (p.pid <= 0) return;
    ::kill(p.pid, SIGTERM);
    int status = 0;
    ::waitpid(p.pid, &status, 0);
}

// One tools/call on a fresh connection; the reply's text, empty on a transport failure.
std::string callTool(std::uint16_t port, const std::string& body) {
    const int fd = qelt::bench::connectLoopback(port);
    if (fd < 0) return {};
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Accept: application/json, text/event-stream\r\nConnection: close\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string reply;
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send; without it SIGPIPE
    // would end the benchmark.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[16384];
        // The request asks for "Connection: close", so the end of the reply is the end of the
        // stream and no Content-Length has to be parsed.
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

// Three layers can fail: the HTTP status, the tool's own result (isError) and the JSON-RPC call
// (an error object). An empty reply fails the first test, so transport failures count too. The
// searches expect JSON without spaces after the colons.
bool failed(const std::string& reply) {
    return reply.rfind("HTTP/1.1 200", 0) != 0 || reply.find("\"isError\":true") != std::string::npos ||
           reply.find("\"error\":{") != std::string::npos;
}

struct AgentTally {
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    std::string firstFailure;  // written by its one thread, read after the join
};

// Calls one tool every 200 ms until stopped.
void agentLoop(std::uint16_t port, const std::string& body, AgentTally& tally, const std::atomic<bool>& stop) {
    // Deadlines are counted from the start, not from the end of the last call. After a 500 ms call
    // the deadlines at 200 and 400 ms have passed, so the next calls follow without a pause until
    // the schedule is caught up.
    auto next = Steady::now();
    while (!stop.load()) {
        const std::string reply = callTool(port, body);
        ++tally.calls;
        if (failed(reply)) {
            // Keeps at most 300 characters of the first failed reply, from after the blank line
            // that ends the headers, or from the start if there is none.
            if (tally.failures++ == 0) tally.firstFailure = reply.substr(reply.find("\r\n\r\n") == std::string::npos ? 0 : reply.find("\r\n\r\n") + 4, 300);
        }
        next += std::chrono::milliseconds(200);
        std::this_thread::sleep_until(next);
    }
}

// ---- One round

struct Round {
    double seconds = 0;
    // Counts only runs whose error text mentions a lock or a busy database; other errors are not
    // included.
    int jobErrors = 0;
    int leftSyncing = 0;
    std::string firstJobError;
};

// Opens the restored warehouse, clears the bookkeeping and runs the sync of every app; opening,
// clearing and the checks afterwards are outside the measured time.
Round syncOnce(const bench::LargeAccount& account, const std::shared_ptr<const Clock>& clock,
               test::FakeAppStoreConnect& fake) {
    auto warehouse = std::shared_ptr<Warehouse>(Warehouse::openDefault(makeSystemSecretStore(), clock));
    // Each table is cleared in a write of its own, so one that does not exist leaves the others
    // unaffected.
    for (const char* table : {"report_days", "report_day_imports", "sync_state", "sync_runs", "sync_requests"}) {
        try {
            warehouse->write([&](Db& db) { db.exec(std::string("DELETE FROM ") + table); });
        } catch (const std::exception&) {
            // A build that made the ledger at run time has none yet.
        }
    }
    auto client = std::make_shared<QeltClient>(fake.credentials(), fake.clientOptions());
    auto engine = std::make_shared<SyncEngine>(client, warehouse, nullptr, std::nullopt, clock);
    const auto start = Steady::now();
    for (const QeltAppSummary& app : account.apps) engine->syncApp(app.id, app.name, app.bundleId);
    Round round;
    round.seconds = secondsSince(start);
    warehouse->read([&](Db& db) {
        auto& s = db.prepare("SELECT COUNT(*) FROM sync_state WHERE status = 'syncing'");
        if (s.step()) round.leftSyncing = static_cast<int>(s.int64(0));
        // Jobs that failed for a reason other than the fake holding nothing for them.
        auto& e = db.prepare("SELECT COUNT(*), MIN(error) FROM sync_runs WHERE error LIKE '%lock%' OR error LIKE '%busy%'");
        if (e.step()) {
            round.jobErrors = static_cast<int>(e.int64(0));
            round.firstJobError = e.text(1);
        }
    });
    // Closed before returning because the caller next deletes the -wal and -shm files and replaces
    // the database.
    warehouse->close();
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s path/to/qelt-mcp [days=365] [rounds=7]\n", argv[0]);
        return 2;
    }
    const fs::path binary = argv[1];
    const int days = argc > 2 ? std::max(1, std::atoi(argv[2])) : 365;
    // Text that is not a number, or 0, becomes one round.
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : qelt::bench::kMinPairs;

    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const fs::path home = makeUniqueTempDir("qelt-contention-bench");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    const fs::path file = QeltPaths::warehousePath();
    const fs::path templateFile = home / "template.sqlite";

    bench::LargeAccountOptions options;
    options.lastDay = "2026-12-15";
    options.days = days;
    // Fixed on the day after lastDay, so the newest generated report is yesterday's whenever the
    // benchmark runs. The warehouse, the sync engine and the fake share this clock.
    auto clock = std::make_shared<FixedClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1797451200)));  // 2026-12-16T20:00Z

    bench::LargeAccount account;
    try {
        auto w = Warehouse::openDefault(makeSystemSecretStore(), clock);
        account = bench::generateLargeAccount(*w, options);
        w->close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot build the account (run under scripts/with-keyring.sh): %s\n", e.what());
        return 1;
    }
    // Only the main file is copied, so this must follow the close: rows still in the write-ahead
    // log would be missing from the template.
    fs::copy_file(file, templateFile, fs::copy_options::overwrite_existing);

    test::FakeAppStoreConnect fake;
    fake.setClock(clock);
    test::SalesReportServer sales(fake);
    for (const auto& [day, rows] : salesReports(options, account)) sales.setDay(day, rows);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);

    std::printf("== the app's sync of %zu apps x %d days (%lld stored rows) while an agent calls qelt-mcp over HTTP\n",
                account.apps.size(), days, static_cast<long long>(account.totalRows()));
    // Each round adds one entry to both vectors, whichever side went first, so equal indexes
    // belong to the same round.
    std::vector<double> alone, contended;
    int agentCalls = 0, agentFailures = 0, jobErrors = 0, leftSyncing = 0;
    // Calls first, failures second, by tool name.
    std::map<std::string, std::pair<int, int>> perTool;
    std::string firstFailure, firstJobError;
    // Round 0 runs alone and then with the agent, round 1 the other way about, so drift in the
    // machine's speed does not favour one side.
    for (int r = 0; r < rounds; ++r) {
        // The side going first alternates from round to round.
        for (const bool withAgent : {r % 2 == 1, r % 2 == 0}) {
            // A log left by the previous run belongs to the old database and must not be applied
            // to the fresh copy.
            for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
            fs::copy_file(templateFile, file, fs::copy_options::overwrite_existing);
            McpProcess mcp;
            std::atomic<bool> stop{false};
            const std::vector<std::pair<std::string, std::string>> tools = {
                {"qelt_sync_status", R"({"forceSync":true})"},
                {"qelt_downloads", R"({"periodDays":30})"},
            };
            // Sized once and never grown: the atomics cannot be moved, and the threads hold
            // references to the elements.
            std::vector<AgentTally> tallies(tools.size());
            std::vector<std::thread> agents;
            if (withAgent) {
                mcp = startMcp(binary, env);
                if (mcp.port == 0) return 1;
                for (std::size_t t = 0; t < tools.size(); ++t) {
                    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
                                             tools[t].first + R"(","arguments":)" + tools[t].second + "}}";
                    // The thread keeps its own copy of body, which ends with this iteration; the
                    // tally and the stop flag are shared by reference and outlive the join.
                    agents.emplace_back(agentLoop, mcp.port, body, std::ref(tallies[t]), std::cref(stop));
                }
            }
            const Round round = syncOnce(account, clock, fake);
            // The order matters: the threads are joined before the server stops, so no call fails
            // merely because the server has gone, and before the tallies' plain strings are read.
            stop = true;
            for (auto& a : agents) a.join();
            stopMcp(mcp);
            (withAgent ? contended : alone).push_back(round.seconds);
            jobErrors += round.jobErrors;
            leftSyncing += round.leftSyncing;
            if (firstJobError.empty()) firstJobError = round.firstJobError;
            // Without the agent the tallies are all zero, so adding them changes nothing.
            for (std::size_t t = 0; t < tools.size(); ++t) {
                perTool[tools[t].first].first += tallies[t].calls;
                perTool[tools[t].first].second += tallies[t].failures;
                agentCalls += tallies[t].calls;
                agentFailures += tallies[t].failures;
                if (firstFailure.empty()) firstFailure = tallies[t].firstFailure;
            }
            std::printf("   round %d %-12s %8.2f s  (lock failures in jobs: %d, left syncing: %d)\n", r + 1,
                        withAgent ? "with agent" : "alone", round.seconds, round.jobErrors, round.leftSyncing);
        }
    }
    const double a = qelt::bench::median(alone);
    const double c = qelt::bench::median(contended);
    std::printf("\n   agent calls (forceSync + downloads)  : %d, failed: %d\n", agentCalls, agentFailures);
    for (const auto& [tool, counts] : perTool)
        std::printf("     %-22s calls %5d  failed %d\n", tool.c_str(), counts.first, counts.second);
    if (!firstFailure.empty()) std::printf("     first failure: %s\n", firstFailure.c_str());
    std::printf("   sync jobs failed on the lock          : %d\n", jobErrors);
    if (!firstJobError.empty()) std::printf("     first: %s\n", firstJobError.c_str());
    std::printf("   sources left \"syncing\"                : %d\n", leftSyncing);
    std::printf("   sync alone (median)                   : %8.2f s\n", a);
    std::printf("   sync with the agent (median)          : %8.2f s\n", c);
    // The median of the per-round ratios, not the ratio of the two medians above. With 10, 20, 30
    // s alone and 11, 24, 30 s contended, the rounds give 1.1, 1.2 and 1.0, so the median is 1.1,
    // while the medians alone would give 24 / 20 = 1.2.
    std::printf("   ratio with agent / alone              : %s\n",
                qelt::bench::spread(qelt::bench::pairRatios(contended, alone)).text("rounds").c_str());
    fs::remove_all(home);
    return 0;
}
