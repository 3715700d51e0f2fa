/*
 * Checks the dataset catalogue built by DataCatalog, which turns stored rows and sync states into
 * six entries that say what can be queried and, if nothing can, why. Most tests seed an in-test
 * warehouse through SQL, call run for one app and look entries up by id. One test skips the
 * warehouse and passes a bare SyncStatusResult to fromSyncStatus, so the mapping from sync status
 * to datasets is checked alone. Row presence decides availability and whether a note appears,
 * while the status is reported beside them. Seeding has to come before run, since the assertions
 * read the result it returned.
 */
#include "queries/DataCatalogQuery.h"

#include <gtest/gtest.h>

#include "queries/SyncStatusQuery.h"
#include "support/QueryFixture.h"

namespace qelt {
namespace {

using nlohmann::json;

// Compares the full JSON text, so key order, spacing and the escaped slashes are part of what is
// checked; in a raw string the backslash before a slash is a real character of the output.
// Coverage keys are absent because no dataset has any. With no sync_state row, analytics already
// reads waiting_on_apple while the other five read never_synced.
TEST(DataCatalogQueryTest, EmptyWarehouse) {
    QueryFixture fx;
    const auto result = DataCatalog::run(fx.warehouse(), "123");
    const char* expected = R"JSON({
  "app_id" : "123",
  "datasets" : [
    {
      "available" : false,
      "id" : "reviews",
      "name" : "Customer Reviews (written)",
      "pending_note" : "Sync reviews to populate. Full written-review history is available via API.",
      "row_count" : 0,
      "status" : "never_synced"
    },
    {
      "available" : false,
      "id" : "subscriptions",
      "name" : "Subscription Events & Actives",
      "pending_note" : "Requires Vendor Number. First sync backfills ~365 days (Apple retention); then incremental. Older than ~1 year is gone from Apple.",
      "row_count" : 0,
      "status" : "never_synced"
    },
    {
      "available" : false,
      "id" : "analytics",
      "name" : "App Store Analytics (conversion)",
      "pending_note" : "Waiting on Apple. Report requests are created, but downloadable analytics segments are not ready yet. First ONGOING delivery usually takes 24–48 hours (sometimes a few days for new apps). Retry later — no credential or role change is required unless status is error\/forbidden.",
      "row_count" : 0,
      "status" : "waiting_on_apple"
    },
    {
      "available" : false,
      "id" : "sales_reports",
      "name" : "Downloads \/ Sales (daily)",
      "pending_note" : "Requires Vendor Number. First sync backfills ~365 days of SALES SUMMARY (Apple retention); then only new days. Kept forever once downloaded.",
      "row_count" : 0,
      "status" : "never_synced"
    },
    {
      "available" : false,
      "id" : "iap_catalog",
      "name" : "IAP & Subscription Catalog",
      "pending_note" : "Sync IAP Catalog to load current product names, types, and localizations.",
      "row_count" : 0,
      "status" : "never_synced"
    },
    {
      "available" : false,
      "id" : "finance_reports",
      "name" : "Finance \/ Payouts",
      "pending_note" : "Requires Finance role + Vendor Number. Pulls every fiscal period Apple still publishes; then incremental. Not the same as daily sales.",
      "row_count" : 0,
      "status" : "never_synced"
    }
  ]
})JSON";
    EXPECT_EQ(QueryHelpers::jsonString(result), expected);
    // Lookup goes by catalogue id. The name subscription_events is a source in sync_state, not a
    // dataset, so asking for it gives null.
    EXPECT_NE(result.dataset("subscriptions"), nullptr);
    EXPECT_EQ(result.dataset("subscription_events"), nullptr);
}

