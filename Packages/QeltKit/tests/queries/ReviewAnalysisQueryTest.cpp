/*
 * Stores reviews and sync states in a fresh database, runs ReviewAnalysis::run on it and checks
 * the figures, the negative samples and the gaps it reports. Rows go in through fx.sql before the
 * run, and the windows count back from the fixture's fixed day, 2024-03-15, which they include.
 * ReviewWindowTest gives its tests one shared set of rows placed around the edges of a seven-day
 * window; the other tests store just what they need. Whole results are compared as JSON text,
 * single rules through the fields of the result.
 */
#include "queries/ReviewAnalysisQuery.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/QueryFixture.h"

namespace qelt {
namespace {

using nlohmann::json;

// Builds one INSERT that can be joined to others. Only id and app are quoted here; the other
// arguments go in as SQL, so a caller writes "'US'" for a text and "NULL" for a missing value.
std::string review(const std::string& id, const std::string& app, const std::string& rating,
                   const std::string& territory, const std::string& created, const std::string& title = "NULL",
                   const std::string& body = "NULL") {
    return "INSERT INTO reviews(review_id, app_id, rating, title, body, territory, created_date) VALUES ('" + id +
           "','" + app + "'," + rating + "," + title + "," + body + "," + territory + "," + created + ");\n";
}

TEST(ReviewAnalysisQueryTest, AppWithNothingStored) {
    QueryFixture fx;
    const auto result = ReviewAnalysis::run(fx.warehouse(), "123", 30);
    // With nothing stored, the average and as_of are left out instead of written as null or 0,
    // while the histogram still lists ratings 1 to 5. The window holds 15 days of February and 15
    // of March.
    const char* expected = R"JSON({
  "ai_summaries" : [],
  "app_id" : "123",
  "gaps" : [
    "Reviews have never been synced."
  ],
  "lifetime" : {
    "by_territory" : [],
    "india_reviews" : 0,
    "total_written_reviews" : 0
  },
  "note" : "customerReviews returns written reviews only. App Store 'ratings' count includes rating-only submissions and is not available via this API.",
  "period" : {
    "days" : 30,
    "end" : "2024-03-15",
    "start" : "2024-02-15"
  },
  "period_stats" : {
    "histogram" : {
      "1" : 0,
      "2" : 0,
      "3" : 0,
      "4" : 0,
      "5" : 0
    },
    "total_reviews" : 0
  },
  "sync_status" : "never_synced",
  "top_negative_reviews" : []
})JSON";
    EXPECT_EQ(QueryHelpers::jsonString(result), expected);
}

// Seven days seen on 2024-03-15: 2024-03-09 ... 2024-03-15 (today included).
class ReviewWindowTest : public ::testing::Test {
protected:
    // GoogleTest builds a new object for each test, so each one starts with its own database and
    // these same rows.
    void SetUp() override {
        std::string sql;
        // In GMT this moment is already 03-09, inside the window. It stays out because the day
        // counts as it is written in the text.
        sql += review("r-before", "app", "1", "'US'", "'2024-03-08T23:59:59-07:00'", "'Old'");  // day before: out
        // Midnight of the first day belongs to the window. The slash in the body shows up escaped
        // in the JSON.
        sql += review("r-first", "app", "2", "'US'", "'2024-03-09T00:00:00Z'", "'Meh'", "'Crashes/freezes'");
        sql += review("r-today", "app", "1", "'IND'", "'2024-03-15T22:00:00Z'", "NULL", "'Bad'");
        // Two reviews with the same time: the expected samples put r-tie-b before r-tie-a, so the
        // order is fixed even on a tie.
        sql += review("r-tie-a", "app", "2", "NULL", "'2024-03-12T10:00:00Z'");
        sql += review("r-tie-b", "app", "2", "'GB'", "'2024-03-12T10:00:00Z'");
        sql += review("r-good", "app", "5", "'US'", "'2024-03-10T10:00:00Z'");
        // A date without a time still counts on its day, and a rating outside 1 to 5 gets its own
        // histogram key, "0".
        sql += review("r-zero", "app", "0", "'US'", "'2024-03-11'");
        sql += review("r-undated", "app", "1", "'US'", "NULL");  // lifetime only
        // As text this sorts after any date that starts with a digit, so a lower bound alone would
        // let it into the window.
        sql += review("r-garbled", "app", "1", "'US'", "'yesterday'");
        // Midnight after the last day: the upper end of the window leaves it out, though it still
        // counts in the lifetime figures.
        sql += review("r-tomorrow", "app", "1", "'US'", "'2024-03-16T00:00:00Z'");
        sql += review("x-1", "other", "1", "'US'", "'2024-03-12T10:00:00Z'");
        // A summary without text keeps its entry and only loses the "text" key, whereas an empty
        // territory is written as it is. The other app's summary must not appear.
        sql += "INSERT INTO review_summaries(app_id, platform, territory, summary_text) VALUES "
               "('app','IOS','USA','People like it'),('app','MAC_OS','',NULL),('other','IOS','USA','x');\n";
        sql += "INSERT INTO sync_state(app_id, source, last_synced_at, last_cursor, status) "
               "VALUES ('app','reviews','2024-03-15T11:00:00Z','incremental','ok');\n";
        fx.sql(sql);
    }
    QueryFixture fx;
};

