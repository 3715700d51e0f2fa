// The stored-file format: a new warehouse has exactly the expected tables,
// columns, keys and indexes; older files are migrated with their rows kept.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <sstream>

#include "WarehouseTestUtil.h"
#include "support/TempWarehouse.h"
#include "warehouse/WarehouseKeyStore.h"
#include "warehouse/WarehouseSchema.h"

namespace qelt {
namespace {

using testing::rowsOf;

// "name TYPE notnull default pk" per column, in column order; "-" for no default.
const std::map<std::string, std::vector<std::string>>& expectedColumns() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The last number is the column's place in the primary key counted from 1, with 0 for a column
    // outside it: review_summaries has 1, 2 and 3. A default is the SQL text itself, so an empty
    // string is written '' with its quotes. SQLite lets a TEXT primary key be NULL unless the
    // column says otherwise, hence "key TEXT 0 - 1" in app_settings. sqlite_sequence is SQLite's
    // own table, present because some tables use AUTOINCREMENT.
    static const std::map<std::string, std::vector<std::string>> tables = {
        {"apps",
         {"app_id TEXT 0 - 1", "bundle_id TEXT 0 - 0", "name TEXT 0 - 0", "sku TEXT 0 - 0",
          "vendor_number TEXT 0 - 0", "updated_at TEXT 0 - 0"}},
        {"reviews",
         {"review_id TEXT 0 - 1", "app_id TEXT 1 - 0", "rating INTEGER 0 - 0", "title TEXT 0 - 0", "body TEXT 0 - 0",
          "territory TEXT 0 - 0", "reviewer_nickname TEXT 0 - 0", "created_date TEXT 0 - 0",
          "first_synced_at TEXT 0 - 0"}},
        {"review_summaries",
         {"app_id TEXT 1 - 1", "platform TEXT 1 - 2", "territory TEXT 1 '' 3", "summary_text TEXT 0 - 0",
          "apple_created_date TEXT 0 - 0", "fetched_at TEXT 0 - 0"}},
        {"subscription_events",
         {"id INTEGER 0 - 1", "app_id TEXT 1 - 0", "event_date TEXT 1 - 0", "subscription_name TEXT 0 - 0",
          "subscription_apple_id TEXT 0 - 0", "event_type TEXT 1 - 0", "territory TEXT 1 '' 0",
          "quantity INTEGER 0 0 0", "proceeds REAL 0 0 0", "currency TEXT 0 - 0"}},
        {"subscriber_snapshots",
         {"app_id TEXT 1 - 1", "snapshot_date TEXT 1 - 2", "subscription_name TEXT 1 '' 3",
          "active_count INTEGER 0 0 0"}},
        {"subscription_summary",
         {"app_id TEXT 1 - 1", "summary_date TEXT 1 - 2", "subscription_name TEXT 1 - 3", "territory TEXT 1 '' 4",
          "active_count INTEGER 0 0 0", "customer_price REAL 0 - 0", "developer_proceeds REAL 0 - 0",
          "currency TEXT 0 - 0"}},
        {"analytics_metrics",
         {"app_id TEXT 1 - 1", "metric_date TEXT 1 - 2", "granularity TEXT 1 'DAILY' 3", "metric_name TEXT 1 - 4",
          "territory TEXT 1 '' 5", "source_type TEXT 1 '' 6", "device TEXT 1 '' 7", "page_type TEXT 1 '' 8",
          "engagement_type TEXT 1 '' 9", "platform_version TEXT 1 '' 10", "value REAL 0 0 0"}},
        {"sync_state",
         {"app_id TEXT 1 - 1", "source TEXT 1 - 2", "last_synced_at TEXT 0 - 0", "last_cursor TEXT 0 - 0",
          "status TEXT 0 - 0", "last_error TEXT 0 - 0"}},
        {"report_days",
         {"source TEXT 1 - 1", "report_type TEXT 1 - 2", "report_date TEXT 1 - 3", "status TEXT 1 - 0",
          "detail TEXT 0 - 0", "updated_at TEXT 0 - 0"}},
        {"sync_requests",
         {"id INTEGER 0 - 1", "app_id TEXT 0 - 0", "source TEXT 0 - 0", "requested_at TEXT 1 - 0",
          "processed_at TEXT 0 - 0", "status TEXT 1 'pending' 0"}},
        {"sync_runs",
         {"id INTEGER 0 - 1", "app_id TEXT 0 - 0", "source TEXT 1 - 0", "started_at TEXT 1 - 0",
          "finished_at TEXT 0 - 0", "rows_written INTEGER 0 0 0", "error TEXT 0 - 0", "process_id INTEGER 0 - 0",
          "process_start INTEGER 0 - 0"}},
        {"tracked_apps", {"app_id TEXT 0 - 1", "bundle_id TEXT 0 - 0", "name TEXT 0 - 0", "enabled INTEGER 0 1 0"}},
        {"app_settings", {"key TEXT 0 - 1", "value TEXT 0 - 0"}},
        {"sales_metrics",
         {"app_id TEXT 1 - 1", "report_date TEXT 1 - 2", "sku TEXT 1 '' 3", "product_type TEXT 1 '' 4",
          "territory TEXT 1 - 5", "units INTEGER 1 0 0", "customer_price REAL 0 - 0",
          "developer_proceeds REAL 0 - 0", "currency TEXT 0 - 0", "apple_identifier TEXT 0 - 0", "title TEXT 0 - 0",
          "customer_currency TEXT 0 - 0"}},
        {"iap_products",
         {"iap_id TEXT 0 - 1", "app_id TEXT 1 - 0", "reference_name TEXT 0 - 0", "product_id TEXT 0 - 0",
          "iap_type TEXT 0 - 0", "state TEXT 0 - 0", "subscription_period TEXT 0 - 0",
          "family_sharable INTEGER 0 0 0", "updated_at TEXT 0 - 0"}},
        {"iap_localizations",
         {"iap_id TEXT 1 - 1", "locale TEXT 1 - 2", "name TEXT 0 - 0", "description TEXT 0 - 0"}},
        {"finance_events",
         {"id INTEGER 0 - 1", "vendor_number TEXT 1 - 0", "fiscal_year TEXT 1 - 0", "fiscal_period TEXT 1 - 0",
          "region_code TEXT 1 - 0", "start_date TEXT 0 - 0", "end_date TEXT 0 - 0", "apple_identifier TEXT 0 - 0",
          "vendor_identifier TEXT 0 - 0", "quantity INTEGER 0 - 0", "partner_share REAL 0 - 0",
          "currency TEXT 0 - 0", "product_type_id TEXT 0 - 0", "country TEXT 0 - 0", "app_name TEXT 0 - 0"}},
        {"grdb_migrations", {"identifier TEXT 1 - 1"}},
        {"report_day_imports",
         {"source TEXT 1 - 1", "report_type TEXT 1 - 2", "report_date TEXT 1 - 3", "app_id TEXT 1 - 4",
          "imported_at TEXT 1 - 0"}},
        {"review_totals",
         {"app_id TEXT 1 - 0", "territory TEXT 0 - 0", "review_count INTEGER 1 0 0", "rated_count INTEGER 1 0 0",
          "rating_total REAL 1 0 0"}},
        {"subscription_totals",
         {"app_id TEXT 1 - 1", "event_type TEXT 1 - 2", "territory TEXT 1 - 3", "event_rows INTEGER 1 0 0",
          "quantity_total INTEGER 1 0 0"}},
        {"sqlite_sequence", {"name  0 - 0", "seq  0 - 0"}},
    };
    return tables;
}

// Renders the live table in the notation of expectedColumns, so that a plain vector comparison
// finds a changed type, default, key place or column order. A table that does not exist gives no
// rows, and so an empty vector instead of an error.
std::vector<std::string> columnsOf(Warehouse& w, const std::string& table) {
    std::vector<std::string> out;
    // The word notnull is quoted because SQLite also reads it as an operator. The table name is
    // spliced into the SQL text, so it must hold no single quote. Ordering by cid keeps the order
    // of the columns in the table.
    for (const auto& r : rowsOf(w, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                                       table + "') ORDER BY cid")) {
        // Only the type and the default may be missing; the other three fields always have a value
        // and are dereferenced directly. The columns of sqlite_sequence have no declared type,
        // which leaves two spaces in a row: "name  0 - 0".
        out.push_back(*r[0] + " " + r[1].value_or("") + " " + *r[2] + " " + r[3].value_or("-") + " " + *r[4]);
    }
    return out;
}

// Named indexes and unique constraints: "table:index(col,col)".
std::set<std::string> indexesOf(Warehouse& w) {
    std::set<std::string> out;
    // Walks the tables of the file itself, not the expected ones, so an index on an unexpected
    // table shows up too.
    for (const auto& t : rowsOf(w, "SELECT name FROM sqlite_master WHERE type = 'table'")) {
        // The origin tells how an index came to be: "c" by CREATE INDEX, "u" by a UNIQUE
        // constraint, "pk" by a primary key.
        for (const auto& ix : rowsOf(w, "SELECT name, origin FROM pragma_index_list('" + *t[0] + "')")) {
            // Primary keys are already compared through the last number of each column in
            // columnsOf.
            if (*ix[1] == "pk") continue;
            std::string cols;
            // The order of the columns decides which queries an index can serve, so
            // (app_id,rating) and (rating,app_id) must compare as different. An index on an
            // expression would have a NULL name here, so the dereference below relies on the
            // indexes covering plain columns only.
            for (const auto& c : rowsOf(w, "SELECT name FROM pragma_index_info('" + *ix[0] + "') ORDER BY seqno")) {
                cols += (cols.empty() ? "" : ",") + *c[0];
            }
            // SQLite names the index behind a UNIQUE constraint itself, with a running number. The
            // fixed word keeps that name out of the expected set, where only the columns of the
            // constraint matter.
            const std::string name = *ix[1] == "u" ? "unique" : *ix[0];
            out.insert(*t[0] + ":" + name + "(" + cols + ")");
        }
    }
    return out;
}

TEST(WarehouseSchema, NewFileHasExactlyTheSchema) {
    TempWarehouse tw;
    Warehouse& w = tw.warehouse();

    // Comparing whole sets fails both for a missing table and for one that was added without an
    // entry in expectedColumns.
    std::set<std::string> tables;
    for (const auto& r : rowsOf(w, "SELECT name FROM sqlite_master WHERE type = 'table'")) tables.insert(*r[0]);
    std::set<std::string> expectedTables;
    for (const auto& [name, cols] : expectedColumns()) expectedTables.insert(name);
    EXPECT_EQ(tables, expectedTables);

    for (const auto& [name, cols] : expectedColumns()) EXPECT_EQ(columnsOf(w, name), cols) << name;

    // A new index in a migration needs an entry here, in the form indexesOf builds: table, name,
    // then the columns in index order without spaces.
    const std::set<std::string> expectedIndexes = {
        "reviews:idx_reviews_app_date(app_id,created_date)",
        "reviews:idx_reviews_app_rating(app_id,rating)",
        "reviews:idx_reviews_app_date_rating(app_id,created_date,rating)",
        "review_totals:idx_review_totals_app_territory(app_id,territory)",
        "subscription_events:idx_subs_app_date(app_id,event_date)",
        "subscription_events:idx_subs_app_date_type(app_id,event_date,event_type,territory,quantity)",
        "subscription_events:unique(app_id,event_date,subscription_apple_id,event_type,territory)",
        "analytics_metrics:idx_analytics_app_date(app_id,metric_date)",
        "sales_metrics:idx_sales_metrics_app_date(app_id,report_date)",
        "iap_products:idx_iap_products_app(app_id)",
        "finance_events:idx_finance_events_period(vendor_number,fiscal_year,fiscal_period)",
        "finance_events:idx_finance_events_app(apple_identifier,vendor_number)",
        "finance_events:unique(vendor_number,fiscal_year,fiscal_period,region_code,apple_identifier,"
        "vendor_identifier,country,product_type_id)",
    };
    EXPECT_EQ(indexesOf(w), expectedIndexes);

    // Row ids that are never reused; besides tables and indexes only the
    // triggers that keep the running totals.
    for (const char* t : {"subscription_events", "sync_requests", "sync_runs", "finance_events"}) {
        auto sql = rowsOf(w, std::string("SELECT sql FROM sqlite_master WHERE name = '") + t + "'");
        // Stops the test before the element access below when the table is missing.
        ASSERT_EQ(sql.size(), 1u);
        EXPECT_NE(sql[0][0]->find("AUTOINCREMENT"), std::string::npos) << t;
    }
    // Views are asked for as well, so a view would appear as an extra row and fail the comparison.
    // Sorting by name puts delete before insert before update for each table.
    EXPECT_EQ(rowsOf(w, "SELECT type, name, tbl_name FROM sqlite_master WHERE type IN ('view', 'trigger') "
                        "ORDER BY name"),
              (std::vector<testing::Row>{testing::row({"trigger", "review_totals_after_delete", "reviews"}),
                                         testing::row({"trigger", "review_totals_after_insert", "reviews"}),
                                         testing::row({"trigger", "review_totals_after_update", "reviews"}),
                                         testing::row({"trigger", "subscription_totals_after_delete",
                                                       "subscription_events"}),
                                         testing::row({"trigger", "subscription_totals_after_insert",
                                                       "subscription_events"}),
                                         testing::row({"trigger", "subscription_totals_after_update",
                                                       "subscription_events"})}));
    // Without a foreign key, a review can be stored for an app that has no row in apps, even
    // though enforcement is on for the connection as checked below.
    EXPECT_TRUE(rowsOf(w, "SELECT * FROM pragma_foreign_key_list('reviews')").empty());

    // The row ids follow the order of insertion, so this checks the order in which the migrations
    // were recorded as well as their names.
    auto migrations = rowsOf(w, "SELECT identifier FROM grdb_migrations ORDER BY rowid");
    EXPECT_EQ(migrations, (std::vector<testing::Row>{testing::row({"v1_initial"}), testing::row({"v2_sales_iap_finance"}),
                                                     testing::row({"v3_analytics_dimensions"}),
                                                     testing::row({"v4_analytics_page_engagement"}),
                                                     testing::row({"v5_ledger_runs_currencies"}),
                                                     testing::row({"v6_query_indexes"}),
                                                     testing::row({"v7_running_totals"})}));
    // WAL mode is stored in the file and outlives the connection.
    EXPECT_EQ(rowsOf(w, "PRAGMA journal_mode"), std::vector<testing::Row>{testing::row({"wal"})});
    // Unlike the journal mode, this setting belongs to the connection and has to be made at each
    // opening.
    EXPECT_EQ(rowsOf(w, "PRAGMA foreign_keys"), std::vector<testing::Row>{testing::row({"1"})});
}

TEST(WarehouseSchema, DeletedRequestIdsAreNeverReused) {
    TempWarehouse tw;
    Warehouse& w = tw.warehouse();
    w.enqueueSyncRequest("a", std::nullopt);
    w.enqueueSyncRequest("b", std::nullopt);
    // The two requests had ids 1 and 2. Emptying the table is the telling case: a plain INTEGER
    // PRIMARY KEY would start again at 1, while AUTOINCREMENT remembers 2 in sqlite_sequence and
    // gives the next request 3.
    w.write([](Db& db) { db.exec("DELETE FROM sync_requests"); });
    w.enqueueSyncRequest("c", std::nullopt);
    auto pending = w.pendingSyncRequests();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, 3);
}

