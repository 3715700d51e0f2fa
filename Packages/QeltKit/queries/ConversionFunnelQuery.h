#pragma once
// How App Store visitors turn into downloads for one app: impressions,
// product page views and first-time downloads over a window of whole days
// ending yesterday, the page-view-to-download rate, the change against the
// prior window of the same length, a per-territory breakdown, and notes on
// missing or pending analytics data.
//
// Reads `analytics_metrics` (filled by the analytics sync job), the app's
// "analytics" sync state and the app's analytics row count. Read-only and
// stateless: safe to call from any thread; each read queues on the
// warehouse's own lock.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "queries/QueryHelpers.h"

namespace qelt {

class Warehouse;

struct ConversionFunnelResult {
    struct Prior {
        std::string start;
        std::string end;

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const Prior&) const = default;
    };

    struct Trend {
        double impressionsDelta = 0;
        double impressionsUniqueDelta = 0;
        double pageViewsDelta = 0;
        double downloadsDelta = 0;
        std::optional<double> conversionRatePrior;  // prior downloads / prior page views, 4 places
        std::optional<double> conversionRateDelta;  // both rates present: their difference, 4 places

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const Trend&) const = default;
    };

    struct TerritoryRow {
        std::string territory;  // as stored; an empty text stays empty
        double impressions = 0;
        double impressionsUnique = 0;  // overview rows only
        double pageViews = 0;
        double downloads = 0;
        std::optional<double> conversionRate;

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const TerritoryRow&) const = default;
    };

    // Fixed texts telling an agent how each figure is built.
    struct MetricDefinitions {
        std::string impressions;
        std::string impressionsUnique;
        std::string pageViews;
        std::string downloads;

        [[nodiscard]] static MetricDefinitions standard();
        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const MetricDefinitions&) const = default;
    };

    std::string appId;
    QueryPeriod period;
    Prior priorPeriod;
    std::optional<std::string> asOf;
    std::string syncStatus;
    std::string territory;  // the filter given, or "ALL"
    double impressions = 0;
    double impressionsUnique = 0;
    std::string impressionsUniqueSource;
    double impressionsUniqueDimensionedSum = 0;
    double pageViews = 0;
    double downloads = 0;
    std::optional<double> conversionRate;
    Trend trendVsPriorPeriod;
    std::optional<std::vector<TerritoryRow>> byTerritory;  // only without a territory filter
    MetricDefinitions metricDefinitions = MetricDefinitions::standard();
    std::vector<std::string> gaps;

    [[nodiscard]] nlohmann::json toJson() const;
    bool operator==(const ConversionFunnelResult&) const = default;
};

namespace ConversionFunnel {

// The analytics metric names the funnel reads, exactly as the sync stores them.
inline constexpr const char* kMetricImpressions = "impressions";
inline constexpr const char* kMetricImpressionsUnique = "impressions_unique";
inline constexpr const char* kMetricPageViews = "pageViewCount";
inline constexpr const char* kMetricUnits = "units";

// Notes that `gaps` can hold.
inline constexpr const char* kFirstRequestNote =
    "Waiting on Apple for analytics segments. Report requests are created; first ONGOING delivery usually "
    "takes 24\u201348 hours (sometimes a few days). Retry later \u2014 no action needed unless you see a "
    "forbidden/role error.";
inline constexpr const char* kWaitingNote =
    "Waiting on Apple for analytics segments. First ONGOING delivery usually takes 24\u201348 hours.";
inline constexpr const char* kNeverSyncedNote = "Analytics data has never been synced successfully.";
inline constexpr const char* kNoActivityNote =
    "No engagements/units rows for this period (pageViewCount/units/impressions).";
inline constexpr const char* kNoOverviewNote =
    "No undimensioned impressions_unique rows (Apple Standard engagement TSV always includes Source "
    "Type/Device). ASC UI Unique is unduplicated server-side and cannot be reconstructed by SUM(Unique "
    "Counts) across dimensions. Use impressions (SUM of Counts) for additive volume; treat ASC Unique as "
    "non-comparable unless overview segments appear.";

// Runs the funnel for `appId` over `periodDays` whole days ending yesterday
// (by the GMT date of the warehouse's clock). With a territory, every sum of both windows counts
// only rows of that territory, written in either ISO form in any case
// (Territory::storedForms; a blank text meets the blank, undimensioned rows),
// and no breakdown is made; when it meets no row while other territories
// have some, `gaps` says so and names them. Without one, `territory` reads
// "ALL" and `by_territory` lists every territory of the window, most
// downloads first.
// Throws the warehouse's error when the sync-state read, a sum or the
// breakdown fails; a failing row count is read as 0.
[[nodiscard]] ConversionFunnelResult run(Warehouse& warehouse, const std::string& appId, int periodDays,
                                         const std::optional<std::string>& territory = std::nullopt);

}  // namespace ConversionFunnel

}  // namespace qelt