TEST_F(ReviewWindowTest, WholeResult) {
    const auto result = ReviewAnalysis::run(fx.warehouse(), "app", 7);
    // The ten lifetime ratings add up to 16, giving 1.6; the six in the window add up to 12,
    // giving 2. Territories come by falling count, and among those with one review the null one is
    // first, before GB, so ties follow the stored value and not the label UNKNOWN. Samples run
    // from the newest down and leave out r-good with its 5.
    const char* expected = R"JSON({
  "ai_summaries" : [
    {
      "platform" : "IOS",
      "territory" : "USA",
      "text" : "People like it"
    },
    {
      "platform" : "MAC_OS",
      "territory" : ""
    }
  ],
  "app_id" : "app",
  "as_of" : "2024-03-15T11:00:00Z",
  "gaps" : [],
  "lifetime" : {
    "average_rating" : 1.6,
    "by_territory" : [
      {
        "count" : 7,
        "territory" : "US"
      },
      {
        "count" : 1,
        "territory" : "UNKNOWN"
      },
      {
        "count" : 1,
        "territory" : "GB"
      },
      {
        "count" : 1,
        "territory" : "IND"
      }
    ],
    "india_reviews" : 1,
    "total_written_reviews" : 10
  },
  "note" : "customerReviews returns written reviews only. App Store 'ratings' count includes rating-only submissions and is not available via this API.",
  "period" : {
    "days" : 7,
    "end" : "2024-03-15",
    "start" : "2024-03-09"
  },
  "period_stats" : {
    "average_rating" : 2,
    "histogram" : {
      "0" : 1,
      "1" : 1,
      "2" : 3,
      "3" : 0,
      "4" : 0,
      "5" : 1
    },
    "total_reviews" : 6
  },
  "sync_status" : "ok",
  "top_negative_reviews" : [
    {
      "body" : "Bad",
      "created_date" : "2024-03-15T22:00:00Z",
      "id" : "r-today",
      "rating" : 1,
      "territory" : "IND"
    },
    {
      "created_date" : "2024-03-12T10:00:00Z",
      "id" : "r-tie-b",
      "rating" : 2,
      "territory" : "GB"
    },
    {
      "created_date" : "2024-03-12T10:00:00Z",
      "id" : "r-tie-a",
      "rating" : 2
    },
    {
      "created_date" : "2024-03-11",
      "id" : "r-zero",
      "rating" : 0,
      "territory" : "US"
    },
    {
      "body" : "Crashes\/freezes",
      "created_date" : "2024-03-09T00:00:00Z",
      "id" : "r-first",
      "rating" : 2,
      "territory" : "US",
      "title" : "Meh"
    }
  ]
})JSON";
    EXPECT_EQ(QueryHelpers::jsonString(result), expected);
}

