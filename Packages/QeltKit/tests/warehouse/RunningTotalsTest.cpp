// The running totals against the rows they add up: after any write to
// reviews or subscription events, through the warehouse or by hand, the
// totals equal a count over the rows themselves, and a group with no row
// left has no total.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "WarehouseTestUtil.h"
#include "support/TempWarehouse.h"

namespace qelt {
namespace {

using testing::rowsOf;

// Ordered by the group's key, like the count below, because the results are compared row by row.
constexpr const char* kReviewTotals =
    "SELECT app_id, territory, review_count, rated_count, rating_total FROM review_totals "
    "ORDER BY app_id, territory";
// Reviews without a rating count in COUNT(*) but not in COUNT(rating). TOTAL gives 0.0 for a group
// with no rating at all, where SUM would give NULL.
constexpr const char* kReviewsCounted =
    "SELECT app_id, territory, COUNT(*), COUNT(rating), TOTAL(rating) FROM reviews "
    "GROUP BY app_id, territory ORDER BY app_id, territory";
// One row for each app, event type and territory; dates are added together within it.
constexpr const char* kSubscriptionTotals =
    "SELECT app_id, event_type, territory, event_rows, quantity_total FROM subscription_totals "
    "ORDER BY app_id, event_type, territory";
// SUM over nothing but NULL quantities is NULL, so COALESCE makes it 0. Unlike TOTAL, SUM keeps
// whole numbers whole, which is why the expected quantities read "6" and not "6.0".
constexpr const char* kEventsCounted =
    "SELECT app_id, event_type, territory, COUNT(*), COALESCE(SUM(quantity), 0) FROM subscription_events "
    "GROUP BY app_id, event_type, territory ORDER BY app_id, event_type, territory";

// One write and the text that names it when the comparison after it fails.
struct Step {
    const char* what;
    std::function<void()> write;
};

// Changes rows with plain SQL in place of the upsert methods, to show that the totals do not
// depend on those methods being used.
void sql(Warehouse& w, const std::string& text) {
    w.write([&](Db& db) { db.exec(text); });
}

// A write block that runs `text` and then fails: nothing of it stays.
void failedWrite(Warehouse& w, const std::string& text) {
    // The statement succeeds before the throw, so there is something to roll back, and the
    // exception must also reach the caller. A comparison of totals and count alone would pass if
    // both kept the row; the tests' final lists rule that out.
    EXPECT_THROW(w.write([&](Db& db) {
        db.exec(text);
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
}

// Runs the steps, comparing the totals with a count over the rows after each.
void expectTotalsFollow(Warehouse& w, const std::vector<Step>& steps, const char* totals, const char* counted) {
    // The steps run in order on one warehouse and are compared after each, so an error shows at
    // the step that causes it and is not hidden by a later one.
    for (const Step& step : steps) {
        step.write();
        EXPECT_EQ(rowsOf(w, totals), rowsOf(w, counted)) << step.what;
    }
}

TEST(RunningTotals, ReviewTotalsFollowEveryWriteToReviews) {
    TempWarehouse tw;
    Warehouse& w = tw.warehouse();
    // Each step builds on the rows left before it, so moving or dropping one changes the final
    // list below.
    const std::vector<Step> steps = {
        {"a page of reviews through the warehouse",
         [&] {
             w.upsertReviews({
                 ReviewRow{"r1", "app", 5, "t", "b", std::string("US"), std::nullopt, "2026-01-01T00:00:00Z"},
                 ReviewRow{"r2", "app", 1, "t", "b", std::string("US"), std::nullopt, "2026-01-02T00:00:00Z"},
                 ReviewRow{"r3", "app", 4, "t", "b", std::string("DE"), std::nullopt, "2026-01-03T00:00:00Z"},
                 ReviewRow{"r4", "app", 3, "t", "b", std::nullopt, std::nullopt, "2026-01-04T00:00:00Z"},
                 ReviewRow{"r5", "other", 2, "t", "b", std::string("US"), std::nullopt, "2026-01-05T00:00:00Z"},
             });
         }},
        {"the same page again, unchanged",
         [&] {
             // r1 and r4 come again with the same values, r4 without a territory, so a repeated
             // upsert is tried on that group as well.
             w.upsertReviews({
                 ReviewRow{"r1", "app", 5, "t", "b", std::string("US"), std::nullopt, "2026-01-01T00:00:00Z"},
                 ReviewRow{"r4", "app", 3, "t", "b", std::nullopt, std::nullopt, "2026-01-04T00:00:00Z"},
             });
         }},
        {"an edited review: new rating, new territory",
         [&] { w.upsertReview("r2", "app", 4, "t", "b", std::string("DE"), std::nullopt, "2026-01-02T00:00:00Z"); }},
        {"a review moving out of the no-territory group",
         [&] { w.upsertReview("r4", "app", 3, "t", "b", std::string("FR"), std::nullopt, "2026-01-04T00:00:00Z"); }},
        {"hand-written rows: no rating, a rating as text, no territory",
         [&] {
             // In the no-territory group, '4' adds 4 and 'x' adds 0 while both count as rated. h1
             // raises only the review count of US.
             sql(w, "INSERT INTO reviews (review_id, app_id, rating, territory) VALUES "
                    "('h1', 'app', NULL, 'US'), ('h2', 'app', '4', NULL), ('h3', 'app', 'x', NULL), "
                    "('h4', 'app', 2.5, 'US')");
         }},
        {"a rating cleared and a review moved to another app by hand",
         [&] {
             // Two updates in one write block: r1 stays in its group with no rating, while r3
             // leaves app/DE for other/DE.
             sql(w, "UPDATE reviews SET rating = NULL WHERE review_id = 'r1';"
                    "UPDATE reviews SET app_id = 'other' WHERE review_id = 'r3'");
         }},
        {"a title-only edit", [&] { sql(w, "UPDATE reviews SET title = 'new' WHERE review_id = 'h2'"); }},
        {"reviews deleted until a territory is empty",
         [&] { sql(w, "DELETE FROM reviews WHERE review_id IN ('r2', 'h2', 'h3')"); }},
        {"a write block that fails leaves the totals as they were",
         [&] { failedWrite(w, "INSERT INTO reviews (review_id, app_id, rating, territory) VALUES ('f1', 'app', 5, 'JP')"); }},
        {"every review of an app deleted", [&] { sql(w, "DELETE FROM reviews WHERE app_id = 'other'"); }},
    };
    // The deletes empty app's DE group and its no-territory group, so a leftover row with zero
    // counts would differ from the count, which has no such group.
    expectTotalsFollow(w, steps, kReviewTotals, kReviewsCounted);
    // What the steps above leave, spelled out once.
    EXPECT_EQ(rowsOf(w, kReviewTotals), (std::vector<testing::Row>{testing::row({"app", "FR", "1", "1", "3.0"}),
                                                             testing::row({"app", "US", "3", "1", "2.5"})}));
    // One review in FR and three in US. The call for "other" shows that an app with no reviews
    // left gives 0.
    EXPECT_EQ(w.reviewCount("app"), 4);
    EXPECT_EQ(w.reviewCount("other"), 0);
}

TEST(RunningTotals, SubscriptionTotalsFollowEveryWriteToEvents) {
    TempWarehouse tw;
    Warehouse& w = tw.warehouse();
    // Product, subscription, proceeds and currency are fixed, so events differ only in app, date,
    // type, territory and quantity.
    const auto event = [](const char* date, const char* type, const char* territory, std::int64_t quantity,
                          const char* app = "app") {
        return SubscriptionEventRow{app, date, "Pro", "sub1", type, territory, quantity, 1.5, "USD"};
    };
    // The first step sets up four groups: app has Subscribe and Cancel in US and Subscribe with an
    // empty territory, and other has Subscribe in US.
    const std::vector<Step> steps = {
        {"a day of events through the warehouse",
         [&] {
             w.upsertSubscriptionEvents({event("2026-01-01", "Subscribe", "US", 3), event("2026-01-01", "Cancel", "US", 1),
                                         event("2026-01-01", "Subscribe", "", 2), event("2026-01-01", "Subscribe", "US", 5, "other")});
         }},
        {"the same day again, unchanged", [&] { w.upsertSubscriptionEvents({event("2026-01-01", "Subscribe", "US", 3)}); }},
        {"the same day again, with a new quantity",
         [&] { w.upsertSubscriptionEvents({event("2026-01-01", "Subscribe", "US", 7)}); }},
        {"the next day", [&] { w.upsertSubscriptionEvents({event("2026-01-02", "Subscribe", "US", 4)}); }},
        {"hand-written rows: no quantity, a quantity as text",
         [&] {
             // Both rows fall in the Renew/DE group. The NULL adds a row but no quantity, so the
             // group ends with 2 rows and a total of 6.
             sql(w, "INSERT INTO subscription_events (app_id, event_date, event_type, territory, quantity) VALUES "
                    "('app', '2026-01-03', 'Renew', 'DE', NULL), ('app', '2026-01-04', 'Renew', 'DE', '6')");
         }},
        {"an event moved to another territory and type by hand",
         [&] {
             // Two key columns change at once. The Cancel/US group loses its one event and must
             // vanish, and Renew/FR appears with quantity 1.
             sql(w, "UPDATE subscription_events SET territory = 'FR', event_type = 'Renew' "
                    "WHERE event_date = '2026-01-01' AND event_type = 'Cancel'");
         }},
        {"a proceeds-only edit", [&] { sql(w, "UPDATE subscription_events SET proceeds = 9"); }},
        {"a day deleted until a group is empty",
         [&] { sql(w, "DELETE FROM subscription_events WHERE event_date = '2026-01-01' AND territory = ''"); }},
        {"a write block that fails leaves the totals as they were",
         [&] {
             // JP occurs nowhere else in this test, so a row that outlived the rollback would show
             // in the final list.
             failedWrite(w, "INSERT INTO subscription_events (app_id, event_date, event_type, territory, quantity) "
                            "VALUES ('app', '2026-02-01', 'Subscribe', 'JP', 5)");
         }},
        {"every event of an app deleted", [&] { sql(w, "DELETE FROM subscription_events WHERE app_id = 'other'"); }},
    };
    expectTotalsFollow(w, steps, kSubscriptionTotals, kEventsCounted);
    // Subscribe/US holds the replaced 7 from the first day and 4 from the next, 11 over 2 rows.
    EXPECT_EQ(rowsOf(w, kSubscriptionTotals),
              (std::vector<testing::Row>{testing::row({"app", "Renew", "DE", "2", "6"}),
                                         testing::row({"app", "Renew", "FR", "1", "1"}),
                                         testing::row({"app", "Subscribe", "US", "2", "11"})}));
    // Counts event rows, not quantities: 2 in Renew/DE, 1 in Renew/FR and 2 in Subscribe/US make
    // 5.
    EXPECT_EQ(w.subscriptionEventCount("app"), 5);
    EXPECT_EQ(w.subscriptionEventCount("other"), 0);
}

}  // namespace
}  // namespace qelt