TEST(DataCatalogQueryTest, DatasetsFollowTheirSources) {
    QueryFixture fx;
    // Source names and dataset ids differ: the subscription_events state feeds the dataset
    // subscriptions. The finance row has no apple_identifier and still makes finance available for
    // this app.
    fx.sql(R"SQL(
INSERT INTO sync_state(app_id, source, last_synced_at, status, last_error) VALUES
  ('app','reviews','2024-03-15T06:00:00Z','waiting_on_apple',NULL),
  ('app','sales_reports','2024-03-15T06:00:00Z','error','Forbidden (403)'),
  ('app','subscription_events','2024-03-15T06:00:00Z','waiting_on_apple','not yet'),
  ('app','analytics','2024-03-15T06:00:00Z','ok','Segments arrive within 24 hours');
INSERT INTO sales_metrics(app_id, report_date, territory, units) VALUES ('app','2024-03-01','US',1),('app','2024-03-02','US',1);
INSERT INTO finance_events(vendor_number, fiscal_year, fiscal_period, region_code) VALUES ('v','2024','05','US');
INSERT INTO report_days(source, report_type, report_date, status) VALUES
  ('sales','SALES','2024-03-01','ok'),('sales','SALES','2024-03-02','ok'),
  ('finance','FINANCIAL','2024-02','ok'),('finance','FINANCIAL','2024-03','ok');
)SQL");
    const auto result = DataCatalog::run(fx.warehouse(), "app");
    ASSERT_EQ(result.datasets.size(), 6u);

    // A dataset with rows carries no note, whatever its state.
    const auto* sales = result.dataset("sales_reports");
    ASSERT_NE(sales, nullptr);
    EXPECT_TRUE(sales->available);
    EXPECT_EQ(sales->status, "error");
    // Two sales_metrics rows give 2. The stored error status stays visible in the entry but does
    // not make existing rows unavailable.
    EXPECT_EQ(sales->rowCount, 2);
    EXPECT_EQ(sales->coverageFrom, "2024-03-01");
    EXPECT_EQ(sales->coverageTo, "2024-03-02");
    EXPECT_EQ(sales->pendingNote, std::nullopt);

    const auto* finance = result.dataset("finance_reports");
    EXPECT_TRUE(finance->available);
    // Coverage comes from the finance report days 2024-02 and 2024-03, rewritten as fiscal labels.
    // The only finance_events row is for period 05, so coverage taken from the rows would read P05
    // at both ends.
    EXPECT_EQ(finance->coverageFrom, "FY2024 P02");
    EXPECT_EQ(finance->coverageTo, "FY2024 P03");

    // Only analytics turns its guidance into the note; other empty datasets
    // keep their fixed text even while waiting on Apple.
    const auto* analytics = result.dataset("analytics");
    // The stored status is ok, but analytics has no rows, so it is reported as waiting; the text
    // in last_error then becomes the note.
    EXPECT_EQ(analytics->status, "waiting_on_apple");
    EXPECT_EQ(analytics->pendingNote, "Segments arrive within 24 hours");
    const auto* reviews = result.dataset("reviews");
    EXPECT_EQ(reviews->status, "waiting_on_apple");
    EXPECT_EQ(reviews->pendingNote, "Sync reviews to populate. Full written-review history is available via API.");
    const auto* subscriptions = result.dataset("subscriptions");
    EXPECT_EQ(subscriptions->status, "waiting_on_apple");
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // The stored text "not yet" must not replace the fixed note here.
    EXPECT_EQ(subscriptions->pendingNote->rfind("Requires Vendor Number.", 0), 0u);

    std::vector<std::string> ids;
    for (const auto& d : result.datasets) ids.push_back(d.id);
    // The order is part of the contract, so a new or moved dataset has to be changed here as well.
    EXPECT_EQ(ids, (std::vector<std::string>{"reviews", "subscriptions", "analytics", "sales_reports", "iap_catalog",
                                             "finance_reports"}));
}

TEST(DataCatalogQueryTest, EverySubscriptionTableCountsAndAnotherAppsFinanceRowsDoNot) {
    QueryFixture fx;
    // Active subscriptions, no event yet; finance rows of another app only.
    fx.sql(R"SQL(
INSERT INTO subscriber_snapshots(app_id, snapshot_date, subscription_name, active_count) VALUES
  ('app','2024-03-14','Pro Monthly',20),('app','2024-03-14','Pro Yearly',5);
INSERT INTO subscription_summary(app_id, summary_date, subscription_name, territory, active_count) VALUES
  ('app','2024-03-14','Pro Monthly','US',20);
INSERT INTO finance_events(vendor_number, fiscal_year, fiscal_period, region_code, apple_identifier)
  VALUES ('v','2024','05','US','other');
)SQL");
    const auto result = DataCatalog::run(fx.warehouse(), "app");
    const auto* subscriptions = result.dataset("subscriptions");
    ASSERT_NE(subscriptions, nullptr);
    EXPECT_TRUE(subscriptions->available);
    EXPECT_EQ(subscriptions->rowCount, 3);
    EXPECT_EQ(subscriptions->pendingNote, std::nullopt);
    const auto* finance = result.dataset("finance_reports");
    EXPECT_FALSE(finance->available);
    // The row carries the Apple identifier of another app, so it is left out; a row with no
    // identifier does count, as DatasetsFollowTheirSources shows.
    EXPECT_EQ(finance->rowCount, 0);
}

TEST(DataCatalogQueryTest, AnalyticsInErrorKeepsTheFixedNote) {
    QueryFixture fx;
    fx.sql("INSERT INTO sync_state(app_id, source, status, last_error) VALUES ('app','analytics','error','Forbidden');");
    const auto result = DataCatalog::run(fx.warehouse(), "app");
    const auto* analytics = result.dataset("analytics");
    ASSERT_NE(analytics, nullptr);
    EXPECT_EQ(analytics->status, "error");
    // The three escaped bytes are the UTF-8 form of an em dash. The space after them also ends the
    // last escape, which would otherwise take in a following hex digit. This note differs from the
    // one analytics shows while waiting.
    EXPECT_EQ(analytics->pendingNote->rfind("Waiting on Apple \xE2\x80\x94 first ONGOING", 0), 0u) << *analytics->pendingNote;
}

TEST(DataCatalogQueryTest, MissingSourceReadsAsNeverSynced) {
    // No source is listed in this status, yet six entries must come out. Analytics reads
    // never_synced here too, unlike in a run on an empty warehouse, where it reads
    // waiting_on_apple.
    SyncStatusResult status;
    status.appId = "app";
    const auto result = DataCatalog::fromSyncStatus(status);
    ASSERT_EQ(result.datasets.size(), 6u);
    for (const auto& d : result.datasets) {
        EXPECT_EQ(d.status, "never_synced") << d.id;
        EXPECT_FALSE(d.available);
        EXPECT_TRUE(d.pendingNote.has_value());
    }
}

}  // namespace
}  // namespace qelt
