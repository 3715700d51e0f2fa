/*
 * Checks the helpers the queries share: day windows, rounding, limit clamping, JSON text and the
 * sorting of subscription events into kinds. The window tests hand periodBounds a FixedClock, so
 * the expected days don't depend on when or in which zone they run. JSON tests compare the exact
 * text where layout matters and parse it back where only the value does. The last two tests open a
 * QueryFixture and check that its SQL loading and fixed day behave as the query tests need.
 */
#include "queries/QueryHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "support/QueryFixture.h"

namespace qelt {
namespace {

using nlohmann::json;

// The expected days stand in the order start, end, then start and end of the equally long window
// just before. Thirty days without today on 2024-03-15 run from 02-14 to 03-14 (16 days of
// February, 14 of March), and the earlier window ends on 02-13, so no day is counted twice.
struct WindowCase {
    const char* now;
    int days;
    bool includeToday;
    PeriodBounds expected;
};

TEST(QueryHelpersTest, PeriodBoundsCountWholeCalendarDays) {
    const WindowCase cases[] = {
        {"2024-03-15T12:00:00Z", 30, false, {"2024-02-14", "2024-03-14", "2024-01-15", "2024-02-13"}},
        {"2024-03-15T12:00:00Z", 1, false, {"2024-03-14", "2024-03-14", "2024-03-13", "2024-03-13"}},
        {"2024-03-15T12:00:00Z", 7, true, {"2024-03-09", "2024-03-15", "2024-03-02", "2024-03-08"}},
        {"2024-03-15T12:00:00Z", 365, false, {"2023-03-16", "2024-03-14", "2022-03-16", "2023-03-15"}},
        // A month end in a leap year and a New Year crossing.
        {"2024-03-02T00:00:00Z", 1, false, {"2024-03-01", "2024-03-01", "2024-02-29", "2024-02-29"}},
        {"2024-03-01T08:00:00Z", 2, false, {"2024-02-28", "2024-02-29", "2024-02-26", "2024-02-27"}},
        {"2024-01-02T23:59:59Z", 3, true, {"2023-12-31", "2024-01-02", "2023-12-28", "2023-12-30"}},
        {"2024-01-01T00:00:00Z", 1, false, {"2023-12-31", "2023-12-31", "2023-12-30", "2023-12-30"}},
    };
    for (const auto& c : cases) {
        FixedClock clock(QueryFixture::parseIso(c.now));
        // The message names the row of the table, since one loop checks them all and the two day
        // sets alone don't show which input failed.
        EXPECT_EQ(QueryHelpers::periodBounds(c.days, c.includeToday, clock), c.expected)
            << c.now << " days " << c.days << " includeToday " << c.includeToday;
    }
}

TEST(QueryHelpersTest, TodayIsTheGmtDateWhateverTheLocalZone) {
    // Tests run with TZ=America/Los_Angeles: 2024-03-15T02:00Z is still the
    // 14th there, yet the day texts are GMT.
    FixedClock clock(QueryFixture::parseIso("2024-03-15T02:00:00Z"));
    EXPECT_EQ(QueryHelpers::periodBounds(1, true, clock).end, "2024-03-15");
    // One second apart, yet two different days: format cuts the time off and doesn't round to the
    // nearest day.
    EXPECT_EQ(QueryHelpers::format(QueryFixture::parseIso("2024-03-15T23:59:59Z")), "2024-03-15");
    EXPECT_EQ(QueryHelpers::format(QueryFixture::parseIso("2024-03-16T00:00:00Z")), "2024-03-16");
    // The year is padded to four digits, as day texts compare in date order only while their width
    // is fixed.
    EXPECT_EQ(QueryHelpers::format(std::chrono::sys_days{std::chrono::year{987} / 1 / 5}), "0987-01-05");
}

TEST(QueryHelpersTest, PeriodBoundsNeverFailsOnOddLengths) {
    FixedClock clock(QueryFixture::parseIso("2024-03-15T12:00:00Z"));
    // The start is the end minus (days - 1). With zero days that steps one day forward from the
    // end, 03-14, to 03-15.
    const auto zero = QueryHelpers::periodBounds(0, false, clock);
    EXPECT_EQ(zero.end, "2024-03-14");
    EXPECT_EQ(zero.start, "2024-03-15");  // an empty window: start after end
    EXPECT_NO_THROW((void)QueryHelpers::periodBounds(-5, true, clock));
    EXPECT_NO_THROW((void)QueryHelpers::periodBounds(100000, true, clock));
    // At the ends of the int range, days - 1 or a doubled length no longer fits an int. Only the
    // absence of an exception is required here, not particular days.
    EXPECT_NO_THROW((void)QueryHelpers::periodBounds(std::numeric_limits<int>::max(), false, clock));
    EXPECT_NO_THROW((void)QueryHelpers::periodBounds(std::numeric_limits<int>::min(), false, clock));
}

TEST(QueryHelpersTest, RoundsHalvesAwayFromZero) {
    // 4.125 is exact in binary, so this is a true tie: 412.5 hundredths go up to 413. The negative
    // twin goes down to -413.
    EXPECT_EQ(QueryHelpers::roundTo(4.125, 2), 4.13);
    EXPECT_EQ(QueryHelpers::roundTo(-4.125, 2), -4.13);
    EXPECT_EQ(QueryHelpers::roundTo(0.5, 0), 1.0);
    EXPECT_EQ(QueryHelpers::roundTo(-0.5, 0), -1.0);
    EXPECT_EQ(QueryHelpers::roundTo(2.5, 0), 3.0);  // not to even
    EXPECT_EQ(QueryHelpers::roundTo(0.12345, 4), 0.1235);
    EXPECT_EQ(QueryHelpers::roundTo(1.0 / 3.0, 4), 0.3333);
    // NaN is unequal even to itself, so it can't be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(QueryHelpers::roundTo(std::nan(""), 2)));
}

TEST(QueryHelpersTest, ClampLimitKeepsNegativesOut) {
    // SQLite reads a negative LIMIT as no limit, so -1 has to become the lower bound, 0, before it
    // can serve as one.
    EXPECT_EQ(QueryHelpers::clampLimit(-1, 0, 100), 0);
    EXPECT_EQ(QueryHelpers::clampLimit(500, 0, 100), 100);
    EXPECT_EQ(QueryHelpers::clampLimit(25, 0, 100), 25);
}

TEST(QueryHelpersTest, EncodesPrettyWithSortedKeysAtEveryLevel) {
    // The keys are given unsorted on purpose. Empty containers stay on one line, and the double
    // 3.0 loses its fraction and reads 3.
    json value{{"zeta", 1},
               {"alpha", json{{"b", json::array({1, 2})}, {"a", json::object()}, {"c", json::array()}}},
               {"mid", "text"},
               {"flag", true},
               {"rate", 0.25},
               {"whole", 3.0},
               {"neg", -7}};
    const char* expected = R"({
  "alpha" : {
    "a" : {},
    "b" : [
      1,
      2
    ],
    "c" : []
  },
  "flag" : true,
  "mid" : "text",
  "neg" : -7,
  "rate" : 0.25,
  "whole" : 3,
  "zeta" : 1
})";
    EXPECT_EQ(QueryHelpers::encode(value), expected);
}

