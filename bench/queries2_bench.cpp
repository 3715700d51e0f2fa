// Times the conversion funnel, subscription health, finance, in-app purchase
// catalogue and outcome snapshot queries on a large generated account, each
// against the same SQL run bare (the same statements and arguments, every row
// stepped and read, in one read block), and prints the ratio. Not a test:
// it prints figures only.
//
//   queries2_bench [--small] [--runs N] [--cache-mib N]
//
// --cache-mib sets the connection's page cache for the run (SQLCipher
// decrypts every page it loads, so a cache smaller than the working set
// makes each scan pay the decryption again).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <locale>
#include <string>
#include <variant>
#include <vector>

#include "lib/BenchSql.h"
#include "lib/LargeAccount.h"
#include "queries/ConversionFunnelQuery.h"
#include "queries/FinanceReportsQuery.h"
#include "queries/IAPCatalogQuery.h"
#include "queries/OutcomesSnapshotQuery.h"
#include "queries/QueryHelpers.h"
#include "queries/SubscriptionHealthQuery.h"
#include "support/QueryFixture.h"
#include "warehouse/Warehouse.h"

using namespace qelt;

namespace {

using namespace qelt::bench;

// Copies the statements onto the end, so `from` is left whole for its own timing. The two must be
// different vectors: inserting a vector's own range into itself is undefined.
void append(std::vector<Sql>& to, const std::vector<Sql>& from) { to.insert(to.end(), from.begin(), from.end()); }

// Each statement list below opens with this lookup, since reading the sync state is part of the
// work being compared. Arguments bind by position, so their order must follow the question marks.
Sql syncState(const std::string& appId, const char* source) {
    return {"SELECT app_id, source, last_synced_at, last_cursor, status, last_error FROM sync_state"
            " WHERE app_id = ? AND source = ?",
            {appId, std::string(source)}};
}

// Numbered parameters let one scan serve both periods: ?1 is the app, ?2 and ?3 the current start
// and end, ?4 and ?5 the prior start and end. Reordering the argument list below without
// renumbering would silently swap dates.
std::vector<Sql> funnelSql(const std::string& appId, const PeriodBounds& w) {
    // Keeps only rows where all five breakdown columns are null or empty. It begins with AND
    // because it is spliced into a condition already under way, either a CASE or a WHERE.
    const std::string overview =
        " AND COALESCE(source_type,'') = '' AND COALESCE(device,'') = '' AND COALESCE(page_type,'') = ''"
        " AND COALESCE(engagement_type,'') = '' AND COALESCE(platform_version,'') = ''";
    // Leaves the CASE condition open so that the caller can add `overview` before `end` closes it.
    // Only a lower bound is needed, because the WHERE clause already stops at ?3.
    auto cur = [](const char* m) {
        return std::string("COALESCE(SUM(CASE WHEN metric_name = '") + m + "' AND metric_date >= ?2";
    };
    // The mirror image of `cur`: only an upper bound, as the WHERE clause already starts at ?4. A
    // day after ?5 but before ?2 would be scanned and counted in neither period.
    auto pri = [](const char* m) {
        return std::string("COALESCE(SUM(CASE WHEN metric_name = '") + m + "' AND metric_date <= ?5";
    };
    // The CASE has no ELSE, so rows that don't match give null and SUM skips them. If no row
    // matches, SUM itself is null and COALESCE turns it into 0.
    const std::string end = " THEN value END), 0)";
    // Unique impressions are summed twice for each period, once over the overview rows and once
    // over all rows. The column order is impressions, page views, units and the two unique sums,
    // then the prior figures in an order of their own.
    const std::string sums = "SELECT " + cur("impressions") + end + ", " + cur("pageViewCount") + end + ", " +
                             cur("units") + end + ", " + cur("impressions_unique") + overview + end + ", " +
                             cur("impressions_unique") + end + ", " + pri("impressions") + end + ", " +
                             pri("impressions_unique") + overview + end + ", " + pri("pageViewCount") + end + ", " +
                             pri("units") + end +
                             " FROM analytics_metrics WHERE app_id = ?1 AND metric_date >= ?4 AND metric_date <= ?3"
                             " AND metric_name IN ('impressions','impressions_unique','pageViewCount','units')";
    // Unique impressions by territory need a statement of their own, because they carry the
    // overview filter and the other three metrics don't.
    return {
        syncState(appId, "analytics"),
        {sums, {appId, w.start, w.end, w.priorStart, w.priorEnd}},
        {"SELECT territory, metric_name, SUM(value) AS total FROM analytics_metrics"
         " WHERE app_id = ? AND metric_date >= ? AND metric_date <= ?"
         " AND metric_name IN ('units','pageViewCount','impressions') GROUP BY territory, metric_name",
         {appId, w.start, w.end}},
        {"SELECT territory, SUM(value) AS total FROM analytics_metrics"
         " WHERE app_id = ? AND metric_date >= ? AND metric_date <= ? AND metric_name = 'impressions_unique'" +
             overview + " GROUP BY territory",
         {appId, w.start, w.end}},
        {"SELECT COUNT(*) FROM analytics_metrics WHERE app_id = ?", {appId}},
    };
}

std::vector<Sql> subscriptionSql(const std::string& appId, const PeriodBounds& w) {
    // The subquery has its own placeholder for the app, so each statement using `latest` passes
    // appId twice. With no snapshots MAX is null, the comparison matches nothing, and the sum of
    // active counts comes back null.
    const std::string latest = " AND snapshot_date = (SELECT MAX(snapshot_date) FROM subscriber_snapshots WHERE app_id = ?)";
    // Events are grouped by type and territory twice, first over the app's whole history and then
    // within the window, so only the second grouping depends on the number of days.
    return {
        syncState(appId, "subscription_events"),
        {"SELECT event_type, territory, SUM(quantity) AS qty\nFROM subscription_events WHERE app_id = ?"
         " GROUP BY event_type, territory",
         {appId}},
        {"SELECT MIN(event_date) AS min_d, MAX(event_date) AS max_d, COUNT(*) AS c FROM subscription_events"
         " WHERE app_id = ?",
         {appId}},
        {"SELECT SUM(active_count) FROM subscriber_snapshots WHERE app_id = ?" + latest, {appId, appId}},
        {"SELECT event_type, territory, SUM(quantity) AS qty\nFROM subscription_events WHERE app_id = ?"
         " AND event_date >= ? AND event_date <= ? GROUP BY event_type, territory",
         {appId, w.start, w.end}},
        {"SELECT subscription_name, active_count FROM subscriber_snapshots WHERE app_id = ?" + latest +
             " ORDER BY subscription_name",
         {appId, appId}},
        {"SELECT COALESCE(currency,'UNKNOWN') AS currency, SUM(developer_proceeds) AS p FROM subscription_summary"
         " WHERE app_id = ? AND summary_date >= ? AND summary_date <= ? GROUP BY currency ORDER BY 1",
         {appId, w.start, w.end}},
    };
}

std::vector<Sql> financeSql(const std::string& appId, const std::string& vendor) {
    // The parentheses matter: AND binds tighter than OR, so without them rows of other vendors
    // would pass on the app identifier alone. Rows with a blank or null identifier count for the
    // vendor as a whole.
    const std::string filter =
        "WHERE (apple_identifier = ? OR apple_identifier = '' OR apple_identifier IS NULL) AND vendor_number = ?";
    const std::vector<Arg> args{appId, vendor};
    // The two report_days statements take no arguments, as they span all apps. The vendor number
    // is still looked up in apps to include that read in the cost, though the later statements use
    // the one passed in.
    return {
        syncState(appId, "finance_reports"),
        {"SELECT COUNT(*) FROM report_days WHERE source = 'finance' AND report_type = 'FINANCIAL' AND status = 'ok'", {}},
        {"SELECT MIN(report_date), MAX(report_date) FROM report_days WHERE source = 'finance' AND"
         " report_type = 'FINANCIAL' AND status IN ('ok','empty')",
         {}},
        {"SELECT vendor_number FROM apps WHERE app_id = ?", {appId}},
        {"SELECT COALESCE(SUM(partner_share), 0), COUNT(*) FROM finance_events " + filter, args},
        {"SELECT fiscal_year, fiscal_period, COALESCE(SUM(partner_share), 0), COALESCE(SUM(quantity), 0)"
         " FROM finance_events " + filter +
             " GROUP BY fiscal_year, fiscal_period ORDER BY fiscal_year DESC, fiscal_period DESC",
         args},
        {"SELECT COALESCE(currency, 'UNKNOWN'), COALESCE(SUM(partner_share), 0) FROM finance_events " + filter +
             " GROUP BY currency ORDER BY 2 DESC, 1 ASC",
         args},
    };
}

std::vector<Sql> iapSql(const std::string& appId) {
    // Builds a correlated lookup of one localization column for the product row `p`. It takes the
    // first English locale in sort order, otherwise the first of any language: from de-DE, en-GB
    // and en-US it picks en-GB. A null in the English row also falls through to the second lookup,
    // separately for each column.
    auto pick = [](const std::string& c) {
        return "COALESCE((SELECT l." + c +
               " FROM iap_localizations l WHERE l.iap_id = p.iap_id AND l.locale LIKE 'en%' ORDER BY l.locale LIMIT 1),"
               " (SELECT l." + c + " FROM iap_localizations l WHERE l.iap_id = p.iap_id ORDER BY l.locale LIMIT 1))";
    };
    // The typeof test makes the family sharing column 1 only for a stored integer 1. Text gives 0,
    // and so does null, since a false operand makes the whole AND false.
    return {
        syncState(appId, "iap_catalog"),
        {"SELECT p.iap_id, p.reference_name, p.product_id, p.iap_type, p.state, p.subscription_period,"
         " (typeof(p.family_sharable) = 'integer' AND p.family_sharable = 1), " +
             pick("name") + ", " + pick("description") + ", " + pick("locale") +
             " FROM iap_products p WHERE p.app_id = ? ORDER BY p.iap_type ASC, p.reference_name ASC, p.iap_id ASC",
         {appId}},
    };
}

// What the four cards read besides the funnel and subscription statements:
// their sync states and counts, the sales window and its prior, the reviews.
std::vector<Sql> cardExtrasSql(const std::string& appId, const PeriodBounds& sales, const PeriodBounds& reviews) {
    // Starts at FROM so that each statement can put its own grouping column before `sums` and its
    // GROUP BY after the filter. The placeholders stay the same, which lets them share
    // `salesArgs`.
    const std::string salesFilter = " FROM sales_metrics WHERE app_id = ? AND report_date >= ? AND report_date <= ?";
    // The alias `units` is what the territory and product type statements sort by, so they rank on
    // the summed figure.
    const std::string sums = "COALESCE(SUM(units), 0) AS units, COALESCE(SUM(developer_proceeds), 0) AS proceeds";
    const std::vector<Arg> salesArgs{appId, sales.start, sales.end};
    // Cuts the timestamp to its day before comparing. As text, 2026-12-15T09:30 sorts after
    // 2026-12-15, so without the cut reviews from the last day would drop out of a window ending
    // that day.
    const std::string where = "app_id = ? AND substr(created_date, 1, 10) >= ? AND substr(created_date, 1, 10) <= ?";
    const std::vector<Arg> reviewArgs{appId, reviews.start, reviews.end};
    return {
        syncState(appId, "sales_reports"),
        syncState(appId, "reviews"),
        {"SELECT COUNT(*) FROM sales_metrics WHERE app_id = ?", {appId}},
        {"SELECT COUNT(*) FROM reviews WHERE app_id = ?", {appId}},
        {"SELECT COUNT(*) FROM subscription_events WHERE app_id = ?", {appId}},
        {"SELECT " + sums + salesFilter, salesArgs},
        {"SELECT report_date AS date, " + sums + salesFilter + " GROUP BY report_date ORDER BY report_date", salesArgs},
        {"SELECT territory, " + sums + salesFilter + " GROUP BY territory ORDER BY units DESC LIMIT 25", salesArgs},
        {"SELECT product_type, " + sums + salesFilter + " GROUP BY product_type ORDER BY units DESC", salesArgs},
        {"SELECT COALESCE(SUM(units), 0) FROM sales_metrics WHERE app_id = ? AND report_date >= ? AND report_date <= ?",
         {appId, sales.priorStart, sales.priorEnd}},
        {"SELECT rating, COUNT(*) AS c FROM reviews WHERE " + where + " GROUP BY rating", reviewArgs},
        {"SELECT review_id, rating, title, body, territory, created_date FROM reviews WHERE " + where +
             " AND rating <= 2 ORDER BY created_date DESC LIMIT 25",
         reviewArgs},
        {"SELECT AVG(rating) FROM reviews WHERE app_id = ?", {appId}},
        {"SELECT COALESCE(territory,'UNKNOWN') AS t, COUNT(*) AS c FROM reviews WHERE app_id = ? GROUP BY territory"
         " ORDER BY c DESC",
         {appId}},
        {"SELECT platform, territory, summary_text FROM review_summaries WHERE app_id = ?", {appId}},
    };
}

}  // namespace