TEST_F(ReviewWindowTest, FiltersNarrowOnlyTheWindow) {
    struct Case {
        const char* label;
        std::optional<std::int64_t> minRating;
        std::optional<std::int64_t> maxRating;
        std::optional<std::string> territory;
        std::int64_t total;
        std::size_t samples;
    };
    // Both rating bounds are inclusive: max 1 keeps r-today and r-zero. A minimum above the
    // maximum gives an empty window, not an error. US matches three reviews, but r-good is no
    // negative sample, so two remain. The text with quotes is compared as a plain value and
    // matches no territory; as part of the statement, its OR would have matched rows.
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt, std::nullopt, 6, 5},
        {"min 3", 3, std::nullopt, std::nullopt, 1, 0},
        {"min 4 max 2", 4, 2, std::nullopt, 0, 0},
        {"max 1", std::nullopt, 1, std::nullopt, 2, 2},
        {"US", std::nullopt, std::nullopt, std::string("US"), 3, 2},
        {"IND", std::nullopt, std::nullopt, std::string("IND"), 1, 1},
        // As users write it: any case, either ISO form.
        {"ind lower-case", std::nullopt, std::nullopt, std::string("ind"), 1, 1},
        {"IN two letters", std::nullopt, std::nullopt, std::string(" in "), 1, 1},
        {"injection", std::nullopt, std::nullopt, std::string("US' OR '1'='1"), 0, 0},
    };
    const auto unfiltered = ReviewAnalysis::run(fx.warehouse(), "app", 7);
    for (const auto& c : cases) {
        const auto result = ReviewAnalysis::run(fx.warehouse(), "app", 7, c.minRating, c.maxRating, c.territory);
        EXPECT_EQ(result.periodStats.totalReviews, c.total) << c.label;
        EXPECT_EQ(result.topNegativeReviews.size(), c.samples) << c.label;
        // An empty window has no average at all, so a reader can't mistake it for a rating of 0.
        EXPECT_EQ(result.periodStats.averageRating.has_value(), c.total > 0) << c.label;
        // Lifetime figures and summaries describe the app as a whole, so no filter may change
        // them.
        EXPECT_EQ(result.lifetime, unfiltered.lifetime) << c.label;
        EXPECT_EQ(result.aiSummaries, unfiltered.aiSummaries) << c.label;
    }
}

TEST_F(ReviewWindowTest, OneDayWindowHoldsTodayOnly) {
    const auto result = ReviewAnalysis::run(fx.warehouse(), "app", 1);
    // The extra parentheses keep the macro from taking the commas inside the braces as separators
    // between its arguments.
    EXPECT_EQ(result.period, (QueryPeriod{"2024-03-15", "2024-03-15", 1}));
    EXPECT_EQ(result.periodStats.totalReviews, 1);
    // ASSERT stops the test here if the list is empty, before the next line reads its first
    // element.
    ASSERT_EQ(result.topNegativeReviews.size(), 1u);
    EXPECT_EQ(result.topNegativeReviews[0].id, "r-today");
}

TEST_F(ReviewWindowTest, SampleLimitIsClamped) {
    // A negative limit acts like 0. A limit of 500 gives 5, as the window holds no more negative
    // reviews than that.
    const std::pair<std::int64_t, std::size_t> cases[] = {{0, 0}, {-1, 0}, {2, 2}, {500, 5}};
    for (const auto& [limit, count] : cases) {
        const auto result = ReviewAnalysis::run(fx.warehouse(), "app", 7, std::nullopt, std::nullopt, std::nullopt, limit);
        EXPECT_EQ(result.topNegativeReviews.size(), count) << limit;
    }
}

