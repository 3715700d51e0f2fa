/*
 * Checks the per-app sync report that SyncStatusQuery::run builds from a warehouse. The tests with
 * data seed a fresh QueryFixture through raw SQL, then run the query and compare either the
 * complete JSON text or single fields of the returned sources. Two tests pin the JSON form, for an
 * empty warehouse and for a mixed one. The others cover the analytics source, whose reported
 * status, error and guidance depend on whether it has rows, and a warehouse closed before the
 * query.
 */
#include "queries/SyncStatusQuery.h"

#include <gtest/gtest.h>

#include <string>

#include "support/QueryFixture.h"

namespace qelt {
namespace {

using nlohmann::json;

// The guidance tests compare against this copy, but the two JSON snapshots spell the text out, so
// a change of wording has to be made there as well.
const std::string kGuidance(SyncStatusQuery::kWaitingGuidance);

TEST(SyncStatusQueryTest, WaitingGuidanceIsTheExactText) {
    // size() counts bytes: the text has 276 characters, and its two dashes take three bytes each
    // in UTF-8, which gives 280.
    EXPECT_EQ(kGuidance.size(), 280u);
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the 48 would become part of \x93.
    EXPECT_NE(kGuidance.find("24\xE2\x80\x93" "48 hours"), std::string::npos);
    EXPECT_NE(kGuidance.find("Retry later \xE2\x80\x94 no credential"), std::string::npos);
}

TEST(SyncStatusQueryTest, EmptyWarehouse) {
    QueryFixture fx;
    const auto result = SyncStatusQuery::run(fx.warehouse(), "123");
    // With nothing stored, all six sources are still listed with a zero count. Analytics alone
    // starts as waiting_on_apple with guidance, the others as never_synced. Fields without a value
    // are left out, not written as null.
    const char* expected = R"JSON({
  "app_id" : "123",
  "sources" : {
    "analytics" : {
      "row_count" : 0,
      "status" : "waiting_on_apple",
      "user_guidance" : "Waiting on Apple. Report requests are created, but downloadable analytics segments are not ready yet. First ONGOING delivery usually takes 24–48 hours (sometimes a few days for new apps). Retry later — no credential or role change is required unless status is error\/forbidden."
    },
    "finance_reports" : {
      "row_count" : 0,
      "status" : "never_synced"
    },
    "iap_catalog" : {
      "row_count" : 0,
      "status" : "never_synced"
    },
    "reviews" : {
      "row_count" : 0,
      "status" : "never_synced"
    },
    "sales_reports" : {
      "row_count" : 0,
      "status" : "never_synced"
    },
    "subscription_events" : {
      "row_count" : 0,
      "status" : "never_synced"
    }
  }
})JSON";
    // Compares the whole text, so key order, indentation, the space before each colon and the
    // escaped slash are all part of what is checked.
    EXPECT_EQ(QueryHelpers::jsonString(result), expected);
}

