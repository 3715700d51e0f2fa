/*
 * Fills a warehouse with sales and subscription rows whose totals can be worked out by hand. Every
 * date comes from dayBefore, which reads the warehouse's clock at the time of seeding, so moving
 * the clock later leaves the stored rows where they were.
 */
#include "support/MoneyFixtures.h"

#include <chrono>

#include "queries/QueryHelpers.h"

namespace qelt {

namespace {

// The SKU follows from the type, such as "SKU-IA1", so rows of different types are different
// products. `proceeds` is the amount for the whole row, not per unit.
void sale(Warehouse& w, const std::string& appId, const std::string& day, const std::string& type,
          const std::string& territory, std::int64_t units, double proceeds, const std::string& currency) {
    w.upsertSalesMetric(appId, day, "SKU-" + type, type, territory, units, std::nullopt, proceeds, currency,
                        appId, std::string("Money App"));
}

}  // namespace

std::string dayBefore(Warehouse& warehouse, int daysAgo) {
    // Cuts the time down to midnight before counting back: at 2024-03-15T12:00:00Z, 1 gives
    // 2024-03-14.
    const auto today = std::chrono::floor<std::chrono::days>(warehouse.clock().now());
    return QueryHelpers::format(today - std::chrono::days{daysAgo});
}

void seedMixedSales(Warehouse& w, const std::string& appId) {
    const std::string day1 = dayBefore(w, 1);
    const std::string day2 = dayBefore(w, 2);
    sale(w, appId, day1, "1", "US", 10, 0, "USD");
    sale(w, appId, day1, "3", "US", 4, 0, "USD");
    sale(w, appId, day1, "7", "US", 500, 0, "USD");
    sale(w, appId, day1, "IA1", "US", 5, 35, "USD");
    sale(w, appId, day1, "1", "DE", 2, 0, "EUR");
    sale(w, appId, day2, "1F", "GB", 6, 21, "GBP");
    sale(w, appId, day2, "1T", "JP", 3, 3703.0, "JPY");
    // Day 40 lies outside days 1 to 30 but inside the 30 days before them.
    const std::string prior = dayBefore(w, 40);
    sale(w, appId, prior, "1", "US", 7, 0, "USD");
    sale(w, appId, prior, "7F", "US", 900, 0, "USD");
}

void seedSteadySubscribers(Warehouse& w, const std::string& appId) {
    for (int d = 1; d <= 7; ++d) {
        const std::string day = dayBefore(w, d);
        // The same 100 subscribers are stored again each day as a stock. Adding up the seven days
        // would give 4893 USD, against the 48.93 USD of US renewals below.
        w.upsertSubscriberSnapshot(appId, day, "Pro Monthly", 100);
        w.upsertSubscriptionSummary(appId, day, "Pro Monthly", "US", 100, 100 * 9.99, 100 * 6.99,
                                    std::string("USD"));
    }
    sale(w, appId, dayBefore(w, 5), "IAY", "US", 3, 3 * 6.99, "USD");
    sale(w, appId, dayBefore(w, 2), "IAY", "US", 4, 4 * 6.99, "USD");
    sale(w, appId, dayBefore(w, 3), "IAY", "GB", 1, 4.99, "GBP");
    sale(w, appId, dayBefore(w, 9), "IAY", "US", 2, 2 * 6.99, "USD");
}

}  // namespace qelt
