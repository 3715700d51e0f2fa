#pragma once
// Downloads and sales of one app: units and developer proceeds over the last
// N days up to yesterday, from the daily sales summary rows the sync stores,
// with totals, one row per day, the top territories and one row per Apple
// product type, plus the freshness of the sales data.
//
// Runs on the caller's thread; keeps no state. The sync state and the
// report-day coverage are read first, each in its own read; the window's rows
// are then read once and added up by day, territory and product type, so
// every figure agrees with the others.

#include "queries/Money.h"
#include "queries/QueryHelpers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt {

class Warehouse;

namespace SalesMetrics {
enum class UnitKind { FirstTimeDownload, Redownload, Update, InAppPurchase, Other };
}  // namespace SalesMetrics

// Units of one selection by what they are, after Apple's product type
// identifiers (see SalesMetrics::unitKind).
struct UnitBreakdown {
    std::int64_t downloads = 0;           // first-time downloads + redownloads
    std::int64_t firstTimeDownloads = 0;
    std::int64_t redownloads = 0;
    std::int64_t updates = 0;
    std::int64_t inAppPurchases = 0;      // in-app purchase and subscription units

    void add(SalesMetrics::UnitKind kind, std::int64_t units);

    // Adds the keys "downloads", "first_time_downloads", "redownloads",
    // "updates" and "in_app_purchases" to `object`.
    void put(nlohmann::json& object) const;
    bool operator==(const UnitBreakdown&) const = default;
};

struct SalesMetricsResult {
    struct DayRow {
        std::string date;  // "yyyy-MM-dd"
        std::int64_t units = 0;  // every product type
        UnitBreakdown kinds;
        MoneyTotal proceeds;     // "proceeds", "proceeds_currency", "proceeds_by_currency"

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const DayRow&) const = default;
    };

    struct TerritoryRow {
        std::string territory;  // "UNKNOWN" for a NULL territory
        std::int64_t units = 0;
        UnitBreakdown kinds;
        MoneyTotal proceeds;

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const TerritoryRow&) const = default;
    };

    struct ProductTypeRow {
        std::string productType;  // as stored; empty for NULL
        std::string category;     // "app_download", "in_app_purchase", "subscription" or "other"
        std::int64_t units = 0;
        MoneyTotal proceeds;

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const ProductTypeRow&) const = default;
    };

    std::string appId;
    QueryPeriod period;
    std::string syncStatus;        // stored status of "sales_reports", or "never_synced"
    std::int64_t totalUnits = 0;   // every product type: updates and in-app purchases too
    UnitBreakdown kinds;
    MoneyTotal totalProceeds;      // "total_proceeds", "proceeds_currency", "proceeds_by_currency"
    std::vector<DayRow> byDay;     // oldest first; days without rows are not listed
    std::vector<TerritoryRow> byTerritory;      // at most 25, most units first
    std::vector<ProductTypeRow> byProductType;  // most units first
    std::optional<std::string> coverageFrom;    // account-wide sales report days ok/empty
    std::optional<std::string> coverageTo;
    std::string note;

    [[nodiscard]] nlohmann::json toJson() const;
    bool operator==(const SalesMetricsResult&) const = default;
};

namespace SalesMetrics {

inline constexpr int kTerritoryLimit = 25;

inline constexpr std::string_view kEmptyNote =
    "No sales/download rows in this period. Sync Sales (first run backfills ~365 days Apple still retains; "
    "then incremental).";

// The run: window of `periodDays` days ending yesterday (today is the GMT date
// of the warehouse's clock). `territory`, when given and not empty, narrows
// every figure to that territory, written in either ISO form in any case
// (Territory::storedForms); when it matches no row of the window, the note
// says so and names the territories that have rows.
// Throws the warehouse's errors (SqliteError, WarehouseClosedError) from the
// sync-state read or the sums; a failing coverage read only leaves the
// coverage fields absent.
[[nodiscard]] SalesMetricsResult run(Warehouse& warehouse, const std::string& appId, int periodDays,
                                     const std::optional<std::string>& territory = std::nullopt);

// The coarse category of an Apple product-type identifier (case ignored):
// "app_download", "in_app_purchase", "subscription" or "other".
[[nodiscard]] std::string category(std::string_view productType);

// What a unit of an Apple product type is (case ignored), after Apple's
// product type identifiers; see the lists in the source.
[[nodiscard]] UnitKind unitKind(std::string_view productType);

// The product types of auto-renewable subscription purchases and renewals,
// upper-case: the money a subscription actually brought in.
[[nodiscard]] const std::vector<std::string_view>& autoRenewableSubscriptionTypes();

// The units of `appId` between two days (inclusive), all territories.
[[nodiscard]] UnitBreakdown unitsBetween(Warehouse& warehouse, const std::string& appId, const std::string& start,
                                         const std::string& end);

// The note for a non-empty window.
[[nodiscard]] std::string unitsNote();

}  // namespace SalesMetrics

}  // namespace qelt
