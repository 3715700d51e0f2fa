/*
 * Runs a single query inside Warehouse::read and copies the wanted columns of its first row into
 * plain values before the callback returns, so a test never holds a statement. The scalar helpers
 * run the SQL text as given, while the two row helpers bind their arguments.
 */
#pragma once
// Small warehouse reads shared by the job tests of the vendor reports,
// analytics and catalogue jobs.

#include <cstdint>
#include <optional>
#include <string>

#include "warehouse/Warehouse.h"

namespace qelt::test {

struct StoredReportDay {
    std::string status;
    std::optional<std::string> detail;
};

// The report_days row, or none.
inline std::optional<StoredReportDay> reportDay(Warehouse& w, const std::string& source, const std::string& type,
                                               const std::string& date) {
    // The return type is spelled out because the lambda returns both nullopt and a struct, which
    // can't be deduced to one type.
    return w.read([&](Db& db) -> std::optional<StoredReportDay> {
        auto& s = db.prepare(
            "SELECT status, detail FROM report_days WHERE source = ?1 AND report_type = ?2 AND report_date = ?3");
        s.bind(1, source).bind(2, type).bind(3, date);
        if (!s.step()) return std::nullopt;
        return StoredReportDay{s.text(0), s.optText(1)};
    });
}

// One integer of a query without parameters (0 for NULL).
inline std::int64_t scalarInt(Warehouse& w, const std::string& sql) {
    return w.read([&](Db& db) {
        auto& s = db.prepare(sql);
        // A query that finds no row also gives 0.
        return s.step() ? s.int64(0) : std::int64_t{0};
    });
}

inline double scalarReal(Warehouse& w, const std::string& sql) {
    return w.read([&](Db& db) {
        auto& s = db.prepare(sql);
        return s.step() ? s.real(0) : 0.0;
    });
}

inline std::optional<std::string> scalarText(Warehouse& w, const std::string& sql) {
    return w.read([&](Db& db) -> std::optional<std::string> {
        auto& s = db.prepare(sql);
        // A missing row and a NULL column both come back as nullopt.
        return s.step() ? s.optText(0) : std::nullopt;
    });
}

struct StoredRun {
    std::int64_t rows = 0;
    std::optional<std::string> error;
    bool finished = false;
};

// The last sync run of a source.
inline std::optional<StoredRun> lastRun(Warehouse& w, const std::string& source) {
    return w.read([&](Db& db) -> std::optional<StoredRun> {
        // The highest id is the newest run, finished or not; an open one comes back with finished
        // false.
        auto& s = db.prepare(
            "SELECT rows_written, error, finished_at IS NOT NULL FROM sync_runs WHERE source = ?1 ORDER BY id DESC "
            "LIMIT 1");
        s.bind(1, source);
        if (!s.step()) return std::nullopt;
        return StoredRun{s.int64(0), s.optText(1), s.int64(2) != 0};
    });
}

}  // namespace qelt::test
