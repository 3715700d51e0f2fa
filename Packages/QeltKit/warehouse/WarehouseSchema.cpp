/*
 * Holds the SQL that builds the warehouse database step by step and hands it out as an ordered,
 * read-only list of named scripts; nothing is executed here. Each script assumes the tables its
 * predecessors left: the fifth alters tables made by the first two, and the seventh hangs triggers
 * on the review and subscription event tables of the first. Some steps only add, while others drop
 * a table or rewrite rows, so they are not interchangeable or freely repeatable. The scripts carry
 * no transaction statements of their own, so one that stops midway keeps its earlier statements
 * unless the whole script runs inside a transaction.
 */
#include "warehouse/WarehouseSchema.h"

#include <array>

namespace qelt {

namespace {

// IF NOT EXISTS leaves a table that is already there exactly as it stands, so a column added to
// this text would never reach a file that has the table; it needs a later step, as the ALTER
// statements of v5 show. Key columns such as territory default to '' rather than NULL because
// SQLite counts NULLs in a unique key as different from one another: two summaries for one app and
// platform with territory '' collide and can be upserted. The territory of reviews lies outside
// its key and may be NULL, which is why the v7 triggers compare it with IS.
constexpr std::string_view kV1Initial = R"SQL(
CREATE TABLE IF NOT EXISTS apps (
    app_id TEXT PRIMARY KEY,
    bundle_id TEXT,
    name TEXT,
    sku TEXT,
    vendor_number TEXT,
    updated_at TEXT
);
CREATE TABLE IF NOT EXISTS reviews (
    review_id TEXT PRIMARY KEY,
    app_id TEXT NOT NULL,
    rating INTEGER,
    title TEXT,
    body TEXT,
    territory TEXT,
    reviewer_nickname TEXT,
    created_date TEXT,
    first_synced_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_reviews_app_date ON reviews(app_id, created_date);
CREATE INDEX IF NOT EXISTS idx_reviews_app_rating ON reviews(app_id, rating);
CREATE TABLE IF NOT EXISTS review_summaries (
    app_id TEXT NOT NULL,
    platform TEXT NOT NULL,
    territory TEXT NOT NULL DEFAULT '',
    summary_text TEXT,
    apple_created_date TEXT,
    fetched_at TEXT,
    PRIMARY KEY (app_id, platform, territory)
);
CREATE TABLE IF NOT EXISTS subscription_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    app_id TEXT NOT NULL,
    event_date TEXT NOT NULL,
    subscription_name TEXT,
    subscription_apple_id TEXT,
    event_type TEXT NOT NULL,
    territory TEXT NOT NULL DEFAULT '',
    quantity INTEGER DEFAULT 0,
    proceeds REAL DEFAULT 0,
    currency TEXT,
    UNIQUE (app_id, event_date, subscription_apple_id, event_type, territory)
);
CREATE INDEX IF NOT EXISTS idx_subs_app_date ON subscription_events(app_id, event_date);
CREATE TABLE IF NOT EXISTS subscriber_snapshots (
    app_id TEXT NOT NULL,
    snapshot_date TEXT NOT NULL,
    subscription_name TEXT NOT NULL DEFAULT '',
    active_count INTEGER DEFAULT 0,
    PRIMARY KEY (app_id, snapshot_date, subscription_name)
);
CREATE TABLE IF NOT EXISTS subscription_summary (
    app_id TEXT NOT NULL,
    summary_date TEXT NOT NULL,
    subscription_name TEXT NOT NULL,
    territory TEXT NOT NULL DEFAULT '',
    active_count INTEGER DEFAULT 0,
    customer_price REAL,
    developer_proceeds REAL,
    currency TEXT,
    PRIMARY KEY (app_id, summary_date, subscription_name, territory)
);
CREATE TABLE IF NOT EXISTS analytics_metrics (
    app_id TEXT NOT NULL,
    metric_date TEXT NOT NULL,
    granularity TEXT NOT NULL DEFAULT 'DAILY',
    metric_name TEXT NOT NULL,
    territory TEXT NOT NULL DEFAULT '',
    value REAL DEFAULT 0,
    PRIMARY KEY (app_id, metric_date, granularity, metric_name, territory)
);
CREATE INDEX IF NOT EXISTS idx_analytics_app_date ON analytics_metrics(app_id, metric_date);
CREATE TABLE IF NOT EXISTS sync_state (
    app_id TEXT NOT NULL,
    source TEXT NOT NULL,
    last_synced_at TEXT,
    last_cursor TEXT,
    status TEXT,
    last_error TEXT,
    PRIMARY KEY (app_id, source)
);
CREATE TABLE IF NOT EXISTS report_days (
    source TEXT NOT NULL,
    report_type TEXT NOT NULL,
    report_date TEXT NOT NULL,
    status TEXT NOT NULL,
    detail TEXT,
    updated_at TEXT,
    PRIMARY KEY (source, report_type, report_date)
);
CREATE TABLE IF NOT EXISTS sync_requests (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    app_id TEXT,
    source TEXT,
    requested_at TEXT NOT NULL,
    processed_at TEXT,
    status TEXT NOT NULL DEFAULT 'pending'
);
CREATE TABLE IF NOT EXISTS sync_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    app_id TEXT,
    source TEXT NOT NULL,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    rows_written INTEGER DEFAULT 0,
    error TEXT
);
CREATE TABLE IF NOT EXISTS tracked_apps (
    app_id TEXT PRIMARY KEY,
    bundle_id TEXT,
    name TEXT,
    enabled INTEGER DEFAULT 1
);
CREATE TABLE IF NOT EXISTS app_settings (
    key TEXT PRIMARY KEY,
    value TEXT
);
)SQL";