TEST(WarehouseSchema, ReopeningRunsNoMigrationAndKeepsData) {
    TempWarehouse tw;
    // An analytics row and its cursor are the data a repeated migration would be seen to harm: on
    // the older file below, migrating removes the metrics, clears the cursor and sets the status
    // to "idle".
    tw->upsertAnalyticsMetric("app", "2026-01-01", "DAILY", "units", "", "", "", "", "", "", 5);
    tw->setSyncState("app", DataSourceKind::analytics, "2026-01-02T00:00:00Z", "cursor", "ok", std::nullopt);
    Warehouse& w = tw.reopen();
    EXPECT_EQ(w.analyticsMetricCount("app"), 1);
    auto state = w.getSyncState("app", DataSourceKind::analytics);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->lastCursor, "cursor");
    EXPECT_EQ(state->status, "ok");
    EXPECT_EQ(state->lastError, std::nullopt);
    // Still one row for each of the seven migrations, so reopening recorded none a second time.
    EXPECT_EQ(rowsOf(w, "SELECT COUNT(*) FROM grdb_migrations"), std::vector<testing::Row>{testing::row({"7"})});
}

// A file written by a build that knew only the first two migrations.
TEST(WarehouseSchema, OlderFileIsMigratedWithItsRowsKept) {
    const auto dir = makeUniqueTempDir("qelt-wh-migrate");
    const auto file = dir / "warehouse.sqlite";
    auto secrets = makeInMemorySecretStore();
    SecretBytes key(32);
    // A fixed pattern of 1, 14, 27 and so on, wrapping at 256. None of the 32 values is zero by
    // itself; the zero byte set below makes sure the key is passed by its length, since one cut
    // short at a zero would not open the file.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 1);
    key[3] = 0;
    // The key has to be in the store before Warehouse::open, which must find the same one the file
    // is encrypted with.
    ASSERT_EQ(secrets->add(WarehouseKeyStore::itemKey(), key), SecretStatus::Success);

    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
        // The key must be set before the first statement touches the file, or the tables would be
        // written without it.
        ASSERT_EQ(sqlite3_key(h, key.data(), 32), SQLITE_OK);
        std::string script = std::string(kMigrationsTableSql) + ";";
        // Runs the real SQL of the first two migrations and records each one, as opening reads
        // these records to decide what is left to run. Each migration's text has to end with its
        // own semicolon, because the INSERT follows it directly.
        for (const auto& m : warehouseMigrations().first(2)) {
            script += std::string(m.sql);
            script += "INSERT INTO grdb_migrations VALUES ('" + std::string(m.identifier) + "');";
        }
        // The rows use the columns as they stood after the second migration. The inserts without a
        // column list, into sync_state and report_days, need exactly one value per column of that
        // time. The reviews include one with neither rating nor territory and the events one with
        // a NULL quantity, to try the edge cases of the totals.
        script +=
            "PRAGMA journal_mode = WAL;"
            "INSERT INTO analytics_metrics (app_id, metric_date, metric_name, value) VALUES ('app', '2025-01-01', "
            "'units', 3);"
            "INSERT INTO sync_state VALUES ('app', 'analytics', '2025-01-02T03:04:05Z', 'c1', 'ok', NULL);"
            "INSERT INTO sync_state VALUES ('app', 'reviews', '2025-01-02T03:04:05Z', 'r1', 'ok', 'old');"
            "INSERT INTO sales_metrics (app_id, report_date, territory, units, currency) "
            "VALUES ('app', '2025-01-01', 'US', 7, 'EUR');"
            "INSERT INTO report_days VALUES ('sales', 'SALES', '2025-01-01', 'ok', NULL, NULL);"
            "INSERT INTO reviews (review_id, app_id, rating, territory) VALUES ('r1', 'app', 5, 'US'), "
            "('r2', 'app', 2, 'US'), ('r3', 'app', NULL, NULL), ('r4', 'other', 4, 'DE');"
            "INSERT INTO subscription_events (app_id, event_date, event_type, territory, quantity) VALUES "
            "('app', '2025-01-01', 'Subscribe', 'US', 3), ('app', '2025-01-02', 'Subscribe', 'US', 4), "
            "('app', '2025-01-02', 'Cancel', '', NULL);";
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(h, script.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_close(h);
    }

    // The connection above is closed by now. This opening finds two recorded migrations and runs
    // the other five.
    auto w = Warehouse::open(file, secrets);
    EXPECT_EQ(rowsOf(*w, "SELECT identifier FROM grdb_migrations ORDER BY rowid").size(), 7u);
    // The migrated table must match a new file's down to the order of its columns.
    EXPECT_EQ(columnsOf(*w, "analytics_metrics"), expectedColumns().at("analytics_metrics"));
    // The one metric inserted above is gone: analytics rows are the exception to keeping rows, and
    // are to be synced again.
    EXPECT_EQ(w->analyticsMetricCount("app"), 0);
    // Only the analytics source is reset. Its cursor is cleared so that the next sync does not
    // continue from "c1", while its last sync time stays. The reviews source keeps its cursor,
    // status and old error text.
    EXPECT_EQ(rowsOf(*w, "SELECT * FROM sync_state ORDER BY source"),
              (std::vector<testing::Row>{
                  testing::row({"app", "analytics", "2025-01-02T03:04:05Z", nullptr, "idle",
                                "Schema upgraded: re-sync analytics for Unique Counts + full engagement dims."}),
                  testing::row({"app", "reviews", "2025-01-02T03:04:05Z", "r1", "ok", "old"})}));
    EXPECT_EQ(w->salesMetricCount("app"), 1);
    // The currency older builds stored was the customer's: it stays readable as such.
    EXPECT_EQ(rowsOf(*w, "SELECT customer_currency FROM sales_metrics"), std::vector<testing::Row>{testing::row({"EUR"})});
    EXPECT_TRUE(w->hasReportDay("sales", "SALES", "2025-01-01"));
    // The review totals start from the reviews already there.
    EXPECT_EQ(rowsOf(*w, "SELECT app_id, territory, review_count, rated_count, rating_total FROM review_totals "
                         "ORDER BY app_id, territory"),
              (std::vector<testing::Row>{testing::row({"app", nullptr, "1", "0", "0.0"}),
                                         testing::row({"app", "US", "2", "2", "7.0"}),
                                         testing::row({"other", "DE", "1", "1", "4.0"})}));
    // Adds up the app's totals over its territories: two reviews in US and r3 under the NULL
    // territory. r3 has no rating, so it counts as a review but not as a rated one, and US has a
    // rating total of 5 + 2 = 7.
    EXPECT_EQ(w->reviewCount("app"), 3);
    // The two Subscribe events of different days fall into one total, 3 + 4 = 7 over two rows. The
    // Cancel event has a NULL quantity, which still counts as a row and adds 0.
    EXPECT_EQ(rowsOf(*w, "SELECT app_id, event_type, territory, event_rows, quantity_total FROM subscription_totals "
                         "ORDER BY event_type"),
              (std::vector<testing::Row>{testing::row({"app", "Cancel", "", "1", "0"}),
                                         testing::row({"app", "Subscribe", "US", "2", "7"})}));
    // Closes the warehouse before its folder is deleted, so that no open connection is left
    // working on removed files.
    w.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qelt
