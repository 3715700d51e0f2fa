#pragma once
// How one app's subscriptions are doing: starts, cancellations, reactivations
// and renewals over the app's whole stored history and over a window of whole
// days ending yesterday, by territory and by Apple's event name; the active
// subscribers of the latest reported day, in total and per subscription; the
// window's churn rate; the developer proceeds received in the window per
// currency; and, named apart, the latest day's recurring proceeds of the
// active subscriptions.
//
// The SUBSCRIPTION report's proceeds are a stock (paying subscribers that day
// times what one brings in per period), not money received that day: adding
// them over a window counts a monthly subscriber about thirty times. Money
// received comes from the auto-renewable subscription rows of the sales
// summary instead.
//
// Reads `subscription_events`, `subscriber_snapshots`, `subscription_summary`
// and `sales_metrics` in one read block (one consistent state), after the
// app's "subscription_events" sync state. Read-only and stateless: safe to
// call from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "queries/QueryHelpers.h"

namespace qelt {

class Warehouse;

struct SubscriptionHealthResult {
    struct Aggregate {
        struct Territory {
            std::string territory;  // "UNKNOWN" for rows without one
            std::int64_t newSubs = 0;
            std::int64_t cancellations = 0;
            std::int64_t renewals = 0;

            [[nodiscard]] nlohmann::json toJson() const;
            bool operator==(const Territory&) const = default;
        };
        struct EventType {
            std::string eventType;  // Apple's event name as stored
            std::int64_t quantity = 0;

            [[nodiscard]] nlohmann::json toJson() const;
            bool operator==(const EventType&) const = default;
        };

        std::int64_t newSubs = 0;
        std::int64_t cancellations = 0;
        std::int64_t reactivations = 0;
        std::int64_t renewals = 0;
        std::int64_t otherEvents = 0;
        std::int64_t netChange = 0;  // new + reactivations - cancellations
        std::vector<Territory> byTerritory;  // most new subscriptions first
        std::vector<EventType> byEventType;  // largest quantity first
        std::optional<std::string> firstEventDate;        // lifetime only
        std::optional<std::string> lastEventDate;         // lifetime only
        std::optional<std::int64_t> eventRows;            // lifetime only
        std::optional<std::int64_t> activeSubscribersLatest;
        std::optional<double> churnRate;                  // window only

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const Aggregate&) const = default;
    };

    struct ProductActive {
        std::string subscriptionName;
        std::int64_t activeCount = 0;

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const ProductActive&) const = default;
    };

    struct CurrencyProceeds {
        std::string currency;  // "UNKNOWN" for rows without one
        double developerProceeds = 0;

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const CurrencyProceeds&) const = default;
    };

    std::string appId;
    QueryPeriod period;
    std::optional<std::string> asOf;
    std::string syncStatus;
    std::string note;
    Aggregate lifetime;
    Aggregate periodStats;
    std::vector<ProductActive> activeByProduct;       // by subscription name
    // Received in the window (sales summary, auto-renewable subscriptions), by currency code.
    std::vector<CurrencyProceeds> proceedsByCurrency;
    // The SUBSCRIPTION summary's latest day and its recurring proceeds of the
    // subscriptions active that day, by currency code.
    std::optional<std::string> latestRecurringProceedsDate;
    std::vector<CurrencyProceeds> latestRecurringProceedsByCurrency;
    std::vector<std::string> gaps;

    [[nodiscard]] nlohmann::json toJson() const;
    bool operator==(const SubscriptionHealthResult&) const = default;
};

namespace SubscriptionHealth {

inline constexpr const char* kNote =
    "proceeds_by_currency is the money received in the period: the auto-renewable subscription rows (product "
    "types IAY, IAY-M) of the daily SALES SUMMARY, added per currency. It no longer adds up the SUBSCRIPTION "
    "report's daily value over the period's days. latest_recurring_proceeds_by_currency is that daily value on "
    "its latest day (latest_recurring_proceeds_date): the recurring proceeds of the subscriptions active that "
    "day, not money received. Active subscribers come from SUBSCRIPTION summary reports; event reports do not "
    "include money.";
inline constexpr const char* kNeverSyncedGap = "Subscriptions have never been synced.";
// The last run failed: "The last subscriptions sync failed: <error>. The
// stored subscription figures may be incomplete." (without ": <error>" when
// none is stored). Given in place of the never-synced text.
inline constexpr const char* kFailedSyncGapStart = "The last subscriptions sync failed";
inline constexpr const char* kFailedSyncGapEnd = ". The stored subscription figures may be incomplete.";
inline constexpr const char* kNoEventsGap =
    "No subscription events yet. Empty days return 404 from Apple and are skipped.";

// Runs the query for `appId` with a window of `periodDays` whole days ending
// yesterday (by the GMT date of the warehouse's clock). Throws the warehouse's error when the
// sync-state read or any statement fails; there is no partial result.
[[nodiscard]] SubscriptionHealthResult run(Warehouse& warehouse, const std::string& appId, int periodDays);

}  // namespace SubscriptionHealth

}  // namespace qelt
