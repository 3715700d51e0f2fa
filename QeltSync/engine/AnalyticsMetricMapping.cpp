/*
 * Turns the rows of segment files into one number per stored key, merged over the files fed to the
 * same batch. addSegment parses the text and hands it to addRows, which drops rows by app, day and
 * window, collects each remaining row's values by stored name, and then merges them into the
 * batch. The stored name also picks the merge rule, so renaming a metric can change its
 * arithmetic. Rows of different report instances must not share an uncleared batch, or counts
 * under equal keys would add up. The cursor belongs to the caller and moves on across batches.
 */
#include "engine/AnalyticsMetricMapping.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/ReportDates.h"
#include "engine/ReportRows.h"

namespace qelt::AnalyticsMetricMapping {
namespace {

// Normalised key -> stored name. Keys are compared after normalisation, so
// "Page Views", "page_views" and "PAGE-VIEWS" all meet "pageviews".
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kMetricNames = {{
    {"units", "units"},
    {"downloads", "units"},
    {"firsttimedownloads", "units"},
    {"pageviewcount", "pageViewCount"},
    {"pageviews", "pageViewCount"},
    {"pageview", "pageViewCount"},
    {"productpageviews", "pageViewCount"},
    {"productpageview", "pageViewCount"},
    {"pageviewunique", "page_views_unique"},
    {"pageviewsunique", "page_views_unique"},
    {"productpageviewunique", "page_views_unique"},
    {"impressions", "impressions"},
    {"impression", "impressions"},
    {"impressionunique", "impressions_unique"},
    {"impressionsunique", "impressions_unique"},
    {"tap", "taps"},
    {"taps", "taps"},
    {"tapunique", "taps_unique"},
    {"tapsunique", "taps_unique"},
    {"conversionrate", "conversionRate"},
}};

// Looked up by stored name, so the keys keep its case. A name not listed, such as units, has no
// unique form, and a unique count beside it is dropped.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kUniqueNames = {{
    {"impressions", "impressions_unique"},
    {"pageViewCount", "page_views_unique"},
    {"taps", "taps_unique"},
}};

// The white-space class of the name normalisation: ASCII blanks and line
// breaks plus the Unicode spaces Apple's files could carry (no-break space,
// the U+2000 block, line/paragraph separators, narrow and ideographic spaces).
std::size_t whitespaceLength(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // Past the end this gives 0, which no test accepts, so a sequence cut short counts as ordinary
    // text and nothing is read beyond the view.
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 ||
                                       at(2) == 0xAF))
        return 3;
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Only A to Z are lowered and other kept bytes are copied as they are, so the result does not
// depend on the locale. "First-Time Downloads" becomes "firsttimedownloads", which the table maps
// to units.
std::string normalizedKey(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const auto ws = whitespaceLength(text, i)) {
            i += ws;
            continue;
        }
        const char c = text[i++];
        if (c == '_' || c == '-') continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

// Gives unknown metrics their stored name. Unlike normalizedKey it removes plain spaces alone and
// keeps case and underscores: "Crash Count" is stored as "CrashCount".
std::string withoutBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ') out.push_back(c);
    return out;
}

struct Dimensions {
    std::string territory, sourceType, device, pageType, engagementType, platformVersion;
};

// The values are matched to the struct by position and all are strings, so a swapped pair would
// still compile and file values under the wrong dimension.
Dimensions readDimensions(const TSVRow& row) {
    return Dimensions{
        TSVParser::field(row, {"Territory", "Country", "Country Code", "Storefront"}),
        TSVParser::field(row, {"Source Type"}),
        TSVParser::field(row, {"Device"}),
        TSVParser::field(row, {"Page Type"}),
        TSVParser::field(row, {"Engagement Type"}),
        TSVParser::field(row, {"Platform Version"}),
    };
}

}  // namespace

std::optional<std::string> normalizedMetricName(std::string_view text) {
    const std::string key = normalizedKey(text);
    for (const auto& [from, to] : kMetricNames)
        if (from == key) return std::string(to);
    return std::nullopt;
}

std::optional<std::string> uniqueMetricName(std::string_view storedName) {
    for (const auto& [from, to] : kUniqueNames)
        if (from == storedName) return std::string(to);
    return std::nullopt;
}

std::string analyticsRowDate(const TSVRow& row, const std::optional<std::string>& fallback) {
    const std::string cell = TSVParser::field(row, {"Date", "date", "Processing Date"});
    if (auto day = normalizedReportDate(std::string_view(cell))) return *day;
    if (fallback && isDayText(*fallback)) return *fallback;
    return {};
}

