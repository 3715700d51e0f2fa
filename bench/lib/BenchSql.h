#pragma once
// What the query benchmarks share: the exact reads a tool call makes (caught
// on the warehouse's connection with their bound values written in), run
// bare on the same connection and settings (every row stepped, every column
// read as the type it is stored in, without a copy, one read block); timing
// the tool and its bare SQL pair by pair, alternating which goes first,
// after a warm-up; the first (cold) call after opening; and the printed line
// with the median of the pair ratios and their spread.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "lib/BenchStats.h"
#include "support/StatementTrace.h"
#include "warehouse/Database.h"
#include "warehouse/Warehouse.h"

namespace qelt::bench {

using Clk = std::chrono::steady_clock;

inline double msSince(Clk::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clk::now() - t0).count();
}

inline double timeMs(const std::function<void()>& f) {
    const auto t0 = Clk::now();
    f();
    return msSince(t0);
}

// The reads `call` makes, with the values it binds, as plain SQL texts.
inline std::vector<std::string> bareStatements(Warehouse& warehouse, const std::function<void()>& call) {
    return StatementTrace::capture(warehouse, call, StatementTrace::Form::Expanded);
}

inline void runBare(Warehouse& warehouse, const std::vector<std::string>& statements) {
    warehouse.read([&](Db& db) {
        for (const auto& sql : statements) {
            Statement& st = db.prepare(sql);
            sqlite3_stmt* h = st.handle();
            volatile std::size_t sink = 0;
            while (st.step()) {
                // Each value as stored: a number is not turned into text
                // (the tool doesn't), a text is not copied.
                for (int c = 0; c < st.columnCount(); ++c) {
                    switch (sqlite3_column_type(h, c)) {
                    case SQLITE_INTEGER: sink = sink + static_cast<std::size_t>(sqlite3_column_int64(h, c)); break;
                    case SQLITE_FLOAT: sink = sink + static_cast<std::size_t>(sqlite3_column_double(h, c) != 0); break;
                    case SQLITE_TEXT: {
                        const unsigned char* text = sqlite3_column_text(h, c);
                        sink = sink + static_cast<std::size_t>(sqlite3_column_bytes(h, c)) + (text ? *text : 0u);
                        break;
                    }
                    case SQLITE_BLOB: sink = sink + static_cast<std::size_t>(sqlite3_column_bytes(h, c)); break;
                    default: break;
                    }
                }
            }
            st.reset();
        }
    });
}

struct Pair {
    double tool = 0;   // median, ms
    double bare = 0;   // median, ms
    Spread ratios;     // of tool / bare, pair by pair
    [[nodiscard]] double ratio() const { return ratios.samples > 0 ? ratios.median : bare > 0 ? tool / bare : 0.0; }
};

// One warm-up call of each side, then `runs` pairs, the side going first
// alternating from pair to pair; the medians of both sides and of the ratios.
inline Pair interleaved(int runs, const std::function<void()>& tool, const std::function<void()>& bare) {
    tool();
    bare();
    std::vector<double> t, b;
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            t.push_back(timeMs(tool));
            b.push_back(timeMs(bare));
        } else {
            b.push_back(timeMs(bare));
            t.push_back(timeMs(tool));
        }
    }
    return {median(t), median(b), spread(pairRatios(t, b))};
}

inline void report(const char* name, const Pair& p) {
    std::printf("%-34s tool %9.3f ms   bare SQL %9.3f ms   ratio %s\n", name, p.tool, p.bare,
                p.ratios.text().c_str());
}

inline void reportCold(const char* name, const Pair& p) {
    std::printf("%-34s first call after opening: tool %9.3f ms   bare SQL %9.3f ms   ratio %6.2f\n", name, p.tool,
                p.bare, p.ratio());
}

// The pragmas the warehouse sets on its own connection, for a bare
// connection that is to be compared with it.
inline void applyWarehouseSettings(Db& bare) {
    bare.exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA cache_size = -65536");
}

}  // namespace qelt::bench
