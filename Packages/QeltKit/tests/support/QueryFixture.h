#pragma once
// A harness for query tests: a temporary warehouse whose clock stands still
// at a fixed "today", and a small loader that runs SQL fixtures inside one
// write block.
//
//   QueryFixture fx;                          // today = 2024-03-15T12:00:00Z
//   fx.sql("INSERT INTO reviews(review_id, app_id, rating) VALUES ('r1','app',5);");
//   auto result = ReviewAnalysis::run(fx.warehouse(), "app", 7);
//
// Each fixture owns its own folder (safe under ctest -j) and removes it when
// it goes away.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/Clock.h"
#include "support/TempWarehouse.h"
#include "warehouse/Warehouse.h"

namespace qelt {

class QueryFixture final {
public:
    // The "today" of every fixture unless another is asked for: midday GMT,
    // so the same date in every time zone from UTC-12 to UTC+11.
    static constexpr std::string_view kDefaultNow = "2024-03-15T12:00:00Z";

    explicit QueryFixture(std::string_view nowIso = kDefaultNow);
    ~QueryFixture();
    QueryFixture(const QueryFixture&) = delete;
    QueryFixture& operator=(const QueryFixture&) = delete;

    [[nodiscard]] Warehouse& warehouse() { return m_temp->warehouse(); }
    [[nodiscard]] TempWarehouse& temp() { return *m_temp; }
    [[nodiscard]] FixedClock& clock() { return *m_clock; }

    // Moves "today" (and the warehouse's write times) to this ISO time.
    void setNow(std::string_view nowIso);

    // Runs one or more SQL statements inside one write block. Throws the
    // warehouse's SqliteError when a statement fails (nothing is stored).
    void sql(std::string_view statements);
    // The same with the text of a file; a relative path is taken from the
    // test data folder.
    void sqlFile(const std::filesystem::path& file);

    // "yyyy-MM-ddTHH:mm:ssZ" (or "yyyy-MM-dd", midnight) as a point in time;
    // throws std::invalid_argument for any other text.
    [[nodiscard]] static Clock::TimePoint parseIso(std::string_view text);

private:
    std::shared_ptr<FixedClock> m_clock;
    std::unique_ptr<TempWarehouse> m_temp;
};

}  // namespace qelt
