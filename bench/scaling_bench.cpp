// How each tool's time grows with an app's history while its window stays
// fixed: the same account generated with 1, 4 and 16 years of data (every
// year alike: the same sales, reviews, analytics, subscription and finance
// rows per year), each tool timed with a one-year window, and the growth
// from 1x to 16x printed beside that of the bare SQL of the same call. A
// windowed tool should hardly grow: its rows are the window's, however long
// the history. Prints figures only.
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
    if (scales.size() < 2) return 0;
    std::printf("-- growth from %dx to %dx history, window of %d days\n", scales.front(), scales.back(), kWindowDays);
    for (const ToolCall& tool : benchTools()) {
        const auto& f = figures[tool.name];
        std::printf("%-34s tool x%6.2f   bare SQL x%6.2f%s\n", tool.name.c_str(),
                    f.front().tool > 0 ? f.back().tool / f.front().tool : 0.0,
                    f.front().bare > 0 ? f.back().bare / f.front().bare : 0.0,
                    tool.windowed ? "" : "   (reads the whole history by design)");
    }
    return 0;
}