// A sales row is identified by app, day, sku, product type and territory together, so the same sku
// sold in two territories on one day takes two rows. Prices and proceeds may be NULL, which keeps
// an amount that was not given apart from a real 0. No foreign key ties iap_localizations to
// iap_products, so deleting a product does not delete its texts. The UNIQUE rule of finance_events
// spans eight columns, four of them nullable, and SQLite treats NULLs there as distinct: it
// rejects a repeated row only when all eight hold values.
constexpr std::string_view kV2SalesIapFinance = R"SQL(
CREATE TABLE IF NOT EXISTS sales_metrics (
    app_id TEXT NOT NULL,
    report_date TEXT NOT NULL,
    sku TEXT NOT NULL DEFAULT '',
    product_type TEXT NOT NULL DEFAULT '',
    territory TEXT NOT NULL,
    units INTEGER NOT NULL DEFAULT 0,
    customer_price REAL,
    developer_proceeds REAL,
    currency TEXT,
    apple_identifier TEXT,
    title TEXT,
    PRIMARY KEY (app_id, report_date, sku, product_type, territory)
);
CREATE INDEX IF NOT EXISTS idx_sales_metrics_app_date ON sales_metrics(app_id, report_date);
CREATE TABLE IF NOT EXISTS iap_products (
    iap_id TEXT PRIMARY KEY,
    app_id TEXT NOT NULL,
    reference_name TEXT,
    product_id TEXT,
    iap_type TEXT,
    state TEXT,
    subscription_period TEXT,
    family_sharable INTEGER DEFAULT 0,
    updated_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_iap_products_app ON iap_products(app_id);
CREATE TABLE IF NOT EXISTS iap_localizations (
    iap_id TEXT NOT NULL,
    locale TEXT NOT NULL,
    name TEXT,
    description TEXT,
    PRIMARY KEY (iap_id, locale)
);
CREATE TABLE IF NOT EXISTS finance_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    vendor_number TEXT NOT NULL,
    fiscal_year TEXT NOT NULL,
    fiscal_period TEXT NOT NULL,
    region_code TEXT NOT NULL,
    start_date TEXT,
    end_date TEXT,
    apple_identifier TEXT,
    vendor_identifier TEXT,
    quantity INTEGER,
    partner_share REAL,
    currency TEXT,
    product_type_id TEXT,
    country TEXT,
    app_name TEXT,
    UNIQUE (vendor_number, fiscal_year, fiscal_period, region_code, apple_identifier, vendor_identifier, country, product_type_id)
);
CREATE INDEX IF NOT EXISTS idx_finance_events_period ON finance_events(vendor_number, fiscal_year, fiscal_period);
)SQL";

