// Times the downloads, sync status, data catalogue and review analysis
// queries on a large generated account, each against the same SQL run bare
// (the same statements with the same arguments, rows stepped and read, in one
// read block), and prints the ratio. Nothing here is a pass/fail test.
//
//   queries_bench [--small] [--runs N] [--explain] [--covering-index] [--cache-kib N]
//
// --small: two apps and fewer territories (seconds instead of half a minute).
// --explain: print the query plans of the sales and review statements.
// --covering-index, --cache-kib: try a covering index on the sales rows or a
// larger page cache on the temporary copy, to judge a change to the warehouse.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/Clock.h"
#include "lib/BenchSql.h"
#include "lib/LargeAccount.h"
#include "queries/DataCatalogQuery.h"
#include "queries/SalesMetricsQuery.h"
#include "queries/QueryHelpers.h"
#include "queries/ReviewAnalysisQuery.h"
#include "queries/SyncStatusQuery.h"
#include "support/QueryFixture.h"
#include "warehouse/Warehouse.h"

using namespace qelt;

namespace {

using namespace qelt::bench;


std::vector<Sql> syncStatusSql(const std::string& appId) {
    std::vector<Sql> v;
    for (const auto* source :
         {"reviews", "subscription_events", "analytics", "sales_reports", "iap_catalog", "finance_reports"}) {
        v.push_back({"SELECT app_id, source, last_synced_at, last_cursor, status, last_error FROM sync_state "
                     "WHERE app_id = ? AND source = ?",
                     {appId, std::string(source)}});
    }
    for (const auto* table : {"reviews", "subscription_events", "analytics_metrics", "sales_metrics", "iap_products"}) {
        v.push_back({std::string("SELECT COUNT(*) FROM ") + table + " WHERE app_id = ?", {appId}});
    }
    v.push_back({"SELECT COUNT(*) FROM finance_events", {}});
    for (const auto& [source, type] : {std::pair{"subscriptions", "SUBSCRIPTION_EVENT"}, std::pair{"sales", "SALES"},
                                       std::pair{"finance", "FINANCIAL"}}) {
        for (const auto* status : {"ok", "empty", "gone", "pending"}) {
            v.push_back({"SELECT COUNT(*) FROM report_days WHERE source = ? AND report_type = ? AND status = ?",
                         {std::string(source), std::string(type), std::string(status)}});
        }
        v.push_back({"SELECT MIN(report_date), MAX(report_date) FROM report_days WHERE source = ? AND "
                     "report_type = ? AND status IN ('ok','empty')",
                     {std::string(source), std::string(type)}});
    }
    return v;
}

std::vector<Sql> salesSql(const std::string& appId, const PeriodBounds& w) {
    const std::string sums = "COALESCE(SUM(units), 0) AS units, COALESCE(SUM(developer_proceeds), 0) AS proceeds";
    const std::string filter = " FROM sales_metrics WHERE app_id = ? AND report_date >= ? AND report_date <= ?";
    const std::vector<Arg> args{appId, w.start, w.end};
    return {
        {"SELECT status FROM sync_state WHERE app_id = ? AND source = 'sales_reports'", {appId}},
        {"SELECT MIN(report_date), MAX(report_date) FROM report_days WHERE source = 'sales' AND report_type = "
         "'SALES' AND status IN ('ok','empty')",
         {}},
        {"SELECT " + sums + filter, args},
        {"SELECT report_date AS date, " + sums + filter + " GROUP BY report_date ORDER BY report_date", args},
        {"SELECT territory, " + sums + filter + " GROUP BY territory ORDER BY units DESC LIMIT 25", args},
        {"SELECT product_type, " + sums + filter + " GROUP BY product_type ORDER BY units DESC", args},
    };
}

std::vector<Sql> reviewSql(const std::string& appId, const PeriodBounds& w) {
    const std::string where = "app_id = ? AND date(substr(created_date, 1, 10)) >= date(?) AND "
                              "date(substr(created_date, 1, 10)) <= date(?)";
    const std::vector<Arg> args{appId, w.start, w.end};
    std::vector<Arg> sampleArgs = args;
    sampleArgs.emplace_back(std::int64_t{25});
    return {
        {"SELECT status, last_synced_at FROM sync_state WHERE app_id = ? AND source = 'reviews'", {appId}},
        {"SELECT rating, COUNT(*) AS c FROM reviews WHERE " + where + " GROUP BY rating", args},
        {"SELECT review_id, rating, title, body, territory, created_date FROM reviews WHERE " + where +
             " AND rating <= 2 ORDER BY created_date DESC LIMIT ?",
         sampleArgs},
        {"SELECT COUNT(*) FROM reviews WHERE app_id = ?", {appId}},
        {"SELECT AVG(rating) FROM reviews WHERE app_id = ?", {appId}},
        {"SELECT COUNT(*) FROM reviews WHERE app_id = ? AND territory = 'IND'", {appId}},
        {"SELECT COALESCE(territory,'UNKNOWN') AS t, COUNT(*) AS c FROM reviews WHERE app_id = ? GROUP BY "
         "territory ORDER BY c DESC",
         {appId}},
        {"SELECT platform, territory, summary_text FROM review_summaries WHERE app_id = ?", {appId}},
    };
}

}  // namespace