int main(int argc, char** argv) {
    bool small = false;
    int runs = 15;
    int cacheMiB = 0;
    for (int i = 1; i < argc; ++i) {
        // A value that isn't a number reads as 0, which becomes one run here and leaves the cache
        // alone for --cache-mib. An option given last without its value is ignored, as are unknown
        // ones.
        if (std::strcmp(argv[i], "--small") == 0) small = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--cache-mib") == 0 && i + 1 < argc) cacheMiB = std::max(0, std::atoi(argv[++i]));
    }

    // The fixture's time is fixed at the day after the last generated day set below. Move the two
    // together, or windows taken from this clock drift away from the data.
    QueryFixture fx("2026-12-16T12:00:00Z");
    Warehouse& warehouse = fx.warehouse();
    bench::LargeAccountOptions options;
    options.lastDay = "2026-12-15";
    if (small) {
        options.apps = 2;
        options.territories = 40;
        options.reviewsPerApp = 500;
    }
    // Generation is timed on its own and printed with the row counts, so it stays out of the
    // medians.
    const auto g0 = Clk::now();
    const bench::LargeAccount account = bench::generateLargeAccount(warehouse, options);
    std::printf("large account: %zu apps, %lld rows (analytics %lld, subscription events %lld, finance %lld, "
                "iap products %lld), generated in %.1f s\n",
                account.apps.size(), static_cast<long long>(account.totalRows()),
                static_cast<long long>(account.analyticsRows), static_cast<long long>(account.subscriptionEventRows),
                static_cast<long long>(account.financeRows), static_cast<long long>(account.iapProducts),
                std::chrono::duration<double>(Clk::now() - g0).count());

    if (cacheMiB > 0) {
        // SQLite reads a negative cache_size as KiB and a positive one as a number of pages. For
        // 64 MiB this gives -65536, whatever the page size.
        const std::string pragma = "PRAGMA cache_size = -" + std::to_string(cacheMiB * 1024);
        warehouse.write([&](Db& db) { db.exec(pragma); });
        std::printf("page cache set to %d MiB\n", cacheMiB);
    }

    const std::string appId = account.apps.front().id;  // the first apps sell subscriptions
    // A fixed locale keeps the machine's own settings out of the snapshot's input.
    const std::locale locale = std::locale::classic();

    for (const int days : {30, 365}) {
        const PeriodBounds window = QueryHelpers::periodBounds(days, false, fx.clock());
        // Reviews get bounds from the same helper with its flag set. The bare statements must
        // cover the same rows as the queries they are compared with, or the ratio means nothing.
        const PeriodBounds reviewWindow = QueryHelpers::periodBounds(days, true, fx.clock());
        std::printf("-- window of %d days, app %s, %d runs, medians\n", days, appId.c_str(), runs);

        // The SQL text is built before timing starts, so the bare side pays for running statements
        // and not for assembling strings.
        const auto funnel = funnelSql(appId, window);
        // The query side includes turning the result into JSON. Both medians are arguments of one
        // call, and C++ leaves open which is evaluated first, so neither side may rely on the
        // other having run.
        report("conversion funnel", medianMs(runs, [&] {
                   (void)QueryHelpers::jsonString(ConversionFunnel::run(warehouse, appId, days));
               }),
               medianMs(runs, [&] { runBare(warehouse, funnel); }));

        const auto subs = subscriptionSql(appId, window);
        report("subscription health", medianMs(runs, [&] {
                   (void)QueryHelpers::jsonString(SubscriptionHealth::run(warehouse, appId, days));
               }),
               medianMs(runs, [&] { runBare(warehouse, subs); }));

        // The snapshot's baseline is the 15 extra statements plus the 5 of the funnel and the 7 of
        // subscription health, 27 in all. A change to either shared list therefore moves this
        // ratio too.
        std::vector<Sql> cards = cardExtrasSql(appId, window, reviewWindow);
        append(cards, funnel);
        append(cards, subs);
        // Unlike the other timings, this one stops at the result object and makes no JSON.
        report("outcome snapshot (four cards)", medianMs(runs, [&] {
                   (void)OutcomesSnapshotQuery::run(warehouse, appId, days, locale);
               }),
               medianMs(runs, [&] { runBare(warehouse, cards); }));
    }

    std::printf("-- no window, app %s, %d runs, medians\n", appId.c_str(), runs);
    const auto finance = financeSql(appId, account.vendorNumber);
    // The 30 days passed here have no counterpart on the bare side, whose finance statements carry
    // no date bounds. That is why this pair sits outside the loop over windows.
    report("finance reports", medianMs(runs, [&] {
               (void)QueryHelpers::jsonString(FinanceReports::run(warehouse, appId, 30));
           }),
           medianMs(runs, [&] { runBare(warehouse, finance); }));
    const auto iap = iapSql(appId);
    report("in-app purchase catalogue", medianMs(runs, [&] {
               (void)QueryHelpers::jsonString(IAPCatalog::run(warehouse, appId));
           }),
           medianMs(runs, [&] { runBare(warehouse, iap); }));
    return 0;
}
