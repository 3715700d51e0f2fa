#pragma once
// The written customer reviews of one app: the rating distribution and
// average of a window ending today (narrowed by optional rating and territory
// filters), the newest negative reviews of that window, lifetime figures over
// every stored review, the review summaries stored for the app, and the
// freshness of the reviews source.
//
// Runs on the caller's thread; keeps no state. The sync state is read first in
// its own read; every review figure then comes from one read block.

#include "queries/QueryHelpers.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt {

class Warehouse;

struct ReviewAnalysisResult {
    using Period = QueryPeriod;

    struct TerritoryCount {
        std::string territory;  // "UNKNOWN" for reviews without a territory
        std::int64_t count = 0;

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const TerritoryCount&) const = default;
    };

    struct Lifetime {
        std::int64_t totalWrittenReviews = 0;
        std::optional<double> averageRating;  // 2 decimals; absent without ratings
        std::int64_t indiaReviews = 0;        // territory exactly "IND"
        std::vector<TerritoryCount> byTerritory;  // largest count first, no limit

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const Lifetime&) const = default;
    };

    struct PeriodStats {
        std::int64_t totalReviews = 0;
        std::optional<double> averageRating;  // 2 decimals; absent when totalReviews is 0
        // Rating as decimal text -> count; "1" to "5" always present.
        std::map<std::string, std::int64_t> histogram;

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const PeriodStats&) const = default;
    };

    struct ReviewSample {
        std::string id;
        std::int64_t rating = 0;
        std::optional<std::string> title;
        std::optional<std::string> body;
        std::optional<std::string> territory;
        std::optional<std::string> createdDate;  // as stored

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const ReviewSample&) const = default;
    };

    struct Summary {
        std::string platform;
        std::optional<std::string> territory;
        std::optional<std::string> text;

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const Summary&) const = default;
    };

    std::string appId;
    Period period;
    std::optional<std::string> asOf;  // last sync time of the reviews source
    std::string syncStatus;
    std::string note;
    Lifetime lifetime;
    PeriodStats periodStats;
    std::vector<ReviewSample> topNegativeReviews;
    std::vector<Summary> aiSummaries;
    std::vector<std::string> gaps;

    [[nodiscard]] nlohmann::json toJson() const;
    bool operator==(const ReviewAnalysisResult&) const = default;
};

namespace ReviewAnalysis {

inline constexpr std::int64_t kMaxSamples = 100;

inline constexpr std::string_view kNote =
    "customerReviews returns written reviews only. App Store 'ratings' count includes rating-only submissions and "
    "is not available via this API.";
inline constexpr std::string_view kNeverSyncedGap = "Reviews have never been synced.";
// The last run failed: "The last reviews sync failed: <error>. The stored
// reviews may be incomplete." (the error left out when none is stored).
inline constexpr std::string_view kFailedSyncGapStart = "The last reviews sync failed";
inline constexpr std::string_view kFailedSyncGapEnd = ". The stored reviews may be incomplete.";
// No run has read the listing to its end yet (a finished sync that stopped
// at its page limit, or a first sync cut short).
inline constexpr std::string_view kIncompleteHistoryGap =
    "Older reviews may be missing: the review listing has not been read to its end yet; the next reviews sync "
    "reads on.";
// A run reading the new reviews on top stopped (cut off, or at
// its page limit) before it came down to the reviews stored before it: the
// ones in between are owed. With an older part owed too, both notes show,
// this one first.
inline constexpr std::string_view kCutCatchUpGap =
    "Recent reviews may be missing: a reviews sync stopped before it came down to the reviews stored earlier, so "
    "reviews between those and the ones it stored may not be stored yet; the next reviews sync reads on.";

// The window holds `periodDays` days ending today (the GMT date of the
// warehouse's clock). minRating, maxRating and territory (either ISO form,
// any case: Territory::storedForms) narrow only the window's figures and samples.
// sampleLimit is clamped to 0...100. Throws the warehouse's errors; nothing
// partial is returned.
[[nodiscard]] ReviewAnalysisResult run(Warehouse& warehouse, const std::string& appId, int periodDays,
                                       const std::optional<std::int64_t>& minRating = std::nullopt,
                                       const std::optional<std::int64_t>& maxRating = std::nullopt,
                                       const std::optional<std::string>& territory = std::nullopt,
                                       std::int64_t sampleLimit = 25);

}  // namespace ReviewAnalysis

}  // namespace qelt