TEST(ReviewAnalysisQueryTest, AtMostOneHundredSamples) {
    QueryFixture fx;
    std::string sql;
    // More rows than the cap of 100, so that the cap and not the stock of reviews decides the
    // number of samples. The total still counts all 120.
    for (int i = 0; i < 120; ++i) {
        sql += review("r" + std::to_string(1000 + i), "app", "1", "'US'", "'2024-03-14T10:00:00Z'");
    }
    fx.sql(sql);
    const auto result = ReviewAnalysis::run(fx.warehouse(), "app", 30, std::nullopt, std::nullopt, std::nullopt, 500);
    EXPECT_EQ(result.topNegativeReviews.size(), 100u);
    EXPECT_EQ(result.periodStats.totalReviews, 120);
}

TEST(ReviewAnalysisQueryTest, AveragesRoundHalfAwayFromZero) {
    QueryFixture fx;
    std::string sql;
    // Seven fours and a five add up to 33, and 33 / 8 is exactly 4.125, a true tie. Rounding to
    // even would give 4.12.
    const char* ratings[] = {"4", "4", "4", "4", "4", "4", "4", "5"};
    int n = 0;
    for (const char* r : ratings) sql += review("r" + std::to_string(n++), "app", r, "'US'", "'2024-03-14T10:00:00Z'");
    fx.sql(sql);
    const auto result = ReviewAnalysis::run(fx.warehouse(), "app", 30);
    EXPECT_EQ(result.periodStats.totalReviews, 8);
    EXPECT_EQ(result.periodStats.histogram.at("4"), 7);
    EXPECT_EQ(result.periodStats.histogram.at("5"), 1);
    // averageRating is optional, and an empty optional never equals a number, so this also checks
    // that there is a value.
    EXPECT_EQ(result.periodStats.averageRating, 4.13);
    EXPECT_EQ(result.lifetime.averageRating, 4.13);
}

