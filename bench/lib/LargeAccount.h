#pragma once
// Fills a warehouse with a large, realistic App Store Connect account for
// benchmarks: ten apps, a year of daily sales over 175 territories and
// several product types, tens of thousands of reviews, dimensioned analytics
// metrics, subscription events with summaries and snapshots, an in-app
// purchase catalogue per app, five years of finance periods, and the
// bookkeeping (tracked apps, sync state, report days) a synced account has.
//
//   auto tw = TempWarehouse(clock);
//   LargeAccountOptions o;            // defaults: the full account
//   o.lastDay = "2026-12-15";         // data ends here (yesterday of a fixed "today")
//   LargeAccount acct = generateLargeAccount(tw.warehouse(), o);
//
// Deterministic: the same options (seed included) give the same rows on every
// run. Rows are written through the warehouse's batch upserts, one
// transaction per app and source.

#include <cstdint>
#include <string>
#include <vector>

#include "warehouse/Warehouse.h"

namespace qelt::bench {

struct LargeAccountOptions {
    std::uint64_t seed = 20261216;
    int apps = 10;
    // The last day with data, "yyyy-MM-dd"; empty means yesterday (UTC) by the
    // system clock. Queries that want a stable window should set it.
    std::string lastDay;
    int days = 365;             // days of sales, subscription and analytics data, ending at lastDay
    int territories = 175;      // sales territories (the most active first)
    double salesScale = 1.0;    // multiplies every app's daily downloads
    int reviewsPerApp = 4000;   // reviews spread over the days, newest most frequent
    bool reviewsEvenly = false; // the same number of reviews every stretch of days instead
    int analyticsTerritories = 10;  // territory breakdown rows of the analytics metrics
    int appsWithSubscriptions = 6;  // the first N apps sell two subscriptions each
    int subscriptionTerritories = 12;
    int financeYears = 5;       // monthly finance periods, ending at lastDay's fiscal period
    std::string vendorNumber = "85012345";
};

struct LargeAccount {
    std::vector<QeltAppSummary> apps;  // also tracked in the warehouse, in this order
    std::string firstDay;
    std::string lastDay;
    std::string vendorNumber;
    std::int64_t salesRows = 0;
    std::int64_t reviewRows = 0;
    std::int64_t analyticsRows = 0;
    std::int64_t subscriptionEventRows = 0;
    std::int64_t subscriptionSummaryRows = 0;
    std::int64_t subscriberSnapshotRows = 0;
    std::int64_t financeRows = 0;
    std::int64_t iapProducts = 0;
    [[nodiscard]] std::int64_t totalRows() const {
        return salesRows + reviewRows + analyticsRows + subscriptionEventRows + subscriptionSummaryRows +
               subscriberSnapshotRows + financeRows + iapProducts;
    }
};

// Writes the account into `warehouse` (any rows already there stay; rows with
// the same keys are replaced). Throws what the warehouse throws.
LargeAccount generateLargeAccount(Warehouse& warehouse, const LargeAccountOptions& options = {});

// The sales rows of one app, as generateLargeAccount writes them: for
// benchmarks that time the upserts themselves.
std::vector<SalesMetricRow> generateSalesRows(const LargeAccountOptions& options, int appIndex);

// The 175 sales territories (ISO 3166-1 alpha-2), most active first.
const std::vector<std::string>& largeAccountTerritories();

}  // namespace qelt::bench
