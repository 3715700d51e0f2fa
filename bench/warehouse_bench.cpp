// Rows per second of the warehouse's sales upserts (one transaction per row,
// and the batch form: one transaction and one prepared statement per batch),
// against the same rows inserted through one prepared statement in one
// transaction on bare SQLCipher, the two sides alternating run by run; each
// ratio is the median of the pairs' ratios with their spread. Also times
// the large-account generator.
//
//   warehouse_bench [rows] [pairs]   (default: one app's year of sales, capped at 200000; 7 pairs)

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/BenchStats.h"
#include "lib/LargeAccount.h"
#include "support/TempWarehouse.h"
#include "warehouse/WarehouseSchema.h"

using namespace qelt;
using SteadyClock = std::chrono::steady_clock;

namespace {

using qelt::bench::median;
constexpr std::size_t kPerRowSample = 3000;  // each row commits on its own: keep the sample small

double seconds(SteadyClock::time_point a, SteadyClock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void check(sqlite3* h, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(h));
        std::exit(1);
    }
}

// The baseline: a bare SQLCipher file with the same key length, the same
// table and the same statement text, one transaction.
double bareRowsPerSecond(const std::vector<SalesMetricRow>& rows, bool twice) {
    const auto dir = makeUniqueTempDir("qelt-bench-bare");
    const auto file = (dir / "bare.sqlite").string();
    sqlite3* h = nullptr;
    check(h, sqlite3_open(file.c_str(), &h));
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 37 + 11);
    check(h, sqlite3_key(h, key, 32));
    // The warehouse's own connection settings (its page cache above all), so
    // only the work differs between the two sides.
    check(h, sqlite3_exec(h, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA cache_size = -65536",
                          nullptr, nullptr, nullptr));
    const std::string schema(warehouseMigrations()[1].sql);
    check(h, sqlite3_exec(h, schema.c_str(), nullptr, nullptr, nullptr));
    const char* sql =
        "INSERT INTO sales_metrics (app_id, report_date, sku, product_type, territory, units, customer_price, "
        "developer_proceeds, currency, apple_identifier, title) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(app_id, report_date, sku, product_type, territory) DO UPDATE SET "
        "units = excluded.units, customer_price = excluded.customer_price, "
        "developer_proceeds = excluded.developer_proceeds, currency = excluded.currency, "
        "apple_identifier = excluded.apple_identifier, title = excluded.title";
    auto insertAll = [&] {
        sqlite3_stmt* st = nullptr;
        check(h, sqlite3_prepare_v2(h, sql, -1, &st, nullptr));
        check(h, sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
        auto text = [&](int i, const std::string& s) { sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT); };
        auto optText = [&](int i, const std::optional<std::string>& s) {
            if (s) text(i, *s); else sqlite3_bind_null(st, i);
        };
        auto optReal = [&](int i, const std::optional<double>& d) {
            if (d) sqlite3_bind_double(st, i, *d); else sqlite3_bind_null(st, i);
        };
        for (const auto& r : rows) {
            text(1, r.appId);
            text(2, r.reportDate);
            text(3, r.sku);
            text(4, r.productType);
            text(5, r.territory);
            sqlite3_bind_int64(st, 6, r.units);
            optReal(7, r.customerPrice);
            optReal(8, r.developerProceeds);
            optText(9, r.currency);
            optText(10, r.appleIdentifier);
            optText(11, r.title);
            check(h, sqlite3_step(st));
            sqlite3_reset(st);
        }
        check(h, sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr));
        sqlite3_finalize(st);
    };
    if (twice) insertAll();  // measure the conflict (re-import) path
    const auto t0 = SteadyClock::now();
    insertAll();
    const auto t1 = SteadyClock::now();
    sqlite3_close(h);
    std::filesystem::remove_all(dir);
    return static_cast<double>(rows.size()) / seconds(t0, t1);
}