TEST(QueryHelpersTest, EscapesTextsAndKeepsUnicode) {
    const json value{{"s", "a/b \"q\" back\\slash\ttab\nline\x01 \xC3\xA9 \xE2\x80\x94"}};
    const std::string text = QueryHelpers::encode(value);
    EXPECT_EQ(text, "{\n  \"s\" : \"a\\/b \\\"q\\\" back\\\\slash\\ttab\\nline\\u0001 \xC3\xA9 \xE2\x80\x94\"\n}");
    // A JSON reader gives back the plain slash.
    EXPECT_EQ(json::parse(text)["s"], value["s"]);
}

TEST(QueryHelpersTest, ReplacesInvalidUtf8InsteadOfFailing) {
    // Four kinds of damage: a byte that never occurs in UTF-8 gives one replacement, a sequence
    // cut after two of three bytes gives one, an encoded surrogate gives one for each of its three
    // bytes, and a lead byte at the end gives one.
    const std::string bad = std::string("ok \xFF mid \xE2\x80 cut \xED\xA0\x80 sur") + "\xC3";
    const json value{{"s", bad}};
    const std::string text = QueryHelpers::encode(value);
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(json::parse(text)["s"].get<std::string>(),
              "ok " + replacement + " mid " + replacement + " cut " + replacement + replacement + replacement +
                  " sur" + replacement);
}

