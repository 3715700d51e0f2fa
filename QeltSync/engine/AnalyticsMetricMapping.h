#pragma once
// Turns the rows of App Store analytics segment files into metric values keyed
// the way the warehouse's analytics_metrics table keys them.
//
// Every file row is read twice, and both readings produce values:
//  - by column: a column whose header names a known metric ("Impressions",
//    "Page Views", ...) holds that metric's value;
//  - by row: a "Metric"/"Event" column names the metric, a "Counts" column
//    holds its value and an optional "Unique Counts" column its unique value.
//
// Apple splits a report by more columns than the table keeps (app version,
// source info, page title, ...), and one instance's rows can be spread over
// several segment files. MetricBatch therefore gathers all rows of one report
// instance before anything is stored, and combines rows that land on the same
// stored key by the nature of the metric (see mergeRuleFor).
//
// Pure code: no warehouse, no network, no clock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/TSVParser.h"

namespace qelt::AnalyticsMetricMapping {

// Every stored analytics value is a daily value.
inline constexpr std::string_view kGranularity = "DAILY";

// A header or metric text to its stored metric name: blanks, underscores and
// hyphens removed, lower-cased, looked up in the fixed name table. nullopt for
// a text the table does not know.
[[nodiscard]] std::optional<std::string> normalizedMetricName(std::string_view text);

// The unique-count name of "impressions", "pageViewCount" or "taps" (exact
// case); nullopt for any other text.
[[nodiscard]] std::optional<std::string> uniqueMetricName(std::string_view storedName);

// The row's day ("Date", "date", "Processing Date") when it is a real day
// (see normalizedReportDate), else the fallback when that is one, else "".
[[nodiscard]] std::string analyticsRowDate(const TSVRow& row, const std::optional<std::string>& fallback);

// How values of one stored key from different file rows combine.
enum class MergeRule {
    // Counts of disjoint slices (rows that differ only in a column the table
    // does not keep) add up to the count of the coarser key.
    sum,
    // Unique counts are de-duplicated by Apple within each slice; the same
    // person can be in several slices, so adding them over-counts. The largest
    // slice is the one figure that is certainly not above the true unique
    // count (and an exact duplicate row gives its own value).
    max,
    // A ratio cannot be combined without its weights; the last row wins.
    replace,
};
[[nodiscard]] MergeRule mergeRuleFor(std::string_view storedName);

// The stored key of one analytics value (app id and granularity are fixed per
// batch and left out).
struct MetricKey {
    std::string date;
    std::string name;
    std::string territory;
    std::string sourceType;
    std::string device;
    std::string pageType;
    std::string engagementType;
    std::string platformVersion;

    friend bool operator<(const MetricKey& a, const MetricKey& b) {
        return std::tie(a.date, a.name, a.territory, a.sourceType, a.device, a.pageType, a.engagementType,
                        a.platformVersion) < std::tie(b.date, b.name, b.territory, b.sourceType, b.device,
                                                      b.pageType, b.engagementType, b.platformVersion);
    }
    friend bool operator==(const MetricKey&, const MetricKey&) = default;
};

// The values of one report instance, gathered over its segment files.
class MetricBatch final {
public:
    // `appId`: the app of the report request. A row whose "App Apple
    // Identifier" is present and another app's is skipped (counted in
    // foreignRows()); an empty id takes every row.
    explicit MetricBatch(std::string appId = {}) : m_appId(std::move(appId)) {}

    // Reads one segment file's text. Rows without a day (neither a readable
    // date nor the processing day; counted in undatedRows()) and rows dated
    // before windowStart are skipped; a value that is not finite, or a sum
    // that overflows, throws ValueOutOfRangeError;
    // every other row raises cursor to its day when that is later (a missing
    // cursor takes the day), whether or not the row held a value.
    // Returns the number of values the file's rows produced (before merging).
    std::int64_t addSegment(std::string_view text, const std::optional<std::string>& processingDay,
                            std::string_view windowStart, std::optional<std::string>& cursor);

    // Same as addSegment for rows that are already parsed.
    std::int64_t addRows(const std::vector<TSVRow>& rows, const std::optional<std::string>& processingDay,
                         std::string_view windowStart, std::optional<std::string>& cursor);

    // The merged values, one per stored key, in key order.
    [[nodiscard]] const std::map<MetricKey, double>& values() const noexcept { return m_values; }
    [[nodiscard]] bool empty() const noexcept { return m_values.empty(); }
    void clear() noexcept { m_values.clear(); }
    [[nodiscard]] std::int64_t undatedRows() const noexcept { return m_undatedRows; }
    [[nodiscard]] std::int64_t foreignRows() const noexcept { return m_foreignRows; }

private:
    std::string m_appId;
    std::map<MetricKey, double> m_values;
    std::int64_t m_undatedRows = 0;
    std::int64_t m_foreignRows = 0;
};

}  // namespace qelt::AnalyticsMetricMapping