double batchRowsPerSecond(const std::vector<SalesMetricRow>& rows, bool twice) {
    TempWarehouse tw;
    if (twice) tw->upsertSalesMetrics(rows);
    const auto t0 = SteadyClock::now();
    tw->upsertSalesMetrics(rows);
    const auto t1 = SteadyClock::now();
    return static_cast<double>(rows.size()) / seconds(t0, t1);
}

double perRowRowsPerSecond(const std::vector<SalesMetricRow>& rows) {
    TempWarehouse tw;
    const std::size_t n = std::min(rows.size(), kPerRowSample);
    const auto t0 = SteadyClock::now();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& r = rows[i];
        tw->upsertSalesMetric(r.appId, r.reportDate, r.sku, r.productType, r.territory, r.units, r.customerPrice,
                              r.developerProceeds, r.currency, r.appleIdentifier, r.title);
    }
    const auto t1 = SteadyClock::now();
    return static_cast<double>(n) / seconds(t0, t1);
}

}  // namespace

int main(int argc, char** argv) {
    bench::LargeAccountOptions options;
    options.lastDay = "2026-12-15";
    std::vector<SalesMetricRow> rows;
    for (int app = 0; rows.size() < 200000 && app < options.apps; ++app) {
        auto more = bench::generateSalesRows(options, app);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    std::size_t limit = 200000;
    if (argc > 1) limit = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
    if (rows.size() > limit) rows.resize(limit);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : bench::kMinPairs;
    std::printf("sales rows per measurement: %zu (per-row sample: %zu), %d alternating pairs\n", rows.size(),
                std::min(rows.size(), kPerRowSample), runs);

    struct Figure {
        const char* what;
        std::vector<double> warehouse, bare;
    };
    Figure insert{"insert into an empty table", {}, {}};
    Figure reimport{"re-import (every row conflicts)", {}, {}};
    std::vector<double> perRow;
    for (int run = 0; run < runs; ++run) {
        // The side going first alternates from run to run.
        for (int side = 0; side < 2; ++side) {
            if ((side + run) % 2 == 0) {
                insert.warehouse.push_back(batchRowsPerSecond(rows, false));
                reimport.warehouse.push_back(batchRowsPerSecond(rows, true));
            } else {
                insert.bare.push_back(bareRowsPerSecond(rows, false));
                reimport.bare.push_back(bareRowsPerSecond(rows, true));
            }
        }
        perRow.push_back(perRowRowsPerSecond(rows));
    }
    // Ratios of rates: warehouse / bare (1 = as fast as bare SQLCipher).
    for (const Figure* f : {&insert, &reimport}) {
        std::printf("%-34s batch upsert %10.0f rows/s | bare SQLCipher %10.0f rows/s | ratio %s\n", f->what,
                    median(f->warehouse), median(f->bare),
                    bench::spread(bench::pairRatios(f->warehouse, f->bare)).text().c_str());
    }
    std::printf("%-34s per-row upsert %8.0f rows/s | bare SQLCipher %10.0f rows/s | ratio %.4f\n",
                "one transaction per row", median(perRow), median(insert.bare),
                bench::spread(bench::pairRatios(perRow, insert.bare)).median);

    // The whole large account.
    TempWarehouse tw;
    const auto t0 = SteadyClock::now();
    const auto acct = bench::generateLargeAccount(tw.warehouse(), options);
    const auto t1 = SteadyClock::now();
    std::printf("large account: %lld rows (sales %lld, reviews %lld, analytics %lld, subscription events %lld, "
                "summaries %lld, snapshots %lld, finance %lld, iap products %lld) in %.2f s = %.0f rows/s\n",
                static_cast<long long>(acct.totalRows()), static_cast<long long>(acct.salesRows),
                static_cast<long long>(acct.reviewRows), static_cast<long long>(acct.analyticsRows),
                static_cast<long long>(acct.subscriptionEventRows), static_cast<long long>(acct.subscriptionSummaryRows),
                static_cast<long long>(acct.subscriberSnapshotRows), static_cast<long long>(acct.financeRows),
                static_cast<long long>(acct.iapProducts), seconds(t0, t1),
                static_cast<double>(acct.totalRows()) / seconds(t0, t1));
    return 0;
}