TEST(SyncStatusQueryTest, StoredStateCountsAndCoverage) {
    QueryFixture fx;
    // The rows are chosen to tell sources of data apart. Sales coverage runs from 2024-02-01 to
    // 2024-03-10, which comes from report_days and not from the single sales metric of 2024-03-01.
    // Days marked ok or empty extend coverage, while gone (2024-01-04) and pending (2024-04) do
    // not. The finance period 2023-10 is shown as FY2023 P10.
    fx.sql(R"SQL(
INSERT INTO sync_state(app_id, source, last_synced_at, last_cursor, status, last_error) VALUES
  ('app','reviews','2024-03-15T06:00:00Z','cursor-1','ok',NULL),
  ('app','sales_reports','2024-03-15T06:01:00Z',NULL,'error','Forbidden (403)'),
  ('app','subscription_events',NULL,NULL,NULL,'half written'),
  ('app','finance_reports','2024-03-14T00:00:00Z','2024-03','syncing',NULL),
  ('other','iap_catalog','2024-03-15T06:00:00Z',NULL,'ok',NULL);
INSERT INTO reviews(review_id, app_id, rating) VALUES ('r1','app',5),('r2','app',1),('r3','other',3);
INSERT INTO sales_metrics(app_id, report_date, territory, units) VALUES ('app','2024-03-01','US',1);
INSERT INTO subscription_events(app_id, event_date, subscription_apple_id, event_type, territory, quantity)
  VALUES ('app','2024-03-01','sub1','Subscribe','US',2),('app','2024-03-02','sub1','Cancel','US',1);
INSERT INTO iap_products(iap_id, app_id) VALUES ('i1','app'),('i2','app'),('i3','app');
INSERT INTO finance_events(vendor_number, fiscal_year, fiscal_period, region_code, apple_identifier,
  vendor_identifier, country, product_type_id) VALUES
  ('v1','2024','01','US','','','US','1'),('v2','2024','01','EU','','','DE','1');
INSERT INTO report_days(source, report_type, report_date, status) VALUES
  ('sales','SALES','2024-02-01','ok'),('sales','SALES','2024-03-10','empty'),
  ('subscriptions','SUBSCRIPTION_EVENT','2024-01-05','ok'),
  ('subscriptions','SUBSCRIPTION_EVENT','2024-01-04','gone'),
  ('finance','FINANCIAL','2023-10','ok'),('finance','FINANCIAL','2024-03','empty'),
  ('finance','FINANCIAL','2024-04','pending');
)SQL");
    const auto result = SyncStatusQuery::run(fx.warehouse(), "app");
    // Subscription events count rows (2), not the sum of their quantities (3). A NULL status reads
    // as never_synced yet keeps its last error. The catalog has three products but stays
    // never_synced, as its only stored state belongs to the other app.
    const char* expected = R"JSON({
  "app_id" : "app",
  "sources" : {
    "analytics" : {
      "row_count" : 0,
      "status" : "waiting_on_apple",
      "user_guidance" : "Waiting on Apple. Report requests are created, but downloadable analytics segments are not ready yet. First ONGOING delivery usually takes 24–48 hours (sometimes a few days for new apps). Retry later — no credential or role change is required unless status is error\/forbidden."
    },
    "finance_reports" : {
      "coverage_from" : "FY2023 P10",
      "coverage_to" : "FY2024 P03",
      "last_cursor" : "2024-03",
      "last_synced_at" : "2024-03-14T00:00:00Z",
      "row_count" : 2,
      "status" : "syncing"
    },
    "iap_catalog" : {
      "row_count" : 3,
      "status" : "never_synced"
    },
    "reviews" : {
      "last_cursor" : "cursor-1",
      "last_synced_at" : "2024-03-15T06:00:00Z",
      "row_count" : 2,
      "status" : "ok"
    },
    "sales_reports" : {
      "coverage_from" : "2024-02-01",
      "coverage_to" : "2024-03-10",
      "last_error" : "Forbidden (403)",
      "last_synced_at" : "2024-03-15T06:01:00Z",
      "row_count" : 1,
      "status" : "error"
    },
    "subscription_events" : {
      "coverage_from" : "2024-01-05",
      "coverage_to" : "2024-01-05",
      "last_error" : "half written",
      "row_count" : 2,
      "status" : "never_synced"
    }
  }
})JSON";
    EXPECT_EQ(QueryHelpers::jsonString(result), expected);
    // Finance rows belong to vendors, not apps: every app sees them all.
    const auto other = SyncStatusQuery::run(fx.warehouse(), "other");
    EXPECT_EQ(other.sources.at("finance_reports").rowCount, 2);
    EXPECT_EQ(other.sources.at("reviews").rowCount, 1);
    // This app has a stored state but no products: the status comes from sync_state, not from the
    // row count.
    EXPECT_EQ(other.sources.at("iap_catalog").status, "ok");
}