// SQLite cannot change the primary key of an existing table, so the table is dropped and made anew
// with source_type and device in its key. The stored rows go with it: they hold one value where
// the new key allows several, say 10 for a territory that may now be 6 on one device and 4 on
// another, and the split cannot be worked out afterwards. Dropping a table drops its indexes too,
// hence the index is created again. The analytics cursors are cleared because they would otherwise
// mark as done the data just deleted; the rows of other sources keep theirs.
constexpr std::string_view kV3AnalyticsDimensions = R"SQL(
DROP TABLE IF EXISTS analytics_metrics;
CREATE TABLE analytics_metrics (
    app_id TEXT NOT NULL,
    metric_date TEXT NOT NULL,
    granularity TEXT NOT NULL DEFAULT 'DAILY',
    metric_name TEXT NOT NULL,
    territory TEXT NOT NULL DEFAULT '',
    source_type TEXT NOT NULL DEFAULT '',
    device TEXT NOT NULL DEFAULT '',
    value REAL DEFAULT 0,
    PRIMARY KEY (app_id, metric_date, granularity, metric_name, territory, source_type, device)
);
CREATE INDEX IF NOT EXISTS idx_analytics_app_date ON analytics_metrics(app_id, metric_date);
UPDATE sync_state
   SET last_cursor = NULL,
       status = 'idle',
       last_error = 'Schema upgraded: re-sync analytics to rebuild dimensioned metrics.'
 WHERE source = 'analytics';
)SQL";

// Rebuilds the table the same way as v3, again losing its rows and clearing the analytics cursors.
// All ten columns other than value form the key, so two rows that differ only in page_type are
// both kept, and a figure for one territory has to add up the rows across the other dimensions. A
// further dimension would have to join the key as well, or rows differing only in it would
// collide. The dimensions are NOT NULL with '' for an absent one, so a repeated row meets its
// earlier copy. A file that runs v3 and v4 in turn ends with the last_error text set here.
constexpr std::string_view kV4AnalyticsPageEngagement = R"SQL(
DROP TABLE IF EXISTS analytics_metrics;
CREATE TABLE analytics_metrics (
    app_id TEXT NOT NULL,
    metric_date TEXT NOT NULL,
    granularity TEXT NOT NULL DEFAULT 'DAILY',
    metric_name TEXT NOT NULL,
    territory TEXT NOT NULL DEFAULT '',
    source_type TEXT NOT NULL DEFAULT '',
    device TEXT NOT NULL DEFAULT '',
    page_type TEXT NOT NULL DEFAULT '',
    engagement_type TEXT NOT NULL DEFAULT '',
    platform_version TEXT NOT NULL DEFAULT '',
    value REAL DEFAULT 0,
    PRIMARY KEY (app_id, metric_date, granularity, metric_name, territory, source_type, device,
                 page_type, engagement_type, platform_version)
);
CREATE INDEX IF NOT EXISTS idx_analytics_app_date ON analytics_metrics(app_id, metric_date);
UPDATE sync_state
   SET last_cursor = NULL,
       status = 'idle',
       last_error = 'Schema upgraded: re-sync analytics for Unique Counts + full engagement dims.'
 WHERE source = 'analytics';
)SQL";

// The ledger of which apps hold their rows of each settled vendor-wide
// report (IF NOT EXISTS: earlier builds created it at run time); the process
// of each sync run, to repair runs a program left open when it ended; and
// the sales proceeds' own currency beside the customer's. Rows stored before
// kept the customer's currency in `currency`: it moves to customer_currency,
// and the sales days leave the ledger so the next sync downloads them again
// and stores each amount with its own currency.
constexpr std::string_view kV5LedgerRunsCurrencies = R"SQL(
CREATE TABLE IF NOT EXISTS report_day_imports (
    source TEXT NOT NULL,
    report_type TEXT NOT NULL,
    report_date TEXT NOT NULL,
    app_id TEXT NOT NULL,
    imported_at TEXT NOT NULL,
    PRIMARY KEY (source, report_type, report_date, app_id)
);
ALTER TABLE sync_runs ADD COLUMN process_id INTEGER;
ALTER TABLE sync_runs ADD COLUMN process_start INTEGER;
ALTER TABLE sales_metrics ADD COLUMN customer_currency TEXT;
UPDATE sales_metrics SET customer_currency = currency;
DELETE FROM report_day_imports WHERE source = 'sales';
)SQL";

// An app's finance rows found by the app. (Files migrated by an earlier
// build of this step also hold two indexes for lifetime figures, which the
// next step drops: the running totals serve those figures now.)
constexpr std::string_view kV6QueryIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS idx_finance_events_app ON finance_events(apple_identifier, vendor_number);
)SQL";

