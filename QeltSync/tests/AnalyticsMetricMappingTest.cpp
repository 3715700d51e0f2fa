// The mapping of analytics segment files to stored metric values.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "engine/AnalyticsMetricMapping.h"
#include "support/AnalyticsReports.h"

namespace qelt {
namespace {

using AnalyticsMetricMapping::MetricBatch;
using AnalyticsMetricMapping::MetricKey;
using AnalyticsMetricMapping::normalizedMetricName;
using AnalyticsMetricMapping::uniqueMetricName;

// The lookup ignores case and treats blanks, hyphens, underscores and surrounding white space
// alike, but the words themselves must be in the table. "First-Time Downloads" is found, while the
// singular "First-time download" is not: as a value of the download type column it is handled
// apart from this table.
TEST(AnalyticsMetricMappingTest, NormalizedNamesFollowTheTable) {
    struct Case {
        const char* text;
        // No value means that the table does not know the name.
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"Units", "units"},
        {"Downloads", "units"},
        {"First-Time Downloads", "units"},
        {"first_time_downloads", "units"},
        {"Page Views", "pageViewCount"},
        {"page_views", "pageViewCount"},
        {"PAGE-VIEWS", "pageViewCount"},
        {"Page view", "pageViewCount"},
        {"pageViewCount", "pageViewCount"},
        {"Product Page Views", "pageViewCount"},
        {"Product Page View Unique", "page_views_unique"},
        {"Page Views Unique", "page_views_unique"},
        {"Impression", "impressions"},
        {"Impressions Unique", "impressions_unique"},
        {"impression_unique", "impressions_unique"},
        {"Tap", "taps"},
        {"Taps Unique", "taps_unique"},
        {"Conversion Rate", "conversionRate"},
        {"Page\u00A0Views", "pageViewCount"},  // a no-break space is white space too
        {"\tImpressions\n", "impressions"},
        // Not in the table.
        {"Counts", std::nullopt},
        {"Unique Counts", std::nullopt},
        {"Install Rate", std::nullopt},
        {"First-time download", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizedMetricName(c.text), c.stored) << "text: " << c.text;
}

// Takes a stored name, not a column heading: "Impressions" with a capital finds nothing, so a name
// has to be normalized first. Units have no unique partner, and a name that is already unique gets
// no second suffix.
TEST(AnalyticsMetricMappingTest, UniqueNamesAreExact) {
    EXPECT_EQ(uniqueMetricName("impressions"), "impressions_unique");
    EXPECT_EQ(uniqueMetricName("pageViewCount"), "page_views_unique");
    EXPECT_EQ(uniqueMetricName("taps"), "taps_unique");
    EXPECT_EQ(uniqueMetricName("Impressions"), std::nullopt);
    EXPECT_EQ(uniqueMetricName("units"), std::nullopt);
    EXPECT_EQ(uniqueMetricName("impressions_unique"), std::nullopt);
}

TEST(AnalyticsMetricMappingTest, RowDateTakesTheDateColumnThenTheProcessingDay) {
    // The time of day is cut off, and the row's own date wins over the processing day.
    EXPECT_EQ(AnalyticsMetricMapping::analyticsRowDate({{"Date", "2025-03-01 00:00:00"}}, "2025-03-09"), "2025-03-01");
    EXPECT_EQ(AnalyticsMetricMapping::analyticsRowDate({{"date", "2025-03-02"}}, std::nullopt), "2025-03-02");
    // Without a "Date" column, a "Processing Date" column in the row itself serves as the date.
    EXPECT_EQ(AnalyticsMetricMapping::analyticsRowDate({{"Processing Date", "2025-03-03"}}, std::nullopt), "2025-03-03");
    EXPECT_EQ(AnalyticsMetricMapping::analyticsRowDate({{"Date", ""}, {"Territory", "US"}}, "2025-03-09"), "2025-03-09");
    EXPECT_EQ(AnalyticsMetricMapping::analyticsRowDate({{"Territory", "US"}}, std::nullopt), "");
    // A text that is no day never becomes one: the processing day stands in,
    // else the row has no day.
    for (const char* bad : {"2025", "30.11.2025", "Nov 30, 2025", "2025-13-45", "abcd-efghij"}) {
        // The samples fail in different ways: "2025-13-45" has the right shape but is no calendar
        // day, and "abcd-efghij" has a hyphen where a date has one but no digits.
        EXPECT_EQ(AnalyticsMetricMapping::analyticsRowDate({{"Date", bad}}, "2025-03-09"), "2025-03-09") << bad;
        EXPECT_EQ(AnalyticsMetricMapping::analyticsRowDate({{"Date", bad}}, std::nullopt), "") << bad;
    }
    // The processing day is tested in the same way as the row's date, so an unusable one does not
    // slip in as the fallback.
    EXPECT_EQ(AnalyticsMetricMapping::analyticsRowDate({{"Date", "Nov 30, 2025"}}, "Nov 30, 2025"), "");
}

TEST(AnalyticsMetricMappingTest, RowsWithoutADayAreCountedAndNeverMoveTheCursor) {
    std::optional<std::string> cursor = "2025-03-01";
    MetricBatch batch;
    // No processing day is given, so the two odd dates have nothing to fall back on. As text,
    // "30.11.2025" sorts after "2025-03-01"; if it reached the cursor, it would move it to a value
    // that is no day.
    batch.addSegment("Date\tImpressions\n30.11.2025\t5\nNov 30, 2025\t6\n2025-03-02\t7\n", std::nullopt,
                     "2000-01-01", cursor);
    EXPECT_EQ(batch.undatedRows(), 2);
    EXPECT_EQ(batch.values().size(), 1u);
    EXPECT_EQ(cursor, "2025-03-02");
}

// The outcome of mapping one segment: the values by key, and the cursor as it stands afterwards.
struct Mapped {
    std::map<MetricKey, double> values;
    std::optional<std::string> cursor;
};

// Maps one text in a fresh batch, so nothing adds up between calls; tests of several segments use
// MetricBatch directly. The cursor is taken by value because addSegment changes it in place, and
// the new value comes back in the result. The default window start lies before the dates used
// here, so only tests that pass their own see rows cut off.
Mapped map(const std::string& text, std::optional<std::string> cursor = std::nullopt,
           const std::optional<std::string>& processingDay = std::nullopt, const std::string& windowStart = "2000-01-01") {
    MetricBatch batch;
    batch.addSegment(text, processingDay, windowStart, cursor);
    return {batch.values(), cursor};
}

// Builds an expected key; dimensions left out are empty, as they are for a file without those
// columns. The values go into MetricKey by position and are all texts, so a swapped pair would
// still compile.
MetricKey key(const std::string& date, const std::string& name, const std::string& territory = "",
              const std::string& sourceType = "", const std::string& device = "", const std::string& pageType = "",
              const std::string& engagementType = "", const std::string& platformVersion = "") {
    return MetricKey{date, name, territory, sourceType, device, pageType, engagementType, platformVersion};
}

TEST(AnalyticsMetricMappingTest, ColumnReadingWritesEveryMetricColumn) {
    // The comma in "1,204" separates thousands and must not end the number: the value is 1204, not
    // 1.
    const Mapped m = map("Date\tTerritory\tImpressions\tPage Views\n2025-03-01\tUS\t1,204\t87\n");
    const std::map<MetricKey, double> expected = {
        {key("2025-03-01", "impressions", "US"), 1204},
        {key("2025-03-01", "pageViewCount", "US"), 87},
    };
    EXPECT_EQ(m.values, expected);
    EXPECT_EQ(m.cursor, "2025-03-01");
}

TEST(AnalyticsMetricMappingTest, EmptyOrTextMetricCellsStoreZero) {
    // In the column layout a metric column gives a value on each dated row, so an empty or
    // unreadable cell becomes 0. An empty "Counts" cell in the layout with one metric per row
    // stores nothing instead, as the next test shows.
    const Mapped m = map("Date\tImpressions\tTaps\n2025-03-01\t\tn/a\n");
    EXPECT_EQ(m.values.at(key("2025-03-01", "impressions")), 0);
    EXPECT_EQ(m.values.at(key("2025-03-01", "taps")), 0);
}

TEST(AnalyticsMetricMappingTest, MetricPerRowReadingWithDimensions) {
    test::EngagementRow impression;
    impression.event = "Impression";
    impression.counts = "40";
    impression.uniqueCounts = "31";
    test::EngagementRow tap = impression;
    tap.event = "Tap";
    tap.counts = "";
    tap.uniqueCounts = "5";
    test::EngagementRow unknown = impression;
    // A name outside the table is still stored, with its blanks removed. Its unique count of 2 is
    // dropped, because uniqueMetricName has no partner for such a name.
    unknown.event = "Install Rate";
    unknown.counts = "3";
    unknown.uniqueCounts = "2";
    const Mapped m = map(test::engagementText({impression, tap, unknown}));

    // The rows differ only in event and figures, so they share these dimensions, the defaults of
    // EngagementRow.
    const auto at = [&](const std::string& name) {
        return key("2026-03-14", name, "US", "App Store search", "iPhone", "Product page", "", "iOS 18.3");
    };
    const std::map<MetricKey, double> expected = {
        {at("impressions"), 40},
        {at("impressions_unique"), 31},
        {at("taps_unique"), 5},  // no count: no "taps"
        {at("InstallRate"), 3},  // unknown name: blanks removed, no unique row
    };
    EXPECT_EQ(m.values, expected);
}

TEST(AnalyticsMetricMappingTest, UnitsColumnAlsoCountsInTheMetricPerRowLayout) {
    // One row gives two values: the named metric takes "Counts", 40, and the "Units" column adds
    // its own 7.
    const Mapped m = map("Date\tMetric\tCounts\tUnits\n2025-03-01\tImpressions\t40\t7\n");
    EXPECT_EQ(m.values.at(key("2025-03-01", "units")), 7);
    EXPECT_EQ(m.values.at(key("2025-03-01", "impressions")), 40);
    EXPECT_EQ(m.values.size(), 2u);
}

TEST(AnalyticsMetricMappingTest, RowsWithoutDayOrBeforeTheWindowAreSkipped) {
    const std::string text =
        "Date\tTerritory\tImpressions\n"
        "2024-03-01\tUS\t5\n"  // before the window
        "2024-03-02\tUS\t6\n"  // the window's first day
        "\tDE\t7\n";           // no date: the processing day
    // The window starts on 2024-03-02 and includes that day. The undated row takes 2024-03-09, and
    // this borrowed day moves the cursor as well.
    const Mapped withDay = map(text, std::nullopt, "2024-03-09", "2024-03-02");
    const std::map<MetricKey, double> expected = {
        {key("2024-03-02", "impressions", "US"), 6},
        {key("2024-03-09", "impressions", "DE"), 7},
    };
    EXPECT_EQ(withDay.values, expected);
    EXPECT_EQ(withDay.cursor, "2024-03-09");

    // Without a processing day the DE row is dropped. The cursor then ends on 2024-03-02, the only
    // day that was stored.
    const Mapped withoutDay = map(text, std::nullopt, std::nullopt, "2024-03-02");
    EXPECT_EQ(withoutDay.values.size(), 1u);
    EXPECT_EQ(withoutDay.cursor, "2024-03-02");
}

TEST(AnalyticsMetricMappingTest, CursorOnlyMovesForward) {
    // The latest day stands in the middle, so keeping the day of the last row, 2025-02-28, would
    // fail here. "Foo" with a text cell yields no value.
    const std::string text = "Date\tFoo\n2025-02-27\tx\n2025-03-01\tx\n2025-02-28\tx\n";
    EXPECT_EQ(map(text, "2025-02-28").cursor, "2025-03-01");
    EXPECT_EQ(map(text, "2025-03-05").cursor, "2025-03-05");
    // Rows that write nothing still move it.
    EXPECT_TRUE(map(text).values.empty());
    EXPECT_EQ(map(text).cursor, "2025-03-01");
}

// Apple splits a report by columns the table does not keep (here the app
// version), and one instance's rows can arrive in two segment files. Counts
// of the slices add up; unique counts must not (one person can be in both
// slices), so the larger slice is kept; a rate keeps the last value.
TEST(AnalyticsMetricMappingTest, RowsMeetingOnOneKeyCombineByTheirKind) {
    const std::string first =
        "Date\tApp Version\tEvent\tTerritory\tCounts\tUnique Counts\tConversion Rate\n"
        "2025-03-01\t1.0\tImpression\tUS\t10\t8\t0.5\n"
        "2025-03-01\t1.1\tImpression\tUS\t30\t20\t0.25\n";
    const std::string second =
        "Date\tApp Version\tEvent\tTerritory\tCounts\tUnique Counts\tConversion Rate\n"
        "2025-03-01\t1.2\tImpression\tUS\t5\t5\t0.1\n";
    MetricBatch batch;
    std::optional<std::string> cursor;
    // Both segments go into one batch and share one cursor. With a batch for each file, the slices
    // of the second could not be combined with those of the first.
    batch.addSegment(first, std::nullopt, "2000-01-01", cursor);
    batch.addSegment(second, std::nullopt, "2000-01-01", cursor);
    // Counts: 10 + 30 + 5 = 45. Unique counts: the largest of 8, 20 and 5 is 20. Rate: 0.5, then
    // 0.25, then 0.1, and the last one stays.
    const std::map<MetricKey, double> expected = {
        {key("2025-03-01", "impressions", "US"), 45},
        {key("2025-03-01", "impressions_unique", "US"), 20},
        {key("2025-03-01", "conversionRate", "US"), 0.1},
    };
    EXPECT_EQ(batch.values(), expected);
}

// Two columns of one row that name one metric are the same figure twice.
TEST(AnalyticsMetricMappingTest, TwoColumnsOfOneRowAreNotAdded) {
    const Mapped m = map("Date\tDownloads\tUnits\n2025-03-01\t4\t4\n");
    // Both headings map to "units", and the result is 4, not 8. Adding is meant for separate rows,
    // not for two columns of the same row.
    EXPECT_EQ(m.values.at(key("2025-03-01", "units")), 4);
}

TEST(AnalyticsMetricMappingTest, DifferentDimensionsStayApart) {
    test::EngagementRow iphone;
    iphone.counts = "10";
    iphone.uniqueCounts = "9";
    test::EngagementRow ipad = iphone;
    ipad.device = "iPad";
    ipad.counts = "4";
    ipad.uniqueCounts = "4";
    const Mapped m = map(test::engagementText({iphone, ipad}));
    // Two devices with impressions and unique impressions each. If the device were left out of the
    // key, only two values would remain.
    EXPECT_EQ(m.values.size(), 4u);
    double impressions = 0;
    for (const auto& [k, v] : m.values)
        if (k.name == "impressions") impressions += v;
    EXPECT_EQ(impressions, 14);
}

// Apple's "App Downloads Standard" layout: "Counts" per "Download Type".
// First-time downloads are the stored "units", summed over slices the table
// doesn't keep; redownloads, updates and restores are no downloads.
TEST(AnalyticsMetricMappingTest, DownloadsReportGivesFirstTimeDownloadsAsUnits) {
    // Makes a row from the fields that matter here. The version is not part of the key while the
    // device is, so rows with versions 1.0 and 1.1 meet and the iPad row stays apart.
    auto row = [](std::string type, std::string counts, std::string version = "1.0", std::string device = "iPhone") {
        test::DownloadsRow r;
        r.downloadType = std::move(type);
        r.counts = std::move(counts);
        r.appVersion = std::move(version);
        r.device = std::move(device);
        return r;
    };
    const Mapped m = map(test::downloadsText({row("First-time download", "7"), row("First-time download", "5", "1.1"),
                                               row("Redownload", "40"), row("Manual update", "90"),
                                               row("Auto-update", "300"), row("Restore", "2"),
                                               row("First-time download", "3", "1.0", "iPad")}));
    // The whole map is compared, so a redownload or update stored under any name would show up as
    // an extra entry. The iPhone units are 7 + 5 = 12, and the iPad keeps its 3.
    std::map<std::pair<std::string, std::string>, double> byNameAndDevice;
    for (const auto& [k, v] : m.values) byNameAndDevice[{k.name, k.device}] += v;
    EXPECT_EQ(byNameAndDevice, (std::map<std::pair<std::string, std::string>, double>{
                                   {{"units", "iPhone"}, 12}, {{"units", "iPad"}, 3}}));
    EXPECT_EQ(m.cursor, "2026-03-14");
}

// A file without data rows must leave an unset cursor unset, or later instances could be skipped
// although nothing was read.
TEST(AnalyticsMetricMappingTest, HeaderOnlyOrEmptyFilesWriteNothing) {
    EXPECT_TRUE(map("").values.empty());
    EXPECT_TRUE(map("Date\tImpressions\n").values.empty());
    EXPECT_EQ(map("Date\tImpressions\n").cursor, std::nullopt);
}

}  // namespace
}  // namespace qelt