int main(int argc, char** argv) {
    bool small = false;
    bool explain = false;
    bool tryCoveringIndex = false;
    long cacheKiB = 0;
    int runs = 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--small") == 0) small = true;
        else if (std::strcmp(argv[i], "--explain") == 0) explain = true;
        else if (std::strcmp(argv[i], "--covering-index") == 0) tryCoveringIndex = true;
        else if (std::strcmp(argv[i], "--cache-kib") == 0 && i + 1 < argc) cacheKiB = std::max(0L, std::atol(argv[++i]));
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    }

    QueryFixture fx("2026-12-16T12:00:00Z");
    Warehouse& warehouse = fx.warehouse();
    bench::LargeAccountOptions options;
    options.lastDay = "2026-12-15";
    if (small) {
        options.apps = 2;
        options.territories = 40;
        options.reviewsPerApp = 500;
    }
    const auto g0 = Clk::now();
    const bench::LargeAccount account = bench::generateLargeAccount(warehouse, options);
    const double genSeconds = std::chrono::duration<double>(Clk::now() - g0).count();
    std::printf("large account: %zu apps, %lld rows (sales %lld, reviews %lld, analytics %lld), generated in %.1f s\n",
                account.apps.size(), static_cast<long long>(account.totalRows()),
                static_cast<long long>(account.salesRows), static_cast<long long>(account.reviewRows),
                static_cast<long long>(account.analyticsRows), genSeconds);

    const std::string appId = account.apps.front().id;
    // What-if knobs for tuning the warehouse (they touch only this temporary
    // copy): a covering index for the sales sums, and a larger page cache.
    if (tryCoveringIndex) {
        warehouse.write([&](Db& db) {
            db.exec("CREATE INDEX IF NOT EXISTS bench_sales_cover ON sales_metrics(app_id, report_date, territory, "
                    "product_type, units, developer_proceeds)");
        });
    }
    if (cacheKiB > 0) {
        warehouse.read([&](Db& db) { db.exec("PRAGMA cache_size = -" + std::to_string(cacheKiB)); });
    }
    if (explain) {
        const auto w = QueryHelpers::periodBounds(365, false, fx.clock());
        auto statements = salesSql(appId, w);
        for (auto& s : reviewSql(appId, w)) statements.push_back(std::move(s));
        warehouse.read([&](Db& db) {
            for (const auto& s : statements) {
                Statement& st = db.prepare("EXPLAIN QUERY PLAN " + s.text);
                int i = 1;
                for (const auto& a : s.args) std::visit([&](const auto& v) { st.bind(i++, v); }, a);
                std::printf("%s\n", s.text.c_str());
                while (st.step()) std::printf("   %s\n", st.text(3).c_str());
                st.reset();
            }
        });
    }

    const FixedClock& clock = fx.clock();
    for (const int days : {30, 365}) {
        const PeriodBounds salesWindow = QueryHelpers::periodBounds(days, false, clock);
        const PeriodBounds reviewWindow = QueryHelpers::periodBounds(days, true, clock);
        std::printf("-- window of %d days, app %s, %d runs, medians\n", days, appId.c_str(), runs);

        const double sales = medianMs(runs, [&] {
            (void)QueryHelpers::jsonString(SalesMetrics::run(warehouse, appId, days, std::nullopt));
        });
        const auto salesStatements = salesSql(appId, salesWindow);
        report("downloads and sales", sales, medianMs(runs, [&] { runBare(warehouse, salesStatements); }));

        const double reviews = medianMs(runs, [&] {
            (void)QueryHelpers::jsonString(ReviewAnalysis::run(warehouse, appId, days));
        });
        const auto reviewStatements = reviewSql(appId, reviewWindow);
        report("review analysis", reviews, medianMs(runs, [&] { runBare(warehouse, reviewStatements); }));
    }

    std::printf("-- no window, app %s, %d runs, medians\n", appId.c_str(), runs);
    const auto statusStatements = syncStatusSql(appId);
    const double bareStatus = medianMs(runs, [&] { runBare(warehouse, statusStatements); });
    report("sync status", medianMs(runs, [&] {
               (void)QueryHelpers::jsonString(SyncStatusQuery::run(warehouse, appId));
           }),
           bareStatus);
    report("data catalogue", medianMs(runs, [&] {
               (void)QueryHelpers::jsonString(DataCatalog::run(warehouse, appId));
           }),
           bareStatus);
    return 0;
}