// Running totals for the lifetime figures, so they cost a row per territory
// (and event type) however many years of history the warehouse holds:
// per app and territory, how many reviews there are, how many carry a rating
// and what those ratings add up to; per app, event type and territory, how
// many subscription event rows there are and what their quantities add up
// to. Triggers keep them right for every writer of the two tables (both
// programs, older builds, a hand-run statement), so they never need
// rebuilding. A value adds what SQLite's TOTAL() or SUM() would make of it,
// so the figures equal a count over the rows themselves. The indexes that
// served those figures before go; each window is read from an index that
// holds what it adds up, so counting a year never visits the rows however
// many years the table holds.
constexpr std::string_view kV7RunningTotals = R"SQL(
CREATE TABLE IF NOT EXISTS review_totals (
    app_id TEXT NOT NULL,
    territory TEXT,
    review_count INTEGER NOT NULL DEFAULT 0,
    rated_count INTEGER NOT NULL DEFAULT 0,
    rating_total REAL NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_review_totals_app_territory ON review_totals(app_id, territory);
DROP INDEX IF EXISTS idx_reviews_app_territory;
CREATE INDEX IF NOT EXISTS idx_reviews_app_date_rating ON reviews(app_id, created_date, rating);
DELETE FROM review_totals;
INSERT INTO review_totals (app_id, territory, review_count, rated_count, rating_total)
    SELECT app_id, territory, COUNT(*), COUNT(rating), TOTAL(rating) FROM reviews GROUP BY app_id, territory;
CREATE TRIGGER IF NOT EXISTS review_totals_after_insert AFTER INSERT ON reviews BEGIN
    INSERT INTO review_totals (app_id, territory) SELECT NEW.app_id, NEW.territory
        WHERE NOT EXISTS (SELECT 1 FROM review_totals WHERE app_id = NEW.app_id AND territory IS NEW.territory);
    UPDATE review_totals SET review_count = review_count + 1,
        rated_count = rated_count + (NEW.rating IS NOT NULL),
        rating_total = rating_total + (SELECT TOTAL(v) FROM (SELECT NEW.rating AS v))
        WHERE app_id = NEW.app_id AND territory IS NEW.territory;
END;
CREATE TRIGGER IF NOT EXISTS review_totals_after_delete AFTER DELETE ON reviews BEGIN
    UPDATE review_totals SET review_count = review_count - 1,
        rated_count = rated_count - (OLD.rating IS NOT NULL),
        rating_total = rating_total - (SELECT TOTAL(v) FROM (SELECT OLD.rating AS v))
        WHERE app_id = OLD.app_id AND territory IS OLD.territory;
    DELETE FROM review_totals WHERE app_id = OLD.app_id AND territory IS OLD.territory AND review_count <= 0;
END;
CREATE TRIGGER IF NOT EXISTS review_totals_after_update AFTER UPDATE OF app_id, territory, rating ON reviews
    WHEN OLD.app_id IS NOT NEW.app_id OR OLD.territory IS NOT NEW.territory OR OLD.rating IS NOT NEW.rating
BEGIN
    UPDATE review_totals SET review_count = review_count - 1,
        rated_count = rated_count - (OLD.rating IS NOT NULL),
        rating_total = rating_total - (SELECT TOTAL(v) FROM (SELECT OLD.rating AS v))
        WHERE app_id = OLD.app_id AND territory IS OLD.territory;
    INSERT INTO review_totals (app_id, territory) SELECT NEW.app_id, NEW.territory
        WHERE NOT EXISTS (SELECT 1 FROM review_totals WHERE app_id = NEW.app_id AND territory IS NEW.territory);
    UPDATE review_totals SET review_count = review_count + 1,
        rated_count = rated_count + (NEW.rating IS NOT NULL),
        rating_total = rating_total + (SELECT TOTAL(v) FROM (SELECT NEW.rating AS v))
        WHERE app_id = NEW.app_id AND territory IS NEW.territory;
    DELETE FROM review_totals WHERE app_id = OLD.app_id AND territory IS OLD.territory AND review_count <= 0;
END;
CREATE TABLE IF NOT EXISTS subscription_totals (
    app_id TEXT NOT NULL,
    event_type TEXT NOT NULL,
    territory TEXT NOT NULL,
    event_rows INTEGER NOT NULL DEFAULT 0,
    quantity_total INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (app_id, event_type, territory)
);
DROP INDEX IF EXISTS idx_subs_app_type_territory;
CREATE INDEX IF NOT EXISTS idx_subs_app_date_type ON subscription_events(app_id, event_date, event_type, territory, quantity);
DELETE FROM subscription_totals;
INSERT INTO subscription_totals (app_id, event_type, territory, event_rows, quantity_total)
    SELECT app_id, event_type, territory, COUNT(*), COALESCE(SUM(quantity), 0) FROM subscription_events
    GROUP BY app_id, event_type, territory;
CREATE TRIGGER IF NOT EXISTS subscription_totals_after_insert AFTER INSERT ON subscription_events BEGIN
    INSERT INTO subscription_totals (app_id, event_type, territory, event_rows, quantity_total)
        VALUES (NEW.app_id, NEW.event_type, NEW.territory, 1, COALESCE((SELECT SUM(v) FROM (SELECT NEW.quantity AS v)), 0))
        ON CONFLICT (app_id, event_type, territory) DO UPDATE SET event_rows = event_rows + 1,
            quantity_total = quantity_total + excluded.quantity_total;
END;
CREATE TRIGGER IF NOT EXISTS subscription_totals_after_delete AFTER DELETE ON subscription_events BEGIN
    UPDATE subscription_totals SET event_rows = event_rows - 1,
        quantity_total = quantity_total - COALESCE((SELECT SUM(v) FROM (SELECT OLD.quantity AS v)), 0)
        WHERE app_id = OLD.app_id AND event_type = OLD.event_type AND territory = OLD.territory;
    DELETE FROM subscription_totals
        WHERE app_id = OLD.app_id AND event_type = OLD.event_type AND territory = OLD.territory AND event_rows <= 0;
END;
CREATE TRIGGER IF NOT EXISTS subscription_totals_after_update
    AFTER UPDATE OF app_id, event_type, territory, quantity ON subscription_events
    WHEN OLD.app_id IS NOT NEW.app_id OR OLD.event_type IS NOT NEW.event_type OR OLD.territory IS NOT NEW.territory
        OR OLD.quantity IS NOT NEW.quantity
BEGIN
    UPDATE subscription_totals SET event_rows = event_rows - 1,
        quantity_total = quantity_total - COALESCE((SELECT SUM(v) FROM (SELECT OLD.quantity AS v)), 0)
        WHERE app_id = OLD.app_id AND event_type = OLD.event_type AND territory = OLD.territory;
    INSERT INTO subscription_totals (app_id, event_type, territory, event_rows, quantity_total)
        VALUES (NEW.app_id, NEW.event_type, NEW.territory, 1, COALESCE((SELECT SUM(v) FROM (SELECT NEW.quantity AS v)), 0))
        ON CONFLICT (app_id, event_type, territory) DO UPDATE SET event_rows = event_rows + 1,
            quantity_total = quantity_total + excluded.quantity_total;
    DELETE FROM subscription_totals
        WHERE app_id = OLD.app_id AND event_type = OLD.event_type AND territory = OLD.territory AND event_rows <= 0;
END;
)SQL";

