// The source-data upserts (what each keeps and replaces on its key), the batch
// forms, the in-app purchase catalogue replacement and the row counts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "WarehouseTestUtil.h"
#include "support/TempWarehouse.h"

namespace qelt {
namespace {

using testing::Row;
using testing::row;
using testing::rowsOf;
using Rows = std::vector<Row>;
using std::nullopt;

// With a fixed start, stored fetch times are predictable: rows written after a 60-second advance
// read back as 05:07:07Z, so an expected cell also shows which of two writes set it.
constexpr std::chrono::sys_seconds kT0{std::chrono::seconds{1772600767}};  // 2026-03-04T05:06:07Z

// One warehouse per test, on a clock that moves only when the test moves it. The member order
// matters, since members are built in declaration order: tw takes clock in its constructor, and w
// is bound to what tw hands out, so w must not be used after the fixture is gone.
struct Fixture {
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(kT0);
    TempWarehouse tw{clock};
    Warehouse& w = tw.warehouse();
};

// Each case writes a first row, moves the clock a minute, writes a second
// row with the same key, and shows the table afterwards.
struct UpsertCase {
    // Printed when the comparison fails. All cases run inside one TEST, so this text is what tells
    // them apart.
    const char* what;
    std::function<void(Warehouse&)> first;
    std::function<void(Warehouse&)> second;
    // Read after both writes. Its column order has to match the cells of expected; with SELECT *
    // that is the table's own order, so a new column in such a table changes the expected row too.
    std::string select;
    // Cells are compared as SQLite's text form: an integer 2 is "2", a real 8 is "8.0", and
    // nullptr stands for NULL, which differs from "".
    Rows expected;
};

// The two writes of a case share their key and differ elsewhere, so one expected row proves that
// the second write met the first, and each cell tells which write it came from. In the review case
// "app" and 05:06:07Z come from the first write, "2" and "Worse" from the second.
TEST(WarehouseSourceData, EachUpsertKeepsAndReplacesItsColumns) {
    const std::vector<UpsertCase> cases = {
        {"review: app and first sync time kept, rating replaced, absent title stored as NULL",
         [](Warehouse& w) { w.upsertReview("r1", "app", 5, "Great", "Body", "USA", "nick", "2026-01-01T10:00:00-07:00"); },
         [](Warehouse& w) { w.upsertReview("r1", "other", 2, nullopt, "Worse", "GBR", nullopt, "2026-01-02T00:00:00Z"); },
         "SELECT * FROM reviews",
         {row({"r1", "app", "2", nullptr, "Worse", "GBR", nullptr, "2026-01-02T00:00:00Z", "2026-03-04T05:06:07Z"})}},
        {"review summary: text, date and fetch time replaced",
         [](Warehouse& w) { w.upsertReviewSummary("app", "IOS", "", "Users like it", "2026-01-01"); },
         [](Warehouse& w) { w.upsertReviewSummary("app", "IOS", "", nullopt, nullopt); },
         "SELECT * FROM review_summaries",
         {row({"app", "IOS", "", nullptr, nullptr, "2026-03-04T05:07:07Z"})}},
        {"subscription event: new name and quantity replace, never add up",
         [](Warehouse& w) { w.upsertSubscriptionEvent("app", "2026-01-01", "Pro", "123", "Subscribe", "US", 4, 9.5, "USD"); },
         [](Warehouse& w) { w.upsertSubscriptionEvent("app", "2026-01-01", "Pro Yearly", "123", "Subscribe", "US", 3, 1.25, nullopt); },
         "SELECT app_id, event_date, subscription_name, subscription_apple_id, event_type, territory, quantity, "
         "proceeds, currency FROM subscription_events",
         {row({"app", "2026-01-01", "Pro Yearly", "123", "Subscribe", "US", "3", "1.25", nullptr})}},
        {"subscriber snapshot: active count replaced",
         [](Warehouse& w) { w.upsertSubscriberSnapshot("app", "2026-01-01", "Pro", 10); },
         [](Warehouse& w) { w.upsertSubscriberSnapshot("app", "2026-01-01", "Pro", 7); },
         "SELECT * FROM subscriber_snapshots",
         {row({"app", "2026-01-01", "Pro", "7"})}},
        {"subscription summary: count, prices and currency replaced",
         [](Warehouse& w) { w.upsertSubscriptionSummary("app", "2026-01-01", "Pro", "US", 10, 4.99, 3.49, "USD"); },
         [](Warehouse& w) { w.upsertSubscriptionSummary("app", "2026-01-01", "Pro", "US", 12, nullopt, 3.5, nullopt); },
         "SELECT * FROM subscription_summary",
         {row({"app", "2026-01-01", "Pro", "US", "12", nullptr, "3.5", nullptr})}},
        {"analytics: only the value of the ten-column key is replaced; another dimension is another row",
         [](Warehouse& w) { w.upsertAnalyticsMetric("app", "2026-01-01", "DAILY", "units", "US", "", "iPhone", "", "", "", 3); },
         [](Warehouse& w) {
             // Same ten key columns as the first write, so 3 becomes 8 and reads back as 8.0;
             // adding up would give 11.0.
             w.upsertAnalyticsMetric("app", "2026-01-01", "DAILY", "units", "US", "", "iPhone", "", "", "", 8);
             // Only the platform version differs, "17.2" against "", which is enough for a second
             // row. The query sorts by that column, so the row with '' comes first.
             w.upsertAnalyticsMetric("app", "2026-01-01", "DAILY", "units", "US", "", "iPhone", "", "", "17.2", 1);
         },
         "SELECT * FROM analytics_metrics ORDER BY platform_version",
         {row({"app", "2026-01-01", "DAILY", "units", "US", "", "iPhone", "", "", "", "8.0"}),
          row({"app", "2026-01-01", "DAILY", "units", "US", "", "iPhone", "", "", "17.2", "1.0"})}},
        {"sales: units and the optional columns replaced, absent ones stored as NULL",
         [](Warehouse& w) { w.upsertSalesMetric("app", "2026-01-01", "SKU", "1F", "US", 5, 9.95, 6.95, "USD", "123", "App"); },
         [](Warehouse& w) { w.upsertSalesMetric("app", "2026-01-01", "SKU", "1F", "US", 2, nullopt, 1.4, "USD", "123", nullopt); },
         "SELECT * FROM sales_metrics",
         {row({"app", "2026-01-01", "SKU", "1F", "US", "2", nullptr, "1.4", "USD", "123", nullptr, nullptr})}},
        {"finance: absent identifiers stored as '' so the rows meet; absent values stored as NULL",
         [](Warehouse& w) {
             // Neither write names an identifier. SQLite treats NULLs in a unique key as different
             // from each other, so with NULL stored here the second write would add a row instead
             // of replacing this one.
             w.upsertFinanceEvent("V1", "2026", "03", "US", "12/01/2025", "12/31/2025", nullopt, nullopt, 4, 2.8, "USD",
                                  "1F", "US", "App");
         },
         [](Warehouse& w) {
             // Start date, quantity and currency are now absent and must become NULL rather than
             // keep 12/01/2025, 4 and USD. The end date comes back exactly as passed in, without
             // conversion to another date format.
             w.upsertFinanceEvent("V1", "2026", "03", "US", nullopt, "01/03/2026", nullopt, nullopt, nullopt, 5.5, nullopt,
                                  "1F", "US", "App 2");
         },
         "SELECT vendor_number, fiscal_year, fiscal_period, region_code, start_date, end_date, apple_identifier, "
         "vendor_identifier, quantity, partner_share, currency, product_type_id, country, app_name FROM finance_events",
         {row({"V1", "2026", "03", "US", nullptr, "01/03/2026", "", "", nullptr, "5.5", nullptr, "1F", "US", "App 2"})}},
        {"finance: absent product type and country also meet as ''",
         [](Warehouse& w) {
             // The reverse of the case above: the identifiers are given, while product type and
             // country are absent.
             w.upsertFinanceEvent("V1", "2026", "03", "EU", nullopt, nullopt, "A", "B", 1, 1.0, "EUR", nullopt, nullopt, nullopt);
         },
         [](Warehouse& w) {
             // A single row with quantity 2 is expected. Two rows would mean that the absent
             // columns kept the writes apart, and a 3 would mean that the quantities were added.
             w.upsertFinanceEvent("V1", "2026", "03", "EU", nullopt, nullopt, "A", "B", 2, 2.0, "EUR", nullopt, nullopt, nullopt);
         },
         "SELECT apple_identifier, vendor_identifier, product_type_id, country, quantity FROM finance_events",
         {row({"A", "B", "", "", "2"})}},
    };
    Fixture f;  // one file for all cases (opening is the slow part): tables emptied in between
    for (const UpsertCase& c : cases) {
        // Two cases write to finance_events, so without this the V1 row would turn up in the
        // result of the EU case. A table used by a new case belongs in this list as well.
        f.w.write([](Db& db) {
            db.exec("DELETE FROM reviews; DELETE FROM review_summaries; DELETE FROM subscription_events;"
                    "DELETE FROM subscriber_snapshots; DELETE FROM subscription_summary; DELETE FROM analytics_metrics;"
                    "DELETE FROM sales_metrics; DELETE FROM finance_events;");
        });
        // Undoes the advance of the previous case. Without it the second case would store
        // 05:08:07Z where 05:07:07Z is expected.
        f.clock->set(kT0);
        c.first(f.w);
        // The gap makes the two sync times distinguishable: a review keeps the time of its first
        // write, a review summary takes that of its second.
        f.clock->advance(std::chrono::seconds(60));
        c.second(f.w);
        // EXPECT and not ASSERT, so one failing case doesn't hide the results of those after it.
        EXPECT_EQ(rowsOf(f.w, c.select), c.expected) << c.what;
    }
}

// Looks reviews up by id before and after a write, then shows that each part of a sales key is
// enough to keep two rows apart.
TEST(WarehouseSourceData, ReviewExistsAndDistinctKeysAreDistinctRows) {
    Fixture f;
    EXPECT_FALSE(f.w.reviewExists("r1"));
    // Every optional field is absent: a review exists by its id, whatever else is known about it.
    f.w.upsertReview("r1", "app", 4, nullopt, nullopt, nullopt, nullopt, nullopt);
    EXPECT_TRUE(f.w.reviewExists("r1"));
    EXPECT_FALSE(f.w.reviewExists("r2"));
    // Sales rows differing in one key column each.
    f.w.upsertSalesMetric("app", "2026-01-01", "SKU", "1F", "US", 1, nullopt, nullopt, nullopt, nullopt, nullopt);
    // From here each call changes one thing against the first row: territory, product type, SKU,
    // date and app in turn. An empty SKU counts as a key value of its own.
    f.w.upsertSalesMetric("app", "2026-01-01", "SKU", "1F", "CA", 1, nullopt, nullopt, nullopt, nullopt, nullopt);
    f.w.upsertSalesMetric("app", "2026-01-01", "SKU", "IA1", "US", 1, nullopt, nullopt, nullopt, nullopt, nullopt);
    f.w.upsertSalesMetric("app", "2026-01-01", "", "1F", "US", 1, nullopt, nullopt, nullopt, nullopt, nullopt);
    f.w.upsertSalesMetric("app", "2026-01-02", "SKU", "1F", "US", 1, nullopt, nullopt, nullopt, nullopt, nullopt);
    f.w.upsertSalesMetric("app2", "2026-01-01", "SKU", "1F", "US", 1, nullopt, nullopt, nullopt, nullopt, nullopt);
    // The first row plus four variants make 5. The last variant belongs to app2 and is counted
    // there alone.
    EXPECT_EQ(f.w.salesMetricCount("app"), 5);
    EXPECT_EQ(f.w.salesMetricCount("app2"), 1);
}

// Sends the same rows through the batch calls into one warehouse and one at a time into another,
// then compares whole tables. Neither clock is moved, so stored times agree too and any difference
// comes from the write path.
TEST(WarehouseSourceData, BatchFormsMatchTheSingleRowForms) {
    Fixture batch;
    Fixture single;
    const std::vector<SalesMetricRow> sales = {
        {"app", "2026-01-01", "SKU", "1F", "US", 5, 9.95, 6.95, "USD", "1", "App"},
        {"app", "2026-01-01", "SKU", "1F", "CA", 1, nullopt, nullopt, nullopt, nullopt, nullopt},
        {"app", "2026-01-01", "SKU", "1F", "US", 2, 1.0, 0.7, "EUR", "1", nullopt},  // same key: the later row wins
    };
    // Both rows lack identifiers and share all their key values, so quantity 1 must give way to 3.
    // A batch has to resolve clashes among its own rows, not just against rows already stored.
    const std::vector<FinanceEventRow> finance = {
        {"V", "2026", "01", "US", nullopt, nullopt, nullopt, nullopt, 1, 1.0, "USD", "1F", "US", "A"},
        {"V", "2026", "01", "US", nullopt, nullopt, nullopt, nullopt, 3, 2.0, "USD", "1F", "US", "A"},
    };
    // The second row has no title, so "t" must end up as NULL in both forms.
    const std::vector<ReviewRow> reviews = {{"r1", "app", 5, "t", "b", "US", "n", "2026-01-01"},
                                            {"r1", "app", 3, nullopt, "b2", "US", "n", "2026-01-01"}};
    // The first two rows share a key and leave the value 4; the third has another name and no
    // territory, and stays separate.
    const std::vector<AnalyticsMetricRow> analytics = {
        {"app", "2026-01-01", "DAILY", "units", "US", "", "", "", "", "", 1},
        {"app", "2026-01-01", "DAILY", "units", "US", "", "", "", "", "", 4},
        {"app", "2026-01-01", "DAILY", "impressions", "", "", "", "", "", "", 10}};
    const std::vector<SubscriptionEventRow> events = {{"app", "2026-01-01", "Pro", "1", "Renew", "US", 2, 3.0, "USD"}};
    const std::vector<SubscriberSnapshotRow> snapshots = {{"app", "2026-01-01", "Pro", 9}, {"app", "2026-01-01", "Pro", 8}};
    const std::vector<SubscriptionSummaryRow> summaries = {{"app", "2026-01-01", "Pro", "US", 3, 4.99, 3.49, "USD"}};
    const std::vector<ReviewSummaryRow> reviewSummaries = {{"app", "IOS", "", "text", "2026-01-01"}};

    batch.w.upsertSalesMetrics(sales);
    batch.w.upsertFinanceEvents(finance);
    batch.w.upsertReviews(reviews);
    batch.w.upsertAnalyticsMetrics(analytics);
    batch.w.upsertSubscriptionEvents(events);
    batch.w.upsertSubscriberSnapshots(snapshots);
    batch.w.upsertSubscriptionSummaries(summaries);
    batch.w.upsertReviewSummaries(reviewSummaries);
    // Comes after the filled batch on purpose: if an empty batch cleared the table, the comparison
    // below would notice.
    batch.w.upsertSalesMetrics({});  // nothing to do

    // Follows the order of the vector, because with duplicate keys the last write decides the
    // result.
    for (const auto& r : sales) {
        single.w.upsertSalesMetric(r.appId, r.reportDate, r.sku, r.productType, r.territory, r.units, r.customerPrice,
                                   r.developerProceeds, r.currency, r.appleIdentifier, r.title);
    }
    for (const auto& r : finance) {
        single.w.upsertFinanceEvent(r.vendorNumber, r.fiscalYear, r.fiscalPeriod, r.regionCode, r.startDate, r.endDate,
                                    r.appleIdentifier, r.vendorIdentifier, r.quantity, r.partnerShare, r.currency,
                                    r.productTypeId, r.country, r.appName);
    }
    for (const auto& r : reviews) {
        single.w.upsertReview(r.id, r.appId, r.rating, r.title, r.body, r.territory, r.nickname, r.createdDate);
    }
    for (const auto& r : analytics) {
        single.w.upsertAnalyticsMetric(r.appId, r.date, r.granularity, r.name, r.territory, r.sourceType, r.device,
                                       r.pageType, r.engagementType, r.platformVersion, r.value);
    }
    for (const auto& r : events) {
        single.w.upsertSubscriptionEvent(r.appId, r.eventDate, r.subscriptionName, r.subscriptionAppleId, r.eventType,
                                         r.territory, r.quantity, r.proceeds, r.currency);
    }
    for (const auto& r : snapshots) single.w.upsertSubscriberSnapshot(r.appId, r.date, r.name, r.activeCount);
    for (const auto& r : summaries) {
        single.w.upsertSubscriptionSummary(r.appId, r.date, r.name, r.territory, r.activeCount, r.customerPrice,
                                           r.proceeds, r.currency);
    }
    for (const auto& r : reviewSummaries) {
        single.w.upsertReviewSummary(r.appId, r.platform, r.territory, r.text, r.appleCreated);
    }

    for (const char* table : {"sales_metrics", "finance_events", "reviews", "analytics_metrics", "subscription_events",
                              "subscriber_snapshots", "subscription_summary", "review_summaries"}) {
        // Sorting by position lets one query text serve tables with different column names. Four
        // is the limit, as subscriber_snapshots has just four columns and SQLite rejects a
        // position beyond the last one.
        const std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY 1, 2, 3, 4";
        EXPECT_EQ(rowsOf(batch.w, sql), rowsOf(single.w, sql)) << table;
        // Two empty tables would also compare equal, so this makes sure that there was something
        // to compare.
        EXPECT_FALSE(rowsOf(batch.w, sql).empty()) << table;
    }
    // Equality alone can't show that both forms are right. The US row must hold the third input
    // row, 2 units in EUR, and neither the first one's 5 in USD nor the sum of 7.
    EXPECT_EQ(rowsOf(batch.w, "SELECT units, currency FROM sales_metrics WHERE territory = 'US'"),
              (Rows{row({"2", "EUR"})}));
}

// A failing row fails the whole batch: nothing of it is stored.
TEST(WarehouseSourceData, AFailingWriteStoresNothing) {
    Fixture f;
    // Stored before the batch, so the test can also see whether a failed batch damages older data.
    f.w.upsertSalesMetric("app", "2026-01-01", "KEEP", "1F", "US", 1, nullopt, nullopt, nullopt, nullopt, nullopt);
    f.w.write([](Db& db) {
        // A temp trigger lives in the connection that creates it and not in the database file.
        // RAISE(ABORT) makes the insert fail as a constraint error with 'refused' as its message,
        // which the catch below checks.
        db.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON sales_metrics WHEN NEW.sku = 'BAD' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    std::vector<SalesMetricRow> rows;
    // Fifty good rows come ahead of the refused one, so a batch written in order has much to undo.
    // The members after units are left to their defaults.
    for (int i = 0; i < 50; ++i) rows.push_back({"app", "2026-01-02", "S" + std::to_string(i), "1F", "US", i});
    // Has the key of the row stored earlier, so the rollback must undo an update as well as
    // inserts: units have to be 1 again, not 99.
    rows.push_back({"app", "2026-01-01", "KEEP", "1F", "US", 99});
    rows.push_back({"app", "2026-01-02", "BAD", "1F", "US", 1});
    try {
        f.w.upsertSalesMetrics(rows);
        // Reached only if the call didn't throw.
        FAIL();
    } catch (const SqliteError& e) {
        // A trigger's abort has the extended code 1811 (SQLITE_CONSTRAINT_TRIGGER); 1811 & 0xff is
        // 19, the primary SQLITE_CONSTRAINT expected here.
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
        EXPECT_EQ(e.description(), "refused");
    }
    EXPECT_EQ(rowsOf(f.w, "SELECT sku, units FROM sales_metrics"), (Rows{row({"KEEP", "1"})}));
    // The single-row form reports the same refusal, and the count after it shows that the
    // warehouse still answers once a write has failed.
    EXPECT_THROW(
        f.w.upsertSalesMetric("app", "2026-01-03", "BAD", "1F", "US", 1, nullopt, nullopt, nullopt, nullopt, nullopt),
        SqliteError);
    EXPECT_EQ(f.w.salesMetricCount("app"), 1);
}

// A reviews page and the cursor saying what is owed after it land together
// or not at all; the rest of the source's state is the run's to write.
TEST(WarehouseSourceData, AReviewPageAndItsCursorAreOneWrite) {
    Fixture f;
    // Gives the source a state row whose sync time and status the page write must leave alone;
    // only the cursor "incremental" is to change.
    f.w.setSyncState("app", DataSourceKind::reviews, "2026-03-01T00:00:00Z", "incremental", "syncing", nullopt);
    const auto review = [](const std::string& id) {
        return ReviewRow{id, "app", 5, "t", "b", "USA", "n", "2026-03-01"};
    };
    f.w.upsertReviewsWithCursor({review("r1"), review("r2")}, "app", "resume https://x/2 until r0");
    // Filtering by source is enough here, since "app" is the only one with a state row so far.
    EXPECT_EQ(rowsOf(f.w, "SELECT last_synced_at, last_cursor, status FROM sync_state WHERE source = 'reviews'"),
              (Rows{row({"2026-03-01T00:00:00Z", "resume https://x/2 until r0", "syncing"})}));
    EXPECT_EQ(f.w.reviewCount("app"), 2);

    f.w.write([](Db& db) {
        db.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON reviews WHEN NEW.review_id = 'BAD' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    // r3 is valid and comes before the refused row, so it would remain if the page weren't one
    // transaction. The checks below want both undone: no r3, and the cursor still at /2 instead of
    // /4.
    EXPECT_THROW(f.w.upsertReviewsWithCursor({review("r3"), review("BAD")}, "app", "resume https://x/4 until r0"),
                 SqliteError);
    EXPECT_FALSE(f.w.reviewExists("r3"));
    EXPECT_EQ(f.w.getSyncState("app", DataSourceKind::reviews)->lastCursor, "resume https://x/2 until r0");

    // No page rows: the cursor alone, on a source without a state row yet.
    f.w.upsertReviewsWithCursor({}, "other", "incremental");
    EXPECT_EQ(f.w.getSyncState("other", DataSourceKind::reviews)->lastCursor, "incremental");
}

// The newest review is chosen by the instant its date stands for, not by comparing the date texts,
// and within one app only. An app without reviews gives nullopt.
TEST(WarehouseSourceData, NewestReviewReadsTheDatesOffsets) {
    Fixture f;
    EXPECT_EQ(f.w.newestReviewId("app"), nullopt);
    // Takes the date as a C string so that nullptr can stand for a review without one.
    const auto review = [](const std::string& id, const std::string& app, const char* created) {
        return ReviewRow{id, app, 5, nullopt, nullopt, nullopt, nullopt, created ? std::optional<std::string>(created)
                                                                                 : std::nullopt};
    };
    // The undated review is listed first and must not win over dated ones. The app2 review is a
    // month later than the rest and must not leak into the answer for "app".
    f.w.upsertReviews({
        review("undated", "app", nullptr),
        review("utc", "app", "2026-03-01T08:30:00+00:00"),
        review("pacific", "app", "2026-03-01T01:00:00-08:00"),  // 09:00 UTC: the newest, though its text sorts lower
        review("other-app", "app2", "2026-04-01T00:00:00-07:00"),
    });
    EXPECT_EQ(f.w.newestReviewId("app"), "pacific");
    EXPECT_EQ(f.w.newestReviewId("app2"), "other-app");
    // Same time: the one stored first.
    f.w.upsertReviews({review("tie-a", "app3", "2026-03-01T10:00:00-07:00"),
                       review("tie-b", "app3", "2026-03-01T10:00:00-07:00")});
    EXPECT_EQ(f.w.newestReviewId("app3"), "tie-a");
}

// Builds a catalogue row whose texts derive from the id, so "p1" gives "Ref p1" and "com.app.p1"
// and expected rows can be written by hand. The subscription period stays unset and reads back as
// NULL unless a test fills it in.
IAPProductRow product(const std::string& id, std::vector<IAPLocalizationRow> locs = {}, bool family = false) {
    IAPProductRow p;
    p.iapId = id;
    p.referenceName = "Ref " + id;
    p.productId = "com.app." + id;
    p.iapType = "AUTO_RENEWABLE";
    p.state = "APPROVED";
    p.familySharable = family;
    p.localizations = std::move(locs);
    return p;
}

// Replacing works per app: afterwards the app has exactly the products and localizations of the
// last successful call. Here p1 is dropped, p2 stays with a new time, p3 is added, and the product
// of "other" is untouched throughout.
TEST(WarehouseSourceData, ReplaceIAPCatalog) {
    Fixture f;
    // Shows that replacing one app's catalogue spares another's, and later serves as the id that
    // "app" may not claim.
    f.w.replaceIAPCatalog("other", {product("o1", {{"en-US", "Other", nullopt}})});
    f.w.replaceIAPCatalog("app", {product("p1", {{"en-US", "One", "first"}, {"de-DE", "Eins", nullopt}}, true),
                                  product("p2", {{"en-US", "Two", nullopt}})});
    EXPECT_EQ(f.w.iapProductCount("app"), 2);

    // Tells rewritten rows from untouched ones: p2 existed before but gets 05:07:07Z, while o1
    // keeps 05:06:07Z.
    f.clock->advance(std::chrono::seconds(60));
    IAPProductRow p3 = product("p3", {{"fr-FR", "Trois", "a"}, {"fr-FR", "Trois bis", "b"}});
    p3.subscriptionPeriod = "ONE_MONTH";
    // p2 now comes without localizations, so its earlier "Two" has to go; the new list isn't
    // merged with the old one.
    f.w.replaceIAPCatalog("app", {product("p2"), p3});
    EXPECT_EQ(rowsOf(f.w, "SELECT * FROM iap_products ORDER BY iap_id"),
              (Rows{row({"o1", "other", "Ref o1", "com.app.o1", "AUTO_RENEWABLE", "APPROVED", nullptr, "0",
                         "2026-03-04T05:06:07Z"}),
                    row({"p2", "app", "Ref p2", "com.app.p2", "AUTO_RENEWABLE", "APPROVED", nullptr, "0",
                         "2026-03-04T05:07:07Z"}),
                    row({"p3", "app", "Ref p3", "com.app.p3", "AUTO_RENEWABLE", "APPROVED", "ONE_MONTH", "0",
                         "2026-03-04T05:07:07Z"})}));
    // p1's and p2's old localizations are gone; a locale listed twice keeps the later one; the other app's stay.
    EXPECT_EQ(rowsOf(f.w, "SELECT * FROM iap_localizations ORDER BY iap_id, locale"),
              (Rows{row({"o1", "en-US", "Other", nullptr}), row({"p3", "fr-FR", "Trois bis", "b"})}));

    // The state that a failed replacement must leave behind. Neither list below contains p2 or p3,
    // so any removal of them has to be undone as well.
    const auto before = rowsOf(f.w, "SELECT * FROM iap_products ORDER BY iap_id");
    const auto beforeLocs = rowsOf(f.w, "SELECT * FROM iap_localizations ORDER BY iap_id, locale");
    // A product id that belongs to another app, or one listed twice: fails, nothing changes.
    for (const auto& products : {std::vector<IAPProductRow>{product("p9"), product("o1")},
                                 std::vector<IAPProductRow>{product("p9"), product("p9")}}) {
        try {
            // In both lists a valid p9 precedes the clash, so a partial write would leave it
            // behind. Unlike a locale listed twice, a product listed twice is an error and the
            // later one doesn't win.
            f.w.replaceIAPCatalog("app", products);
            FAIL();
        } catch (const SqliteError& e) {
            EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
        }
        EXPECT_EQ(rowsOf(f.w, "SELECT * FROM iap_products ORDER BY iap_id"), before);
        EXPECT_EQ(rowsOf(f.w, "SELECT * FROM iap_localizations ORDER BY iap_id, locale"), beforeLocs);
    }

    // An empty list is a valid catalogue: it removes the app's products together with their
    // localizations.
    f.w.replaceIAPCatalog("app", {});
    EXPECT_EQ(f.w.iapProductCount("app"), 0);
    EXPECT_EQ(f.w.iapProductCount("other"), 1);
    EXPECT_EQ(rowsOf(f.w, "SELECT iap_id FROM iap_localizations"), (Rows{row({"o1"})}));
}

// Each count is taken on an empty warehouse and again after two apps have written alike rows,
// which shows that it counts rows and keeps to its app or vendor.
TEST(WarehouseSourceData, Counts) {
    Fixture f;
    struct Count {
        const char* what;
        std::function<std::int64_t(Warehouse&)> count;
    };
    // Kept as callables so the same list can run before and after the writes. Finance is asked by
    // vendor number, hence the fixed V1.
    const std::vector<Count> counts = {
        {"reviews", [](Warehouse& w) { return w.reviewCount("app"); }},
        {"subscription events", [](Warehouse& w) { return w.subscriptionEventCount("app"); }},
        {"analytics", [](Warehouse& w) { return w.analyticsMetricCount("app"); }},
        {"sales", [](Warehouse& w) { return w.salesMetricCount("app"); }},
        {"iap", [](Warehouse& w) { return w.iapProductCount("app"); }},
        {"finance", [](Warehouse& w) { return w.financeEventCount("app", std::string("V1")); }},
    };
    for (const auto& c : counts) EXPECT_EQ(c.count(f.w), 0) << c.what;
    EXPECT_EQ(f.w.financeEventCount("app", nullopt), 0);
    EXPECT_EQ(f.w.subscriptionRowCount("app"), 0);

    // Both apps get the same set of rows, so a count that ignored the app would give 2 instead of
    // 1.
    for (const char* app : {"app", "other"}) {
        // The app name goes into the id because the review id alone is the key: with a shared id
        // the second write would update the first app's review. The product ids below need the
        // same, or the second catalogue would be refused.
        f.w.upsertReview(std::string(app) + "r", app, 1, nullopt, nullopt, nullopt, nullopt, nullopt);
        f.w.upsertSubscriptionEvent(app, "2026-01-01", nullopt, "1", "Renew", "US", 1, 0, nullopt);
        f.w.upsertAnalyticsMetric(app, "2026-01-01", "DAILY", "units", "", "", "", "", "", "", 1);
        f.w.upsertSalesMetric(app, "2026-01-01", "", "", "US", 1, nullopt, nullopt, nullopt, nullopt, nullopt);
        f.w.replaceIAPCatalog(app, {product(std::string(app) + "p")});
    }
    // V1 appears twice with the same key, so it still counts as 1. The vendor's name also fills
    // the Apple identifier, so these rows name an app other than "app" and the count without a
    // vendor stays 0.
    for (const char* vendor : {"V1", "V1", "V2"}) {
        f.w.upsertFinanceEvent(vendor, "2026", "01", "US", nullopt, nullopt, std::string(vendor), nullopt, 1, 1.0,
                               nullopt, nullopt, nullopt, nullopt);
    }
    for (const auto& c : counts) EXPECT_EQ(c.count(f.w), 1) << c.what;
    EXPECT_EQ(f.w.financeEventCount("app", std::string("V2")), 1);
    // Without a vendor number: the app's own rows and those naming no app, not another app's.
    EXPECT_EQ(f.w.financeEventCount("app", nullopt), 0);
    // One row names "app", one names no app and one names "other"; the first two count, which
    // gives 2.
    for (const std::optional<std::string>& appleId :
         {std::optional<std::string>("app"), std::optional<std::string>(), std::optional<std::string>("other")}) {
        f.w.upsertFinanceEvent("V3", "2026", "01", "US", nullopt, nullopt, appleId, nullopt, 1, 1.0, nullopt, nullopt,
                               nullopt, nullopt);
    }
    EXPECT_EQ(f.w.financeEventCount("app", nullopt), 2);
    // Subscription rows in every table: events, daily summaries, snapshots.
    EXPECT_EQ(f.w.subscriptionRowCount("app"), 1);
    // One row in each of the other two tables turns 1 into 3. The 25 active subscribers don't
    // enter into it, because rows are counted and not their values.
    f.w.upsertSubscriberSnapshot("app", "2026-01-01", "Pro", 25);
    f.w.upsertSubscriptionSummary("app", "2026-01-01", "Pro", "US", 25, nullopt, nullopt, nullopt);
    EXPECT_EQ(f.w.subscriptionRowCount("app"), 3);
    // An unknown app is no error and simply has no rows.
    EXPECT_EQ(f.w.reviewCount("nobody"), 0);
}

}  // namespace
}  // namespace qelt
