// How each tool's time grows with an app's history while its window stays
// fixed: the same account generated with 1, 4 and 16 years of data (every
// year alike: the same sales, reviews, analytics, subscription and finance
// rows per year), each tool timed with a one-year window, and the growth
// from 1x to 16x printed beside that of the bare SQL of the same call. A
// windowed tool should hardly grow: its rows are the window's, however long
// the history. Finance, which lists every period of its app, is also timed
// for one app among more and more apps: it must read its own rows only.
// All the warehouses stay open and each round times every scale in turn
// (tool and bare SQL alternating as everywhere), so a burst of load on the
// machine falls on every scale alike. Prints figures only.
//
//   scaling_bench [--runs N] [--territories N] [--scales 1,4,16]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/BenchSql.h"
#include "lib/BenchTools.h"
#include "lib/LargeAccount.h"
#include "support/QueryFixture.h"

using namespace qelt;
using namespace qelt::bench;

namespace {

struct Scaled {
    std::unique_ptr<QueryFixture> fixture;
    LargeAccount account;
    double generateSeconds = 0;
};

Scaled generate(int, const LargeAccountOptions& options) {
    Scaled s;
    s.fixture = std::make_unique<QueryFixture>("2026-12-16T12:00:00Z");
    const auto t0 = Clk::now();
    s.account = generateLargeAccount(s.fixture->warehouse(), options);
    s.generateSeconds = msSince(t0) / 1000.0;
    return s;
}

// One tool on every warehouse: a warm-up of both sides on each, then `runs`
// rounds, each timing every warehouse once (starting one further along each
// round), the tool and its bare SQL alternating which goes first. Medians.
std::vector<Pair> acrossScales(std::vector<Scaled>& warehouses, int runs, const ToolCall& tool, int windowDays) {
    const std::size_t n = warehouses.size();
    std::vector<std::function<void()>> calls, bares;
    for (Scaled& s : warehouses) {
        Warehouse& w = s.fixture->warehouse();
        const std::string appId = s.account.apps.front().id;
        auto call = [&w, &tool, appId, windowDays] { tool.call(w, appId, windowDays); };
        auto sql = bareStatements(w, call);
        calls.push_back(call);
        bares.push_back([&w, sql] { runBare(w, sql); });
        calls.back()();
        bares.back()();
    }
    std::vector<std::vector<double>> t(n), b(n);
    for (int i = 0; i < runs; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t k = (static_cast<std::size_t>(i) + j) % n;
            if (i % 2 == 0) {
                t[k].push_back(timeMs(calls[k]));
                b[k].push_back(timeMs(bares[k]));
            } else {
                b[k].push_back(timeMs(bares[k]));
                t[k].push_back(timeMs(calls[k]));
            }
        }
    }
    std::vector<Pair> out;
    for (std::size_t k = 0; k < n; ++k) out.push_back({median(t[k]), median(b[k]), spread(pairRatios(t[k], b[k]))});
    return out;
}

}  // namespace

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

    // The same account with 1x, 4x and 16x the history, every year alike.
    std::vector<Scaled> history;
    for (const int scale : scales) {
        LargeAccountOptions o;
        o.lastDay = "2026-12-15";
        o.apps = 2;
        o.territories = territories;
        o.days = 365 * scale;
        o.reviewsPerApp = 4000 * scale;
        o.reviewsEvenly = true;
        o.financeYears = scale;
        history.push_back(generate(scale, o));
        std::printf("-- %2dx history: %d days, %lld rows, generated in %.1f s\n", scale, o.days,
                    static_cast<long long>(history.back().account.totalRows()), history.back().generateSeconds);
    }
    // Finance lists every period of its app, so its own history makes it
    // grow; what it must not read is the other apps' rows. The same app's
    // five years among 1x, 4x and 16x as many apps.
    std::vector<Scaled> crowds;
    for (const int scale : scales) {
        LargeAccountOptions o;
        o.lastDay = "2026-12-15";
        o.apps = scale;
        o.days = 7;
        o.territories = 10;
        o.reviewsPerApp = 10;
        crowds.push_back(generate(scale, o));
        std::printf("-- one app among %2d apps: %lld finance rows in all\n", scale,
                    static_cast<long long>(crowds.back().account.financeRows));
    }
    std::printf("-- %d rounds, medians, window of %d days\n", runs, kWindowDays);

    std::map<std::string, std::vector<Pair>> figures;  // tool -> one pair per scale
    for (const ToolCall& tool : benchTools()) {
        figures[tool.name] = acrossScales(history, runs, tool, kWindowDays);
        for (std::size_t k = 0; k < scales.size(); ++k) {
            std::printf("%2dx ", scales[k]);
            report(tool.name.c_str(), figures[tool.name][k]);
        }
    }
    const ToolCall& financeTool = *std::find_if(benchTools().begin(), benchTools().end(),
                                                [](const ToolCall& t) { return t.name == "qelt_finance_reports"; });
    const std::vector<Pair> finance = acrossScales(crowds, runs, financeTool, kWindowDays);
    for (std::size_t k = 0; k < scales.size(); ++k) {
        std::printf("%2dx ", scales[k]);
        report((financeTool.name + " (among apps)").c_str(), finance[k]);
    }

    if (scales.size() < 2) return 0;
    // Also from the second scale: the funnel compares its window with the
    // one before it, which holds no data until the history is two windows long.
    const bool fromSecond = scales.size() > 2;
    std::printf("-- growth from %dx to %dx history, window of %d days", scales.front(), scales.back(), kWindowDays);
    if (fromSecond) std::printf(" (from %dx in brackets)", scales[1]);
    std::printf("\n");
    const auto growth = [](double from, double to) { return from > 0 ? to / from : 0.0; };
    for (const ToolCall& tool : benchTools()) {
        const auto& f = figures[tool.name];
        char second[32] = "";
        if (fromSecond) std::snprintf(second, sizeof second, " (x%5.2f)", growth(f[1].tool, f.back().tool));
        std::printf("%-34s tool x%6.2f%s   bare SQL x%6.2f%s\n", tool.name.c_str(), growth(f.front().tool, f.back().tool),
                    second, growth(f.front().bare, f.back().bare),
                    tool.windowed                          ? ""
                    : tool.name == "qelt_finance_reports" ? "   (lists every period it holds, by design)"
                                                          : "   (reads the whole history by design)");
    }
    std::printf("%-34s tool x%6.2f   bare SQL x%6.2f   (one app's finance among %dx as many apps)\n",
                financeTool.name.c_str(), growth(finance.front().tool, finance.back().tool),
                growth(finance.front().bare, finance.back().bare), scales.back() / scales.front());
    return 0;
}