TEST(ReviewAnalysisQueryTest, FreshnessFromTheSyncState) {
    // One row of sync_state and what the result must say about it. A null pointer stands for SQL
    // NULL in the first four fields.
    struct Case {
        const char* lastSyncedAt;
        const char* cursor;
        const char* status;
        // The message closes the error text with one full stop: "HTTP 500: Down." isn't given a
        // second, "The network connection was lost" gets its first. Without an error text the
        // colon goes too.
        const char* error;
        std::optional<std::string> asOf;
        std::string syncStatus;
        std::vector<std::string> gaps;
    };
    const std::string older(ReviewAnalysis::kIncompleteHistoryGap);
    const std::string recent(ReviewAnalysis::kCutCatchUpGap);
    const std::string synced = "2024-03-14T00:00:00Z";
    // The status "error" comes first and gives just the failure message, even when the cursor
    // still owes pages. Otherwise the cursor decides: "incremental" owes nothing, "resume" with an
    // address owes older reviews, "until" with an id owes recent ones, and a "then" part adds the
    // older gap after the recent one. With a cursor of another kind or none, a finished sync means
    // older reviews may be missing, and no finished sync means never synced. A null status reads
    // as never_synced without adding a gap.
    const Case cases[] = {
        {nullptr, nullptr, "syncing", nullptr, std::nullopt, "syncing", {"Reviews have never been synced."}},
        {"2024-03-14T00:00:00Z", "incremental", nullptr, nullptr, synced, "never_synced", {}},
        {"2024-03-14T00:00:00Z", "incremental", "syncing", nullptr, synced, "syncing", {}},
        // A first sync cut off by an error: reviews stored, but never a success.
        {nullptr, "resume https://api.example/v1/apps/app/customerReviews?cursor=2", "error", "HTTP 500: Down.",
         std::nullopt, "error", {"The last reviews sync failed: HTTP 500: Down. The stored reviews may be incomplete."}},
        // A failure after a complete pass still leaves the newest reviews unread.
        {"2024-03-14T00:00:00Z", "incremental", "error", "The network connection was lost", synced, "error",
         {"The last reviews sync failed: The network connection was lost. The stored reviews may be incomplete."}},
        {nullptr, nullptr, "error", nullptr, std::nullopt, "error",
         {"The last reviews sync failed. The stored reviews may be incomplete."}},
        // Synced, but the listing was never read to its end (a kept address,
        // or a cursor the sync reads again from the top: none, or that of
        // earlier versions that did not tell a capped run).
        {"2024-03-14T00:00:00Z", "resume https://api.example/x", "ok", nullptr, synced, "ok", {older}},
        {"2024-03-14T00:00:00Z", "full", "ok", nullptr, synced, "ok", {older}},
        {"2024-03-14T00:00:00Z", nullptr, "ok", nullptr, synced, "ok", {older}},
        // Pages owed down to a stored review (a run cut off, or capped, while
        // reading the new reviews on top): the missing ones are newer than
        // the stored ones they end at, not older; with an older part owed
        // after them, both.
        {"2024-03-14T00:00:00Z", "resume https://api.example/x until r-9", "ok", nullptr, synced, "ok", {recent}},
        {"2024-03-14T00:00:00Z", "resume https://api.example/x until", "ok", nullptr, synced, "ok", {older}},
        {"2024-03-14T00:00:00Z", "resume https://api.example/x until r-9 then https://api.example/y", "syncing",
         nullptr, synced, "syncing", {recent, older}},
        // A first sync cut short (quit, or the engine stopped) stores its
        // cursor with every page, before any sync finished: what it owes is
        // what may be missing, not "never synced".
        {nullptr, "resume https://api.example/x", "syncing", nullptr, std::nullopt, "syncing", {older}},
        {nullptr, "resume https://api.example/x", "ok", nullptr, std::nullopt, "ok", {older}},
        {nullptr, "resume https://api.example/x until r-9 then https://api.example/y", "syncing", nullptr,
         std::nullopt, "syncing", {recent, older}},
        {nullptr, "resume https://api.example/x until r-9", "syncing", nullptr, std::nullopt, "syncing", {recent}},
        // Cut after its last page: all of the listing is stored.
        {nullptr, "incremental", "syncing", nullptr, std::nullopt, "syncing", {}},
        // No finished sync and no cursor it can read: nothing known stored.
        {nullptr, "full", "syncing", nullptr, std::nullopt, "syncing", {"Reviews have never been synced."}},
        // A failed catch-up says it failed.
        {"2024-03-14T00:00:00Z", "resume https://api.example/x until r-9", "error", "HTTP 500: Down.", synced,
         "error", {"The last reviews sync failed: HTTP 500: Down. The stored reviews may be incomplete."}},
    };
    // No reviews are stored in this test, so the gaps follow from the sync state alone.
    QueryFixture fx;
    for (const auto& c : cases) {
        // Building a std::string from a null pointer is undefined, so null fields are replaced by
        // a word first.
        SCOPED_TRACE(std::string(c.status ? c.status : "NULL") + " " + (c.cursor ? c.cursor : "NULL"));
        // Puts quotes around the text but doesn't double any inside it, so the texts in the table
        // must not contain an apostrophe.
        const auto quoted = [](const char* s) { return s ? "'" + std::string(s) + "'" : std::string("NULL"); };
        // The row of the case before is replaced as a whole, nulls included, so no cursor or error
        // carries over to the next case.
        fx.sql("INSERT OR REPLACE INTO sync_state(app_id, source, last_synced_at, last_cursor, status, last_error)"
               " VALUES ('app','reviews'," + quoted(c.lastSyncedAt) + "," + quoted(c.cursor) + "," +
               quoted(c.status) + "," + quoted(c.error) + ");");
        const auto result = ReviewAnalysis::run(fx.warehouse(), "app", 30);
        EXPECT_EQ(result.asOf, c.asOf);
        EXPECT_EQ(result.syncStatus, c.syncStatus);
        EXPECT_EQ(result.gaps, c.gaps);
    }
    // The cases compare with the constant itself and would pass with any wording. This pins the
    // text that users read.
    EXPECT_EQ(recent, "Recent reviews may be missing: a reviews sync stopped before it came down to the reviews "
                      "stored earlier, so reviews between those and the ones it stored may not be stored yet; the "
                      "next reviews sync reads on.");
}

