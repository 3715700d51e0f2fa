// Times every tool on a large generated account against the same reads run
// bare: the statements the tool call made, with the values it bound, on the
// same connection and settings, every row stepped and every column read, in
// one read block. The two sides alternate pair by pair after a warm-up; the
// first call after opening the warehouse is timed apart (cold page cache).
// Prints figures only, never a verdict.
//
//   queries_bench [--small] [--runs N] [--tool NAME]
//
// --small: two apps and fewer territories (seconds instead of a minute).
// --tool: only that tool (for a profiler).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/BenchSql.h"
#include "lib/BenchTools.h"
#include "lib/LargeAccount.h"
#include "support/QueryFixture.h"

using namespace qelt;
using namespace qelt::bench;

int main(int argc, char** argv) {
    bool small = false;
    int runs = 15;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--small") == 0) small = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--tool") == 0 && i + 1 < argc) only = argv[++i];
    }

    QueryFixture fx("2026-12-16T12:00:00Z");
    LargeAccountOptions options;
    options.lastDay = "2026-12-15";
    if (small) {
        options.apps = 2;
        options.territories = 40;
        options.reviewsPerApp = 500;
    }
    const auto g0 = Clk::now();
    const LargeAccount account = generateLargeAccount(fx.warehouse(), options);
    std::printf("large account: %zu apps, %lld rows (sales %lld, reviews %lld, analytics %lld, finance %lld), "
                "generated in %.1f s\n",
                account.apps.size(), static_cast<long long>(account.totalRows()),
                static_cast<long long>(account.salesRows), static_cast<long long>(account.reviewRows),
                static_cast<long long>(account.analyticsRows), static_cast<long long>(account.financeRows),
                msSince(g0) / 1000.0);

    const std::string appId = account.apps.front().id;  // the first apps sell subscriptions
    for (const int days : {30, 365}) {
        std::printf("-- window of %d days, app %s, %d pairs, medians\n", days, appId.c_str(), runs);
        for (const ToolCall& tool : benchTools()) {
            if ((!tool.windowed && days != 365) || (!only.empty() && tool.name != only)) continue;
            const auto call = [&] { tool.call(fx.warehouse(), appId, days); };
            const auto sql = bareStatements(fx.warehouse(), call);
            const auto bare = [&] { runBare(fx.warehouse(), sql); };

            // Cold: each side first after its own reopening.
            fx.temp().reopen();
            Pair cold;
            cold.tool = timeMs(call);
            fx.temp().reopen();
            cold.bare = timeMs(bare);

            report(tool.name.c_str(), interleaved(runs, call, bare));
            reportCold("", cold);
        }
    }
    return 0;
}
