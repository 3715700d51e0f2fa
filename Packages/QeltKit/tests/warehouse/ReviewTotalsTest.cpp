// The per-app review totals against the reviews they add up: after any write
// to reviews, through the warehouse or by hand, the totals equal a count over
// the reviews themselves, and a territory with no review left has no row.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "WarehouseTestUtil.h"
#include "support/TempWarehouse.h"

namespace qelt {
namespace {

using testing::rowsOf;

// Both queries give the same columns in the same order, so their results can be compared as whole
// lists.
constexpr const char* kTotals =
    "SELECT app_id, territory, review_count, rated_count, rating_total FROM review_totals "
    "ORDER BY app_id, territory";
// COUNT(rating) leaves out NULL ratings but counts text such as 'x', which TOTAL adds as 0. TOTAL
// gives a floating-point result, hence "3.0" in the expected rows.
constexpr const char* kCounted =
    "SELECT app_id, territory, COUNT(*), COUNT(rating), TOTAL(rating) FROM reviews "
    "GROUP BY app_id, territory ORDER BY app_id, territory";

// Goes past the upsert methods, so the totals have to follow from the row changes themselves.
// Several statements in one text share a write block.
void sql(Warehouse& w, const std::string& text) {
    w.write([&](Db& db) { db.exec(text); });
}

TEST(ReviewTotals, FollowEveryWriteToReviews) {
    TempWarehouse tw;
    Warehouse& w = tw.warehouse();
    struct Step {
        const char* what;
        std::function<void()> write;
    };
    // The order matters: each step works on the rows the earlier ones left. After the first page,
    // app/US stands at 2 reviews, both rated, with a sum of 6.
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
             // Writing known review ids again must not count them twice.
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
             sql(w, "INSERT INTO reviews (review_id, app_id, rating, territory) VALUES "
                    "('h1', 'app', NULL, 'US'), ('h2', 'app', '4', NULL), ('h3', 'app', 'x', NULL), "
                    "('h4', 'app', 2.5, 'US')");
         }},
        {"a rating cleared and a review moved to another app by hand",
         [&] {
             // Clearing r1's rating keeps it in the review count but takes it out of the rated
             // count and the sum. Moving r3 has to lower one app's group and raise another's.
             sql(w, "UPDATE reviews SET rating = NULL WHERE review_id = 'r1';"
                    "UPDATE reviews SET app_id = 'other' WHERE review_id = 'r3'");
         }},
        {"a title-only edit", [&] { sql(w, "UPDATE reviews SET title = 'new' WHERE review_id = 'h2'"); }},
        {"reviews deleted until a territory is empty",
         [&] { sql(w, "DELETE FROM reviews WHERE review_id IN ('r2', 'h2', 'h3')"); }},
        {"a write block that fails leaves the totals as they were",
         [&] {
             // The insert has run by the time of the throw, so both the row and its effect on the
             // totals have to be rolled back. If both stayed, the two queries would still agree;
             // the final list, which has no JP row, catches that.
             EXPECT_THROW(w.write([](Db& db) {
                 db.exec("INSERT INTO reviews (review_id, app_id, rating, territory) VALUES ('f1', 'app', 5, 'JP')");
                 throw std::runtime_error("stop");
             }),
                          std::runtime_error);
         }},
        {"every review of an app deleted", [&] { sql(w, "DELETE FROM reviews WHERE app_id = 'other'"); }},
    };
    for (const Step& step : steps) {
        step.write();
        // EXPECT lets the later steps run after a mismatch, and the step's text names the one that
        // failed.
        EXPECT_EQ(rowsOf(w, kTotals), rowsOf(w, kCounted)) << step.what;
    }
    // What the steps above leave, spelled out once.
    EXPECT_EQ(rowsOf(w, kTotals), (std::vector<testing::Row>{testing::row({"app", "FR", "1", "1", "3.0"}),
                                                             testing::row({"app", "US", "3", "1", "2.5"})}));
    // Left are r4 in FR and r1, h1 and h4 in US. Only h4 has a rating there, so US shows 3
    // reviews, 1 rated, sum 2.5.
    EXPECT_EQ(w.reviewCount("app"), 4);
    EXPECT_EQ(w.reviewCount("other"), 0);
}

}  // namespace
}  // namespace qelt