// The order of entries is the order in which the scripts build on each other, so a new step
// belongs at the end. With v5 ahead of v2, its ALTER would find no sales_metrics table; with v4
// ahead of v3, the table would end up without page_type, engagement_type and platform_version.
// Each step is meant for one run per file: a second run of v5 fails on the columns it already
// added, and a second run of v4 empties the analytics table. The array size is written out, so an
// eighth entry does not compile until the 7 is raised too.
constexpr std::array<WarehouseMigration, 7> kMigrations = {{
    {"v1_initial", kV1Initial},
    {"v2_sales_iap_finance", kV2SalesIapFinance},
    {"v3_analytics_dimensions", kV3AnalyticsDimensions},
    {"v4_analytics_page_engagement", kV4AnalyticsPageEngagement},
    {"v5_ledger_runs_currencies", kV5LedgerRunsCurrencies},
    {"v6_query_indexes", kV6QueryIndexes},
    {"v7_running_totals", kV7RunningTotals},
}};

}  // namespace

// The array sits in the unnamed namespace, so this function is the one way to it from other source
// files. The span copies nothing: it points at constant data that lives as long as the program, so
// a caller may keep it and several threads may read it without a lock. The array is
// constant-initialised, so the list is complete even when it is asked for during the start-up of
// another source file. Elements come in running order, index 0 being v1_initial and index 6
// v7_running_totals, and its size follows the array when a step is added.
std::span<const WarehouseMigration> warehouseMigrations() { return kMigrations; }

}  // namespace qelt