MergeRule mergeRuleFor(std::string_view storedName) {
    if (storedName == "conversionRate") return MergeRule::replace;
    constexpr std::string_view kUniqueSuffix = "_unique";
    // The length test comes first because the subtraction is unsigned and would wrap for a shorter
    // name such as "taps".
    if (storedName.size() >= kUniqueSuffix.size() &&
        storedName.substr(storedName.size() - kUniqueSuffix.size()) == kUniqueSuffix)
        return MergeRule::max;
    return MergeRule::sum;
}

std::int64_t MetricBatch::addSegment(std::string_view text, const std::optional<std::string>& processingDay,
                                     std::string_view windowStart, std::optional<std::string>& cursor) {
    return addRows(TSVParser::parse(text), processingDay, windowStart, cursor);
}

std::int64_t MetricBatch::addRows(const std::vector<TSVRow>& rows, const std::optional<std::string>& processingDay,
                                  std::string_view windowStart, std::optional<std::string>& cursor) {
    std::int64_t produced = 0;
    for (const TSVRow& row : rows) {
        // Another app's row would be counted as this app's figures.
        if (!m_appId.empty()) {
            // Tested before the date, so another app's row cannot move the cursor.
            const std::string rowApp = TSVParser::field(row, {"App Apple Identifier"});
            if (!rowApp.empty() && rowApp != m_appId) {
                ++m_foreignRows;
                continue;
            }
        }
        const std::string date = analyticsRowDate(row, processingDay);
        if (date.empty()) {
            ++m_undatedRows;
            continue;
        }
        if (date < windowStart) continue;

        const Dimensions dims = readDimensions(row);
        // One row's own values: a later reading of the same name replaces an
        // earlier one (two columns of one row naming one metric are the same
        // figure twice, never two slices to add).
        std::map<std::string, double> own;
        // produced counts readings, not keys: "Page Views" and "Product Page Views" in one row
        // leave one entry in own but add 2.
        for (const auto& [header, cell] : row) {
            if (auto name = normalizedMetricName(header)) {
                own[*name] = TSVParser::number(cell);
                ++produced;
            }
        }
        // App Downloads: "Counts" per "Download Type". Only first-time
        // downloads are downloads (redownloads, updates and restores are not).
        if (const std::string type = TSVParser::field(row, {"Download Type"}); !type.empty()) {
            // The singular text is matched here; the name table lists the plural for headers. The
            // value replaces a units figure already read from a column of this row.
            if (normalizedKey(type) == "firsttimedownload") {
                own["units"] = TSVParser::number(TSVParser::field(row, {"Counts", "Count"}));
                ++produced;
            }
        }
        const std::string metric = TSVParser::field(row, {"Metric", "Event", "Event Name"});
        const std::string count = TSVParser::field(row, {"Counts", "Count", "Value", "Units"});
        const std::string unique = TSVParser::field(row, {"Unique Counts", "Unique Count", "UniqueCounts"});
        if (!metric.empty() && (!count.empty() || !unique.empty())) {
            // For "Page Views" with counts 100 and unique counts 40 this row yields pageViewCount
            // 100 and page_views_unique 40. An unknown name is kept, but its unique count is
            // dropped.
            const std::string name = normalizedMetricName(metric).value_or(withoutBlanks(metric));
            if (!count.empty()) {
                own[name] = TSVParser::number(count);
                ++produced;
            }
            if (!unique.empty()) {
                if (auto uniqueName = uniqueMetricName(name)) {
                    own[*uniqueName] = TSVParser::number(unique);
                    ++produced;
                }
            }
        }

        for (const auto& [name, value] : own) {
            MetricKey key{date, name, dims.territory, dims.sourceType, dims.device, dims.pageType,
                          dims.engagementType, dims.platformVersion};
            // finiteValue runs before the key is looked up, so a bad number throws even when the
            // key exists; std::max would otherwise quietly ignore a NaN. The switch uses name from
            // own because key may have been moved from.
            auto [it, inserted] = m_values.try_emplace(std::move(key), finiteValue(value));
            if (inserted) continue;
            // Two rows with the same dimensions and day, impressions 30 and 12 with uniques 20 and
            // 9, end as 42 and 20.
            switch (mergeRuleFor(name)) {
            case MergeRule::sum: it->second += value; break;
            case MergeRule::max: it->second = std::max(it->second, value); break;
            case MergeRule::replace: it->second = value; break;
            }
            // Two finite values can still add up to infinity, so the result is checked again.
            it->second = finiteValue(it->second);
        }

        // Comes after the merge, so a row that throws does not raise the cursor.
        if (!cursor || *cursor < date) cursor = date;
    }
    return produced;
}

}  // namespace qelt::AnalyticsMetricMapping