TEST(ReviewAnalysisQueryTest, NullRatingsStayOutOfTheFigures) {
    QueryFixture fx;
    fx.sql(review("a", "app", "NULL", "'US'", "'2024-03-14T10:00:00Z'") +
           review("b", "app", "3", "'US'", "'2024-03-14T10:00:00Z'"));
    const auto result = ReviewAnalysis::run(fx.warehouse(), "app", 30);
    // The review without a rating counts in the lifetime total but not in the window's, and it
    // takes no part in either average: 3 / 1, not 3 / 2.
    EXPECT_EQ(result.periodStats.totalReviews, 1);
    EXPECT_EQ(result.periodStats.averageRating, 3.0);
    EXPECT_EQ(result.lifetime.totalWrittenReviews, 2);
    EXPECT_EQ(result.lifetime.averageRating, 3.0);
    EXPECT_NO_THROW((void)QueryHelpers::jsonString(result));
}

TEST(ReviewAnalysisQueryTest, InvalidStoredTextIsReplacedNotFatal) {
    QueryFixture fx;
    // CAST keeps the bytes as they are, so a text that isn't valid UTF-8 gets into the table. The
    // last byte must come out as the replacement character, and the run must not fail.
    fx.sql("INSERT INTO reviews(review_id, app_id, rating, body, created_date) "
           "VALUES ('a','app',1,CAST(X'6F6BFF' AS TEXT),'2024-03-14T10:00:00Z');");
    const auto text = QueryHelpers::jsonString(ReviewAnalysis::run(fx.warehouse(), "app", 30));
    EXPECT_EQ(json::parse(text)["top_negative_reviews"][0]["body"], "ok\xEF\xBF\xBD");
}

TEST(ReviewAnalysisQueryTest, NullTerritoryAndStoredUnknownAreTwoGroups) {
    QueryFixture fx;
    fx.sql(review("a", "app", "5", "NULL", "'2024-03-14T10:00:00Z'") +
           review("b", "app", "5", "NULL", "'2024-03-14T10:00:00Z'") +
           review("c", "app", "4", "'UNKNOWN'", "'2024-03-14T10:00:00Z'"));
    const auto result = ReviewAnalysis::run(fx.warehouse(), "app", 30);
    using TC = ReviewAnalysisResult::TerritoryCount;
    // Grouping goes by the stored value and the label is put on afterwards, so the two null
    // territories and the stored text 'UNKNOWN' stay apart as 2 and 1 instead of merging into 3.
    EXPECT_EQ(result.lifetime.byTerritory, (std::vector<TC>{{"UNKNOWN", 2}, {"UNKNOWN", 1}}));
    // A territory filter leaves reviews without a territory out of the window.
    const auto filtered = ReviewAnalysis::run(fx.warehouse(), "app", 30, std::nullopt, std::nullopt, std::string("UNKNOWN"));
    // In SQL a null equals nothing, so the filter finds the stored text only, although the other
    // two reviews carry the same label in the result.
    EXPECT_EQ(filtered.periodStats.totalReviews, 1);
}

TEST_F(ReviewWindowTest, ConcurrentRunsAgree) {
    // Taken before any thread starts, so the parallel runs are measured against a run that had the
    // warehouse to itself.
    const std::string expected = QueryHelpers::jsonString(ReviewAnalysis::run(fx.warehouse(), "app", 7));
    // Sized up front so that each thread writes to its own element and the vector never moves
    // while they run.
    std::vector<std::string> texts(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The index is captured by value because the loop changes i while the thread is running;
        // the rest is shared by reference.
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) texts[i] = QueryHelpers::jsonString(ReviewAnalysis::run(fx.warehouse(), "app", 7));
        });
    }
    // The texts may be read only after the join, which also keeps the referenced locals alive
    // until the threads are done.
    for (auto& t : threads) t.join();
    for (const auto& text : texts) EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace qelt