// Covers analytics without any metric rows. A stored ok, idle or NULL is reported as
// waiting_on_apple and its error is withheld, while error and syncing pass through. Guidance is
// expected in every case.
TEST(SyncStatusQueryTest, AnalyticsRule) {
    struct Case {
        const char* status;     // stored status, nullptr for NULL
        const char* lastError;  // stored last error, nullptr for NULL
        const char* reportedStatus;
        std::optional<std::string> reportedError;
        std::string guidance;
    };
    // Kept in a named string because the table holds a bare pointer into it, which must stay valid
    // through the loop.
    const std::string mentions24 = "Apple needs 24-48 hours to prepare segments";
    // In the third and fourth cases the stored error itself becomes the guidance; the idle and
    // NULL cases have errors that are dropped for the standard text. A stored error status wins
    // over its wording: "Forbidden: waiting" is still reported as an error.
    const Case cases[] = {
        {"ok", nullptr, "waiting_on_apple", std::nullopt, kGuidance},
        {"idle", "Schema upgraded: re-sync analytics for Unique Counts + full engagement dims.", "waiting_on_apple",
         std::nullopt, kGuidance},
        {"ok", mentions24.c_str(), "waiting_on_apple", std::nullopt, mentions24},
        {"waiting_on_apple", "Still WAITING for Apple", "waiting_on_apple", std::nullopt, "Still WAITING for Apple"},
        {nullptr, "no segments", "waiting_on_apple", std::nullopt, kGuidance},
        {"error", "Forbidden: waiting", "error", std::string("Forbidden: waiting"), kGuidance},
        {"syncing", nullptr, "syncing", std::nullopt, kGuidance},
    };
    QueryFixture fx;
    for (const auto& c : cases) {
        // Turns a null pointer into SQL NULL. The text is not escaped, so a case with an
        // apostrophe must double it.
        const auto quoted = [](const char* s) { return s ? "'" + std::string(s) + "'" : std::string("NULL"); };
        // REPLACE overwrites the previous case's row, which lets one fixture serve the whole
        // table.
        fx.sql("INSERT OR REPLACE INTO sync_state(app_id, source, status, last_error) VALUES ('app','analytics'," +
               quoted(c.status) + "," + quoted(c.lastError) + ");");
        const auto source = SyncStatusQuery::run(fx.warehouse(), "app").sources.at("analytics");
        const std::string label = std::string(c.status ? c.status : "NULL") + " / " + (c.lastError ? c.lastError : "NULL");
        EXPECT_EQ(source.status, c.reportedStatus) << label;
        EXPECT_EQ(source.lastError, c.reportedError) << label;
        EXPECT_EQ(source.userGuidance, c.guidance) << label;
    }
}

// A single metric row switches the waiting rule off: status and error come back as stored, without
// guidance, even though the error speaks of waiting and 24h.
TEST(SyncStatusQueryTest, AnalyticsWithRowsIsReportedAsStored) {
    QueryFixture fx;
    fx.sql("INSERT INTO sync_state(app_id, source, status, last_error) VALUES ('app','analytics','ok','waiting 24h');"
           "INSERT INTO analytics_metrics(app_id, metric_date, metric_name, value) "
           "VALUES ('app','2024-03-01','impressions',5);");
    const auto source = SyncStatusQuery::run(fx.warehouse(), "app").sources.at("analytics");
    EXPECT_EQ(source.status, "ok");
    EXPECT_EQ(source.lastError, "waiting 24h");
    EXPECT_EQ(source.userGuidance, std::nullopt);
    EXPECT_EQ(source.rowCount, 1);
}

TEST(SyncStatusQueryTest, ClosedWarehouseThrows) {
    QueryFixture fx;
    fx.warehouse().close();
    // A closed warehouse must raise an error, so that it cannot be mistaken for an empty one with
    // zero counts.
    EXPECT_THROW((void)SyncStatusQuery::run(fx.warehouse(), "app"), QeltError);
}

}  // namespace
}  // namespace qelt