TEST(QueryHelpersTest, NonFiniteNumbersAreAnError) {
    // JSON has no form for these numbers, and the library's own dump would write null, so encode
    // itself has to refuse them, inside arrays too.
    EXPECT_THROW((void)QueryHelpers::encode(json{{"x", std::nan("")}}), JsonEncodingError);
    EXPECT_THROW((void)QueryHelpers::encode(json{{"list", json::array({1.0, std::numeric_limits<double>::infinity()})}}),
                 JsonEncodingError);
    EXPECT_THROW((void)QueryHelpers::encode(json{{"x", -std::numeric_limits<double>::infinity()}}), JsonEncodingError);
}

TEST(QueryHelpersTest, DoublesReadBackExactly) {
    for (const double v : {0.1, 1.0 / 3.0, 123456.789, 1e-7, 1e21, -2.5, 4.13}) {
        const std::string text = QueryHelpers::encode(json{{"v", v}});
        // Compared for equality, not nearness: the text must carry enough digits to give back the
        // same double, also for very small and very large values.
        EXPECT_EQ(json::parse(text)["v"].get<double>(), v) << text;
    }
}

TEST(QueryHelpersTest, PeriodRecordJson) {
    const QueryPeriod period{"2024-02-14", "2024-03-14", 30};
    EXPECT_EQ(QueryHelpers::jsonString(period),
              "{\n  \"days\" : 30,\n  \"end\" : \"2024-03-14\",\n  \"start\" : \"2024-02-14\"\n}");
}

TEST(QueryHelpersTest, ClassifiesSubscriptionEvents) {
    using EventClassifier::Kind;
    // Several names fit more than one kind, so the order of the checks matters: "Renew and Cancel"
    // is a cancellation, and "Resubscribe" a reactivation although it contains "subscribe". Case
    // is ignored, but the space in "Initial Buy" counts.
    const std::pair<const char*, Kind> cases[] = {
        {"Cancel", Kind::Cancel},
        {"CANCELLED", Kind::Cancel},
        {"Refund", Kind::Cancel},
        {"Resubscribe", Kind::Reactivate},
        {"Reactivate", Kind::Reactivate},
        {"Reactivation with Upgrade", Kind::Reactivate},
        {"Renewal from Billing Retry", Kind::Renew},
        {"Renew and Cancel", Kind::Cancel},
        {"Restart", Kind::New},
        {"Subscribe", Kind::New},
        {"Start Introductory Offer", Kind::New},
        {"Initial Buy", Kind::New},
        {"InitialBuy", Kind::Other},
        {"Paid Subscription", Kind::Other},
        {"Crossgrade", Kind::Other},
        {"", Kind::Other},
    };
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(EventClassifier::classify(name), kind) << name;
    }
}

TEST(QueryFixtureTest, LoadsSqlAtomicallyFromTextAndFiles) {
    QueryFixture fx;
    const auto count = [&] {
        return fx.warehouse().read([](Db& db) {
            Statement& st = db.prepare("SELECT COUNT(*) FROM app_settings");
            st.step();
            const auto n = st.int64(0);
            // A statement that has returned a row stays active until it is reset, and would hold
            // its read open.
            st.reset();
            return n;
        });
    };
    const auto file = fx.temp().dir() / "fixture.sql";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // sqlFile reads it.
    std::ofstream(file) << "INSERT INTO app_settings(key, value) VALUES ('a','1');\n"
                           "INSERT INTO app_settings(key, value) VALUES ('b','2');\n";
    fx.sqlFile(file);
    EXPECT_EQ(count(), 2);
    // A failing statement stores nothing of the whole fixture.
    EXPECT_THROW(fx.sql("INSERT INTO app_settings(key, value) VALUES ('c','3'); INSERT INTO no_such_table VALUES (1);"),
                 SqliteError);
    EXPECT_EQ(count(), 2);
    // A missing file is an error; taken as empty, it would let a test run without its rows.
    EXPECT_THROW(fx.sqlFile(fx.temp().dir() / "missing.sql"), std::runtime_error);
}

TEST(QueryFixtureTest, FixedTodayMovesOnRequest) {
    QueryFixture fx;
    EXPECT_EQ(QueryHelpers::format(fx.warehouse().clock().now()), "2024-03-15");
    // The warehouse's clock follows setNow after the fixture is built, so the next window ends on
    // the last day of the old year.
    fx.setNow("2025-01-01T00:00:00Z");
    EXPECT_EQ(QueryHelpers::periodBounds(1, false, fx.warehouse().clock()).end, "2024-12-31");
    EXPECT_THROW((void)QueryFixture::parseIso("2024-02-30"), std::invalid_argument);
    EXPECT_THROW((void)QueryFixture::parseIso("15/03/2024"), std::invalid_argument);
}

}  // namespace
}  // namespace qelt
