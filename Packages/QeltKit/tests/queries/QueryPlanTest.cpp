// The query plans of every statement the tools run. A statement that reads a
// table of history (rows that pile up day after day) must reach its rows
// through an index, never by reading the whole table; and a statement that
// asks for a window of days must let that index bound the read by the date
// range, so its cost follows the window and not the length of the history.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "queries/ConversionFunnelQuery.h"
#include "queries/DataCatalogQuery.h"
#include "queries/SalesMetricsQuery.h"
#include "queries/FinanceReportsQuery.h"
#include "queries/IAPCatalogQuery.h"
#include "queries/OutcomesSnapshotQuery.h"
#include "queries/ReviewAnalysisQuery.h"
#include "queries/SubscriptionHealthQuery.h"
#include "queries/SyncStatusQuery.h"
#include "support/QueryFixture.h"
#include "support/StatementTrace.h"
#include "warehouse/Database.h"

namespace qelt {
namespace {

struct HistoryTable {
    const char* table;
    const char* appColumn;   // what names the app; empty: rows of the whole account
    const char* dateColumn;  // empty: the table has no day of its own to window by
};

constexpr HistoryTable kHistoryTables[] = {
    {"reviews", "app_id", "created_date"},
    {"sales_metrics", "app_id", "report_date"},
    {"analytics_metrics", "app_id", "metric_date"},
    {"subscription_events", "app_id", "event_date"},
    {"subscription_summary", "app_id", "summary_date"},
    {"subscriber_snapshots", "app_id", "snapshot_date"},
    {"finance_events", "apple_identifier", ""},
    {"report_days", "", ""},
    {"sync_runs", "", ""},
};

// Enough rows that every branch of every tool runs its statements.
void seed(QueryFixture& fx) {
    fx.sql(R"SQL(
INSERT INTO apps (app_id, name, vendor_number) VALUES ('app', 'App', '8501');
INSERT INTO tracked_apps (app_id, name) VALUES ('app', 'App');
INSERT INTO sync_state (app_id, source, last_synced_at, status) VALUES
  ('app', 'reviews', '2024-03-15T00:00:00Z', 'ok'), ('app', 'sales_reports', '2024-03-15T00:00:00Z', 'ok'),
  ('app', 'analytics', '2024-03-15T00:00:00Z', 'ok'), ('app', 'subscription_events', '2024-03-15T00:00:00Z', 'ok'),
  ('app', 'finance_reports', '2024-03-15T00:00:00Z', 'ok'), ('app', 'iap_catalog', '2024-03-15T00:00:00Z', 'ok');
INSERT INTO reviews (review_id, app_id, rating, territory, created_date) VALUES ('r', 'app', 2, 'US', '2024-03-10T00:00:00Z');
INSERT INTO sales_metrics (app_id, report_date, product_type, territory, units, developer_proceeds, currency)
  VALUES ('app', '2024-03-10', '1F', 'US', 3, 0, 'USD'), ('app', '2024-03-10', 'IAY', 'US', 1, 7, 'USD');
INSERT INTO analytics_metrics (app_id, metric_date, metric_name, value) VALUES ('app', '2024-03-10', 'units', 3);
INSERT INTO subscription_events (app_id, event_date, subscription_apple_id, event_type, territory, quantity)
  VALUES ('app', '2024-03-10', 's', 'Subscribe', 'US', 1);
INSERT INTO subscriber_snapshots (app_id, snapshot_date, subscription_name, active_count) VALUES ('app', '2024-03-10', 'Pro', 4);
INSERT INTO subscription_summary (app_id, summary_date, subscription_name, territory, active_count, developer_proceeds, currency)
  VALUES ('app', '2024-03-10', 'Pro', 'US', 4, 7, 'USD');
INSERT INTO finance_events (vendor_number, fiscal_year, fiscal_period, region_code, apple_identifier, quantity, partner_share, currency)
  VALUES ('8501', '2024', '05', 'US', 'app', 1, 7, 'USD');
INSERT INTO iap_products (iap_id, app_id, reference_name) VALUES ('i', 'app', 'Pack');
INSERT INTO report_days VALUES ('sales', 'SALES', '2024-03-10', 'ok', NULL, NULL);
)SQL");
}

// Every read of every tool, with and without its optional filters.
std::vector<std::string> toolStatements(QueryFixture& fx) {
    Warehouse& w = fx.warehouse();
    return StatementTrace::capture(w, [&] {
        for (const std::string app : {"app", "unknown"}) {
            (void)SalesMetrics::run(w, app, 30, std::nullopt);
            (void)SalesMetrics::run(w, app, 30, std::string("US"));
            (void)ReviewAnalysis::run(w, app, 30);
            (void)ReviewAnalysis::run(w, app, 30, 1, 3, std::string("US"), 5);
            (void)ConversionFunnel::run(w, app, 30, std::nullopt);
            (void)ConversionFunnel::run(w, app, 30, std::string("US"));
            (void)SubscriptionHealth::run(w, app, 30);
            (void)FinanceReports::run(w, app, 30);
            (void)IAPCatalog::run(w, app);
            (void)SyncStatusQuery::run(w, app);
            (void)DataCatalog::run(w, app);
            (void)OutcomesSnapshotQuery::run(w, app, 30, std::locale::classic());
        }
    });
}

std::vector<std::string> planOf(Warehouse& w, const std::string& sql) {
    std::vector<std::string> details;
    w.read([&](Db& db) {
        Statement st(db.handle(), "EXPLAIN QUERY PLAN " + sql);
        while (st.step()) details.push_back(st.text(3));
    });
    return details;
}

// Whether the conditions of `sql` compare `column` as a range (bare or
// wrapped in functions): each mention up to the next AND/OR is looked at.
bool rangeOn(const std::string& sql, const std::string& column) {
    const auto where = sql.find(" WHERE ");
    if (where == std::string::npos) return false;
    const std::regex mention("\\b" + column + "\\b([^A]|A(?!ND )|$)*?(AND |OR |$)");
    const std::string conditions = sql.substr(where);
    for (std::sregex_iterator it(conditions.begin(), conditions.end(), mention), end; it != end; ++it) {
        const std::string term = it->str();
        if (term.find('<') != std::string::npos || term.find('>') != std::string::npos) return true;
    }
    return false;
}

// What is wrong with one step of a plan for `sql`, or nothing.
std::string fault(const std::string& sql, const std::string& step) {
    for (const HistoryTable& t : kHistoryTables) {
        const std::string table = t.table;
        const std::regex reads("^(SCAN|SEARCH) " + table + "( |$)");
        if (!std::regex_search(step, reads)) continue;
        // A whole-table figure (no condition at all) is asked for as such.
        if (step.rfind("SCAN ", 0) == 0) {
            return sql.find(" WHERE ") == std::string::npos ? std::string() : "reads all of " + table;
        }
        const auto open = step.find('(');
        const std::string bounds = open == std::string::npos ? std::string() : step.substr(open);
        // A statement about one app reaches its rows through the app.
        const std::string app = t.appColumn;
        const auto where = sql.find(" WHERE ");
        if (!app.empty() && where != std::string::npos &&
            std::regex_search(sql.substr(where), std::regex("\\b" + app + "\\b")) &&
            bounds.find(app + "=") == std::string::npos)
            return "reads " + table + " not by " + app;
        const std::string column = t.dateColumn;
        if (column.empty() || !rangeOn(sql, column)) return {};
        if (bounds.find(column + ">") == std::string::npos || bounds.find(column + "<") == std::string::npos)
            return "reads " + table + " without bounding " + column;
        return {};
    }
    return {};
}

TEST(QueryPlanTest, EveryToolReadOfHistoryIsBoundedByAnIndex) {
    QueryFixture fx;
    seed(fx);
    const auto statements = toolStatements(fx);
    // The capture must see the tools' reads, or the test below proves nothing.
    ASSERT_GT(statements.size(), 20u);
    int windowed = 0;
    for (const std::string& sql : statements) {
        if (sql.find("created_date >=") != std::string::npos || sql.find("report_date >=") != std::string::npos)
            ++windowed;
        for (const std::string& step : planOf(fx.warehouse(), sql)) {
            const std::string problem = fault(sql, step);
            EXPECT_TRUE(problem.empty()) << problem << "\n  plan: " << step << "\n  sql: " << sql;
        }
    }
    EXPECT_GE(windowed, 3);
}

// The tables whose lifetime figures are kept as running totals: a tool reads
// their rows for one app only over a window, for a first row, or for the
// first or last day, never all of the app's history.
bool readsAnAppsWholeHistory(const std::string& sql, const HistoryTable& t) {
    const std::string from = std::string("FROM ") + t.table + " WHERE ";
    if (rangeOn(sql, t.dateColumn) || sql.find(" LIMIT ") != std::string::npos) return false;
    for (auto at = sql.find(from); at != std::string::npos; at = sql.find(from, at + 1)) {
        const auto select = sql.rfind("SELECT ", at);
        const std::string columns = sql.substr(select, at - select);
        const bool oneEnd = std::regex_match(columns, std::regex("SELECT (MIN|MAX)\\(" + std::string(t.dateColumn) +
                                                                 "\\)( AS \\w+)? "));
        if (!oneEnd) return true;
    }
    return false;
}

TEST(QueryPlanTest, LifetimeFiguresComeFromTheRunningTotals) {
    QueryFixture fx;
    seed(fx);
    for (const std::string& sql : toolStatements(fx)) {
        for (const HistoryTable& t : kHistoryTables) {
            if (std::string(t.table) != "reviews" && std::string(t.table) != "subscription_events") continue;
            EXPECT_FALSE(readsAnAppsWholeHistory(sql, t)) << sql;
        }
    }
    // The check itself.
    const HistoryTable& reviews = kHistoryTables[0];
    EXPECT_TRUE(readsAnAppsWholeHistory("SELECT territory, COUNT(*) FROM reviews WHERE app_id = ? GROUP BY territory",
                                        reviews));
    EXPECT_FALSE(readsAnAppsWholeHistory("SELECT (SELECT MIN(created_date) FROM reviews WHERE app_id = ?1), "
                                         "(SELECT MAX(created_date) FROM reviews WHERE app_id = ?1)",
                                         reviews));
    EXPECT_TRUE(readsAnAppsWholeHistory("SELECT (SELECT MIN(created_date) FROM reviews WHERE app_id = ?1), "
                                        "(SELECT COUNT(*) FROM reviews WHERE app_id = ?1)",
                                        reviews));
}

// The check itself: a date test wrapped in a function, a table read whole
// and an app's rows found without the app are all caught.
TEST(QueryPlanTest, TheCheckCatchesAnUnboundedWindowAndAWholeTableRead) {
    QueryFixture fx;
    const std::vector<std::pair<std::string, bool>> cases = {
        {"SELECT COUNT(*) FROM reviews WHERE app_id = ? AND date(substr(created_date, 1, 10)) >= date(?) AND "
         "date(substr(created_date, 1, 10)) <= date(?)",
         false},
        {"SELECT COUNT(*) FROM reviews WHERE app_id = ? AND created_date >= ? AND created_date < ?", true},
        {"SELECT SUM(partner_share) FROM finance_events WHERE country = ?", false},
        {"SELECT SUM(partner_share) FROM finance_events WHERE apple_identifier = ? AND vendor_number = ?", true},
        {"SELECT SUM(partner_share) FROM finance_events WHERE apple_identifier LIKE ? AND vendor_number = ?", false},
        {"SELECT SUM(units) FROM sales_metrics WHERE app_id = ? AND report_date >= ? AND report_date <= ?", true},
    };
    for (const auto& [sql, sound] : cases) {
        bool clean = true;
        for (const std::string& step : planOf(fx.warehouse(), sql)) clean = clean && fault(sql, step).empty();
        EXPECT_EQ(clean, sound) << sql;
    }
}

}  // namespace
}  // namespace qelt
