#pragma once
// Sales and subscription rows that show how the figures add up: app
// downloads beside updates and in-app purchases, proceeds in three
// currencies, and a steady base of monthly subscribers over a week.
//
// Rows are dated from the warehouse's own clock: "day 1" is yesterday, the
// last day of every window, so the same rows serve a fixed clock and the
// system clock alike.

#include <string>

#include "warehouse/Warehouse.h"

namespace qelt {

// The day `daysAgo` days before the warehouse's today, "yyyy-MM-dd".
[[nodiscard]] std::string dayBefore(Warehouse& warehouse, int daysAgo);

// The sales summary rows of `appId`:
//   day 1, US: 10 first-time downloads (1), 4 redownloads (3) and 500 updates (7)
//              at no proceeds, and 5 in-app purchases (IA1) bringing 35 USD;
//   day 1, DE: 2 first-time downloads (1) at 0 EUR (a currency without money);
//   day 2, GB: 6 paid downloads (1F) bringing 21 GBP;
//   day 2, JP: 3 paid downloads (1T) bringing 3703 JPY;
//   day 40 (the prior 30-day window), US: 7 first-time downloads, 900 updates (7F).
// In a 30-day window: 530 units, 25 downloads (21 first-time, 4 re-), 500
// updates, 5 in-app purchases; 35 USD + 21 GBP + 3703 JPY.
void seedMixedSales(Warehouse& warehouse, const std::string& appId);

// Days 1 to 7: 100 monthly subscribers ("Pro Monthly", US) at 6.99 USD of
// developer proceeds each. The SUBSCRIPTION summary holds the stock, 699 USD
// every day (100 x 6.99), and 100 subscribers a day; the sales summary holds
// the renewals actually paid in the week: 3 (day 5) and 4 (day 2) in the US,
// 48.93 USD, and one in GB (day 3), 4.99 GBP. Also one renewal on day 9,
// outside a 7-day window.
void seedSteadySubscribers(Warehouse& warehouse, const std::string& appId);

}  // namespace qelt
