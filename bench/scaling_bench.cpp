// How each tool's time grows with an app's history while its window stays
// fixed: the same account generated with 1, 4 and 16 years of data (every
// year alike: the same sales, reviews, analytics, subscription and finance
// rows per year), each tool timed with a one-year window, and the growth
// from 1x to 16x printed beside that of the bare SQL of the same call. A
// windowed tool should hardly grow: its rows are the window's, however long
// the history. Finance, which lists every period of its app, is also timed
// for one app among more and more apps: it must read its own rows only.
// Prints figures only.
//
//   scaling_bench [--runs N] [--territories N] [--scales 1,4,16]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/BenchSql.h"
#include "lib/BenchTools.h"
#include "lib/LargeAccount.h"
#include "support/QueryFixture.h"

using namespace qelt;
using namespace qelt::bench;

int main(int argc, char** argv) {
    int runs = 11;
    int territories = 60;
    std::vector<int> scales = {1, 4, 16};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--territories") == 0 && i + 1 < argc) territories = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--scales") == 0 && i + 1 < argc) {
            scales.clear();
            std::stringstream list(argv[++i]);
            for (std::string s; std::getline(list, s, ',');) scales.push_back(std::max(1, std::atoi(s.c_str())));
        }
    }
    constexpr int kWindowDays = 365;

    std::map<std::string, std::vector<Pair>> figures;  // tool -> one pair per scale
    for (const int scale : scales) {
        QueryFixture fx("2026-12-16T12:00:00Z");
        LargeAccountOptions o;
        o.lastDay = "2026-12-15";
        o.apps = 2;
        o.territories = territories;
        o.days = 365 * scale;
        o.reviewsPerApp = 4000 * scale;
        o.reviewsEvenly = true;
        o.financeYears = scale;
        const auto g0 = Clk::now();
        const LargeAccount account = generateLargeAccount(fx.warehouse(), o);
        std::printf("-- %2dx history: %d days, %lld rows, generated in %.1f s; %d pairs, medians\n", scale, o.days,
                    static_cast<long long>(account.totalRows()), msSince(g0) / 1000.0, runs);
        const std::string appId = account.apps.front().id;
        for (const ToolCall& tool : benchTools()) {
            const auto call = [&] { tool.call(fx.warehouse(), appId, kWindowDays); };
            const auto sql = bareStatements(fx.warehouse(), call);
            const Pair p = interleaved(runs, call, [&] { runBare(fx.warehouse(), sql); });
            report(tool.name.c_str(), p);
            figures[tool.name].push_back(p);
        }
    }
    // Finance lists every period of its app, so its own history makes it
    // grow; what it must not read is the other apps' rows. The same app's
    // five years among 1x, 4x and 16x as many apps.
    std::vector<Pair> finance;
    const ToolCall& financeTool = *std::find_if(benchTools().begin(), benchTools().end(),
                                                [](const ToolCall& t) { return t.name == "qelt_finance_reports"; });
    for (const int scale : scales) {
        QueryFixture fx("2026-12-16T12:00:00Z");
        LargeAccountOptions o;
        o.lastDay = "2026-12-15";
        o.apps = scale;
        o.days = 7;
        o.territories = 10;
        o.reviewsPerApp = 10;
        const LargeAccount account = generateLargeAccount(fx.warehouse(), o);
        const std::string appId = account.apps.front().id;
        const auto call = [&] { financeTool.call(fx.warehouse(), appId, kWindowDays); };
        const auto sql = bareStatements(fx.warehouse(), call);
        finance.push_back(interleaved(runs, call, [&] { runBare(fx.warehouse(), sql); }));
        std::printf("-- finance of one app among %2d apps (%lld finance rows in all)\n", scale,
                    static_cast<long long>(account.financeRows));
        report(financeTool.name.c_str(), finance.back());
    }

    if (scales.size() < 2) return 0;
    std::printf("-- growth from %dx to %dx history, window of %d days\n", scales.front(), scales.back(), kWindowDays);
    for (const ToolCall& tool : benchTools()) {
        const auto& f = figures[tool.name];
        std::printf("%-34s tool x%6.2f   bare SQL x%6.2f%s\n", tool.name.c_str(),
                    f.front().tool > 0 ? f.back().tool / f.front().tool : 0.0,
                    f.front().bare > 0 ? f.back().bare / f.front().bare : 0.0,
                    tool.windowed                          ? ""
                    : tool.name == "qelt_finance_reports" ? "   (lists every period it holds, by design)"
                                                          : "   (reads the whole history by design)");
    }
    std::printf("%-34s tool x%6.2f   bare SQL x%6.2f   (one app's finance among %dx as many apps)\n",
                financeTool.name.c_str(), finance.front().tool > 0 ? finance.back().tool / finance.front().tool : 0.0,
                finance.front().bare > 0 ? finance.back().bare / finance.front().bare : 0.0,
                scales.back() / scales.front());
    return 0;
}
