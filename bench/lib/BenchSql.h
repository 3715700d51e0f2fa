#pragma once
// What the query benchmarks share: a statement with its arguments, running a
// list of them bare (every row stepped, every column read, one read block),
// the median of timed runs, and the printed line with its ratio.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "warehouse/Database.h"
#include "warehouse/Warehouse.h"

namespace qelt::bench {

using Clk = std::chrono::steady_clock;
using Arg = std::variant<std::string, std::int64_t>;

struct Sql {
    std::string text;
    std::vector<Arg> args;
};

inline void runBare(Warehouse& warehouse, const std::vector<Sql>& statements) {
    warehouse.read([&](Db& db) {
        for (const auto& s : statements) {
            Statement& st = db.prepare(s.text);
            int i = 1;
            for (const auto& a : s.args) std::visit([&](const auto& v) { st.bind(i++, v); }, a);
            volatile std::size_t sink = 0;
            while (st.step()) {
                for (int c = 0; c < st.columnCount(); ++c) sink = sink + st.text(c).size();
            }
            st.reset();
        }
    });
}

// The median of `runs` timed calls after one warm-up call (statement and page
// caches), in milliseconds.
inline double medianMs(int runs, const std::function<void()>& f) {
    f();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clk::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(Clk::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline void report(const char* name, double query, double bare) {
    std::printf("%-34s query %9.3f ms   bare SQL %9.3f ms   ratio %6.2f\n", name, query, bare,
                bare > 0 ? query / bare : 0.0);
}

}  // namespace qelt::bench
