/*
 * Generates a synthetic store account and writes it to a warehouse, app by app, then adds the
 * finance periods and report days that belong to the whole vendor. Everything random comes from
 * seeded generators, and separate streams for app profiles, sales, the rest of an app's data and
 * finance keep a change in one from shifting the others. An app's profile is recomputed from its
 * index wherever it is needed, so sales, subscriptions and finance agree on its size and price.
 * Within a stream the order of draws is part of the output: adding, removing or moving a draw
 * changes the rows after it.
 */
#include "lib/LargeAccount.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace qelt::bench {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

// A small deterministic generator: mt19937_64's output is fixed by the
// standard, unlike the library's distributions.
class Rng {
public:
    // Equal seeds give equal sequences, so each independent stream of data needs its own seed.
    explicit Rng(std::uint64_t seed) : m_engine(seed) {}
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2 to the power
    // -53. The result is at least 0 and always below 1.
    double uniform() { return static_cast<double>(m_engine() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // Both ends are included: integer(0, 23) takes the remainder by 24 and gives 0 to 23.
    // hiInclusive must not be below lo, or the divisor could become zero.
    int integer(int lo, int hiInclusive) {
        return lo + static_cast<int>(m_engine() % static_cast<std::uint64_t>(hiInclusive - lo + 1));
    }
    // Since uniform() stays below 1, a probability of 0 never succeeds and a probability of 1
    // always does.
    bool chance(double p) { return uniform() < p; }
    // Units for an expected value: sparse (0 or 1) below one, spread around it above.
    std::int64_t units(double expected) {
        // An expected 0.08 gives one unit in about 8 of 100 calls, so small markets have gaps
        // instead of a constant zero. Both branches use exactly one draw, which keeps the sequence
        // in step whichever is taken.
        if (expected < 1.0) return chance(expected) ? 1 : 0;
        // An expected 10 gives 7 to 13 units.
        return std::max<std::int64_t>(0, std::llround(expected * uniform(0.7, 1.3)));
    }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        // The vector must not be empty, because the remainder is taken by its size.
        return v[static_cast<std::size_t>(m_engine() % v.size())];
    }

private:
    std::mt19937_64 m_engine;
};

// Formats as zero-padded yyyy-MM-dd, so comparing two texts of four-digit years as strings also
// orders them by date.
std::string dayText(sys_days d) {
    const std::chrono::year_month_day ymd{d};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

// Reads year, month and day as numbers and then checks them against the calendar: 2026-02-30 scans
// without trouble but is rejected by ok().
sys_days parseDay(const std::string& text) {
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    if (std::sscanf(text.c_str(), "%d-%u-%u", &y, &m, &d) != 3) throw std::invalid_argument("bad day text " + text);
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    if (!ymd.ok()) throw std::invalid_argument("bad day text " + text);
    return sys_days{ymd};
}

// A given lastDay makes the dates repeatable. With an empty one they follow the system clock: the
// current UTC day is cut to midnight and one day is taken off, so the last day is a complete one.
sys_days resolveLastDay(const LargeAccountOptions& o) {
    if (!o.lastDay.empty()) return parseDay(o.lastDay);
    return std::chrono::floor<days>(std::chrono::system_clock::now()) - days{1};
}

// Expects the two-letter codes of largeAccountTerritories(), not the three-letter ones that the
// reviews use. A territory not listed here falls through to USD.
std::string currencyFor(const std::string& territory) {
    static const std::vector<std::string> euro = {"DE", "FR", "IT", "ES", "NL", "BE", "AT", "IE", "FI", "PT",
                                                  "GR", "SK", "SI", "LT", "LV", "EE", "LU", "MT", "CY", "HR"};
    if (std::find(euro.begin(), euro.end(), territory) != euro.end()) return "EUR";
    if (territory == "GB") return "GBP";
    if (territory == "JP") return "JPY";
    if (territory == "CA") return "CAD";
    if (territory == "AU") return "AUD";
    if (territory == "CN") return "CNY";
    return "USD";
}

// The fixed traits of one app, from which the volumes and prices of its rows are derived. The two
// subscription lists run in parallel: the same position in both is the same product, monthly first
// and yearly second.
struct AppProfile {
    QeltAppSummary summary;
    double dailyDownloads;  // the whole world, before seasonality
    double price;           // 0 for a free app
    double quality;         // mean star rating
    bool subscriptions;
    std::vector<std::string> subscriptionNames;
    std::vector<std::string> subscriptionIds;
};

// Indexes past the end of this list get a numbered name, so the eleventh app is "App 11".
const std::vector<std::string> kAppNames = {"Tidepool",  "Ledgerly", "Northstar Maps", "Pocket Tarot", "Brightside",
                                            "Cadence",   "Quillnote", "Harbor Budget",  "Lumen Camera", "Sprout Kids"};

// Depends only on the options and the index, never on earlier calls, so sales, the main loop and
// finance can each call it and get the same app. Ids, bundle ids and SKUs are computed from the
// index alone and do not change with the seed.
AppProfile appProfile(const LargeAccountOptions& o, int index) {
    Rng rng(o.seed * 1000003 + static_cast<std::uint64_t>(index) * 7919);
    AppProfile p;
    const std::string name = index < static_cast<int>(kAppNames.size())
                                 ? kAppNames[static_cast<std::size_t>(index)]
                                 : "App " + std::to_string(index + 1);
    p.summary.id = std::to_string(1500000000 + index * 7331);
    p.summary.name = name;
    p.summary.bundleId = "com.brantwell.bench.app" + std::to_string(index + 1);
    p.summary.sku = "SKU" + std::to_string(index + 1);
    // Draws evenly on a logarithmic scale from 40 to 2500, so half of the apps are expected below
    // about 316 (the square root of 40 times 2500) and only a few are large. The scale is applied
    // afterwards and leaves the draws alone.
    p.dailyDownloads = std::exp(rng.uniform(std::log(40.0), std::log(2500.0))) * o.salesScale;
    // Every fourth app is paid: indexes 3, 7, 11 and so on. Only those use a draw here, before the
    // one for quality.
    p.price = index % 4 == 3 ? rng.pick(std::vector<double>{0.99, 2.99, 4.99}) : 0.0;
    p.quality = rng.uniform(3.2, 4.7);
    p.subscriptions = index < o.appsWithSubscriptions;
    if (p.subscriptions) {
        // The order matters: later code takes position 0 as the monthly product and position 1 as
        // the yearly one when it sets prices and periods.
        p.subscriptionNames = {name + " Pro Monthly", name + " Pro Yearly"};
        p.subscriptionIds = {std::to_string(1600000000 + index * 10 + 1), std::to_string(1600000000 + index * 10 + 2)};
    }
    return p;
}

// Weight of the i-th territory: a few large markets, a long tail.
double territoryWeight(int i) { return 1.0 / std::pow(static_cast<double>(i) + 1.0, 1.15); }

// c_encoding() counts from Sunday as 0, so 0 and 6 are the weekend. The factors multiply: a
// Saturday in December gets 1.2 * 1.35 = 1.62 times the base.
double seasonality(sys_days d) {
    const auto wd = std::chrono::weekday{d}.c_encoding();
    const double weekend = (wd == 0 || wd == 6) ? 1.2 : 1.0;
    const std::chrono::year_month_day ymd{d};
    const double holidays = static_cast<unsigned>(ymd.month()) == 12 ? 1.35 : 1.0;
    return weekend * holidays;
}

// Lists the days oldest first, ending with the last day itself: three days up to 2026-12-15 give
// the 13th, 14th and 15th.
std::vector<std::string> dayTexts(sys_days last, int count) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = count - 1; i >= 0; --i) out.push_back(dayText(last - days{i}));
    return out;
}

// One kind of sales row. share scales the expected units, and the shares of an app's types need
// not add up to 1.
struct ProductType {
    const char* id;
    double share;  // of the day's downloads
    bool inApp;
    double price;
};

}  // namespace

// The position in this list is the territory's rank: territoryWeight() takes the index, and
// callers that want fewer territories use the front of the list. Reordering it therefore moves
// volume between markets, and finance needs at least 40 entries.
const std::vector<std::string>& largeAccountTerritories() {
    static const std::vector<std::string> codes = {
        "US", "CN", "JP", "GB", "DE", "FR", "KR", "CA", "AU", "IT", "ES", "BR", "RU", "IN", "MX", "NL", "TW", "HK",
        "CH", "SE", "TR", "SA", "PL", "BE", "AT", "NO", "DK", "ID", "TH", "SG", "MY", "PH", "VN", "AE", "IL", "IE",
        "NZ", "FI", "PT", "CZ", "GR", "HU", "RO", "UA", "CL", "CO", "AR", "PE", "ZA", "EG", "NG", "KE", "PK", "BD",
        "KZ", "QA", "KW", "OM", "BH", "JO", "LB", "MA", "DZ", "TN", "SK", "SI", "HR", "BG", "RS", "LT", "LV", "EE",
        "LU", "IS", "MT", "CY", "BY", "MD", "AM", "GE", "AZ", "UZ", "KG", "TJ", "TM", "MN", "KH", "LA", "MM", "NP",
        "LK", "MV", "BT", "BN", "MO", "FJ", "PG", "SB", "VU", "PW", "FM", "TO", "NR", "KI", "EC", "BO", "PY", "UY",
        "VE", "CR", "PA", "GT", "HN", "SV", "NI", "DO", "JM", "TT", "BB", "BS", "BZ", "GY", "SR", "AG", "DM", "GD",
        "KN", "LC", "VC", "AI", "BM", "KY", "MS", "TC", "VG", "BW", "NA", "ZW", "ZM", "MZ", "AO", "GH", "CI", "SN",
        "CM", "UG", "TZ", "RW", "MW", "MG", "MU", "SC", "CV", "GM", "GW", "LR", "SL", "ML", "NE", "BF", "TD", "CG",
        "CD", "GA", "BJ", "MK", "AL", "BA", "ME", "XK", "IQ", "LY", "YE", "AF", "SZ", "ET"};
    return codes;
}

// Draws from a stream of its own, so a benchmark calling it alone gets the same rows that
// generateLargeAccount writes for the same options and day.
std::vector<SalesMetricRow> generateSalesRows(const LargeAccountOptions& o, int appIndex) {
    const AppProfile app = appProfile(o, appIndex);
    Rng rng(o.seed ^ (0x5a1e5ull + static_cast<std::uint64_t>(appIndex) * 0x9e3779b97f4a7c15ull));
    const auto& allTerritories = largeAccountTerritories();
    // Caps the request at the length of the list, so a larger option value does not read past its
    // end.
    const int territoryCount = std::min<int>(o.territories, static_cast<int>(allTerritories.size()));
    double weightSum = 0;
    // Dividing by this sum makes the territory shares add up to 1. A day's expected volume is then
    // the same whether it is spread over 10 territories or all of them.
    for (int i = 0; i < territoryCount; ++i) weightSum += territoryWeight(i);

    std::vector<ProductType> types = {{"1F", 1.0, false, app.price}, {"7F", 0.55, false, 0.0}, {"3F", 0.08, false, 0.0}};
    types.push_back({"IA1", 0.04, true, 2.99});
    if (app.subscriptions) types.push_back({"IAY", 0.03, true, 9.99});

    const sys_days last = resolveLastDay(o);
    std::vector<SalesMetricRow> rows;
    // Only an estimate to save reallocations; the vector grows if a day produces more rows.
    rows.reserve(static_cast<std::size_t>(o.days) * 200);
    for (int back = o.days - 1; back >= 0; --back) {
        const sys_days d = last - days{back};
        const std::string day = dayText(d);
        const double dayTotal = app.dailyDownloads * seasonality(d);
        for (int t = 0; t < territoryCount; ++t) {
            const std::string& territory = allTerritories[static_cast<std::size_t>(t)];
            const double expected = dayTotal * territoryWeight(t) / weightSum;
            for (const ProductType& type : types) {
                // Drawn for each day, territory and type, even when the result is zero and the row
                // is skipped.
                const std::int64_t units = rng.units(expected * type.share);
                if (units == 0) continue;
                SalesMetricRow r;
                r.appId = app.summary.id;
                r.reportDate = day;
                // In-app rows get a SKU of their own, such as "SKU1.IA1", while the other types
                // share the app's SKU and differ by product type.
                r.sku = type.inApp ? *app.summary.sku + "." + type.id : *app.summary.sku;
                r.productType = type.id;
                r.territory = territory;
                r.units = units;
                // Stored amounts are totals: units times the per-unit price.
                r.customerPrice = static_cast<double>(units) * type.price;
                // 70% of the sale, rounded to cents: 3 units at 2.99 sell for 8.97, and 6.279
                // becomes 6.28. The amount is not converted; the currency set below is only a
                // label.
                r.developerProceeds = std::round(static_cast<double>(units) * type.price * 0.7 * 100.0) / 100.0;
                r.currency = currencyFor(territory);
                r.appleIdentifier = type.inApp ? app.summary.id + std::string("9") : app.summary.id;
                r.title = type.inApp ? app.summary.name + " " + type.id : app.summary.name;
                rows.push_back(std::move(r));
            }
        }
    }
    return rows;
}

// Writes each app's sales, reviews, analytics, subscriptions, catalogue and sync states in turn,
// then the tracked apps, finance and report days. The returned counts are of rows generated here,
// not of rows found in the warehouse afterwards.
LargeAccount generateLargeAccount(Warehouse& w, const LargeAccountOptions& o) {
    // Later steps rely on this: tracked.front() needs at least one app, and the day arithmetic
    // needs at least one day.
    if (o.apps <= 0 || o.days <= 0) throw std::invalid_argument("the account needs apps and days");
    LargeAccount acct;
    const sys_days last = resolveLastDay(o);
    acct.lastDay = dayText(last);
    // Both ends count, hence the minus one: 365 days ending on 2026-12-15 start on 2025-12-16.
    acct.firstDay = dayText(last - days{o.days - 1});
    acct.vendorNumber = o.vendorNumber;
    const std::vector<std::string> dayList = dayTexts(last, o.days);
    // Taken from the last day of data and not from the clock, so the sync times repeat with the
    // data.
    const std::string syncedAt = acct.lastDay + "T12:00:00Z";

    static const std::vector<std::string> reviewTerritories = {"USA", "GBR", "DEU", "FRA", "JPN", "CAN", "AUS", "ITA",
                                                               "ESP", "BRA", "KOR", "NLD", "SWE", "MEX", "IND", "CHE"};
    static const std::vector<std::string> titles = {"Love it",      "Great app",       "Crashes on launch",
                                                    "Needs work",   "Worth the price", "Too many ads",
                                                    "Best in class", "Sync is broken", "Simple and fast"};
    static const std::vector<std::string> bodies = {
        "I use it every day and it keeps getting better.",
        "After the last update it crashes when I open the settings.",
        "Does exactly what it says. Would like a dark mode.",
        "The subscription is too expensive for what it offers.",
        "Customer support answered within a day, thank you!",
        "Lost my data after syncing between devices, please fix.",
    };
    static const std::vector<std::string> analyticsMetrics = {"impressions", "impressions_unique", "pageViewCount",
                                                              "units", "redownloads"};
    static const std::vector<std::string> sourceTypes = {"App Store Search", "App Store Browse", "Web Referrer",
                                                         "App Referrer"};
    static const std::vector<std::string> devices = {"iPhone", "iPad", "Desktop"};
    static const std::vector<std::string> pageTypes = {"Product Page", "Store Sheet"};
    static const std::vector<std::string> engagementTypes = {"Tap", "Page View"};
    static const std::vector<std::string> platformVersions = {"iOS 18.2", "iOS 17.6", "iPadOS 18.2"};
    static const std::vector<std::string> locales = {"en-US", "de-DE", "fr-FR", "ja", "es-ES", "pt-BR"};
    const auto& territories = largeAccountTerritories();

    std::vector<QeltAppSummary> tracked;
    for (int a = 0; a < o.apps; ++a) {
        const AppProfile app = appProfile(o, a);
        // Reviews, analytics, subscriptions and the catalogue share this stream in that order.
        // Changing reviewsPerApp therefore alters this app's later data too, but neither its sales
        // nor another app.
        Rng rng(o.seed + static_cast<std::uint64_t>(a) * 104729);
        tracked.push_back(app.summary);
        w.upsertApp(app.summary.id, app.summary.bundleId, app.summary.name, app.summary.sku, o.vendorNumber);

        // Sales.
        const auto sales = generateSalesRows(o, a);
        w.upsertSalesMetrics(sales);
        acct.salesRows += static_cast<std::int64_t>(sales.size());

        // Reviews, newer days more frequent.
        std::vector<ReviewRow> reviews;
        reviews.reserve(static_cast<std::size_t>(o.reviewsPerApp));
        for (int r = 0; r < o.reviewsPerApp; ++r) {
            // The exponent pulls draws towards zero days back. A draw of 0.5 over 365 days lands
            // 120 days back with 1.6, but 182 days back with 1.0.
            const int back = static_cast<int>(std::pow(rng.uniform(), o.reviewsEvenly ? 1.0 : 1.6) * o.days);
            // The minimum keeps the review on or after the first day even if the product above
            // were to round up to the full number of days.
            const sys_days d = last - days{std::min(back, o.days - 1)};
            // The shift averages -0.5 and the clamp folds the ends in: with a quality of 4.7 the
            // lowest draw gives 2 stars, and the highest reaches 6.3 and is cut to 5.
            const double stars = std::clamp(std::round(app.quality + rng.uniform(-2.6, 1.6)), 1.0, 5.0);
            char time[40];
            std::snprintf(time, sizeof time, "%sT%02d:%02d:%02d-07:00", dayText(d).c_str(), rng.integer(0, 23),
                          rng.integer(0, 59), rng.integer(0, 59));
            ReviewRow row;
            // Built from the app and the running number, so a second run with the same options
            // produces the same ids and replaces the rows.
            row.id = "rev-" + app.summary.id + "-" + std::to_string(r);
            row.appId = app.summary.id;
            row.rating = static_cast<std::int64_t>(stars);
            row.title = rng.pick(titles);
            row.body = rng.pick(bodies);
            row.territory = rng.pick(reviewTerritories);
            row.nickname = "reader" + std::to_string(rng.integer(1, 99999));
            row.createdDate = time;
            reviews.push_back(std::move(row));
        }
        w.upsertReviews(reviews);
        acct.reviewRows += static_cast<std::int64_t>(reviews.size());
        w.upsertReviewSummary(app.summary.id, "IOS", "",
                              "Users praise the design of " + app.summary.name + " but report sync problems.",
                              acct.lastDay + "T08:00:00Z");

        // Analytics: an overview row per metric and day, then one dimension at a time.
        std::vector<AnalyticsMetricRow> metrics;
        const int analyticsTerritories = std::min<int>(o.analyticsTerritories, static_cast<int>(territories.size()));
        for (const std::string& day : dayList) {
            const double base = app.dailyDownloads * seasonality(parseDay(day));
            for (const std::string& metric : analyticsMetrics) {
                // Ratios to the day's downloads. A base of 100 gives about 3000 impressions, 600
                // page views and 10 redownloads before the variation of up to 15% either way.
                const double factor = metric == "impressions"          ? 30.0
                                      : metric == "impressions_unique" ? 18.0
                                      : metric == "pageViewCount"      ? 6.0
                                      : metric == "units"              ? 1.0
                                                                       : 0.1;
                // The only draw for this metric and day. The breakdown rows below are fixed
                // fractions of it, so their number does not disturb the stream.
                const double total = std::round(base * factor * rng.uniform(0.85, 1.15));
                // Appends one row; the arguments are territory, source type, device, page type,
                // engagement type and platform version. An empty string means the row is not
                // broken down by that dimension.
                auto add = [&](const std::string& t, const std::string& s, const std::string& dev,
                               const std::string& page, const std::string& eng, const std::string& pv, double v) {
                    metrics.push_back(
                        AnalyticsMetricRow{app.summary.id, day, "DAILY", metric, t, s, dev, page, eng, pv, v});
                };
                // The row with every dimension empty holds the full total. Breakdown rows repeat
                // parts of it, so adding them to it would count the same activity twice.
                add("", "", "", "", "", "", total);
                for (int t = 0; t < analyticsTerritories; ++t) {
                    // For a total of 1000 the first territory gets 250 and the second 113.
                    add(territories[static_cast<std::size_t>(t)], "", "", "", "", "",
                        std::round(total * territoryWeight(t) / 4.0));
                }
                for (std::size_t s = 0; s < sourceTypes.size(); ++s) {
                    // A total of 1000 gives 500, 333, 250 and 200. These are separate fractions,
                    // not a partition, so the total must come from the overview row.
                    add("", sourceTypes[s], "", "", "", "", std::round(total / static_cast<double>(s + 2)));
                }
                for (std::size_t dv = 0; dv < devices.size(); ++dv) {
                    add("", "", devices[dv], "", "", "", std::round(total / static_cast<double>(dv + 1.5)));
                }
                if (metric == "pageViewCount") {
                    for (const auto& pt : pageTypes) add("", "", "", pt, "", "", std::round(total / 2));
                    for (const auto& et : engagementTypes) add("", "", "", "", et, "", std::round(total / 3));
                }
                if (metric == "units") {
                    for (const auto& pv : platformVersions) add("", "", "", "", "", pv, std::round(total / 3));
                }
            }
        }
        w.upsertAnalyticsMetrics(metrics);
        acct.analyticsRows += static_cast<std::int64_t>(metrics.size());

        // Subscriptions.
        if (app.subscriptions) {
            // Expected events per day for each unit of audience, the figure worked out per product
            // and territory below.
            static const std::vector<std::pair<std::string, double>> eventTypes = {
                {"Subscribe", 0.020},
                {"Renew", 0.060},
                {"Cancel", 0.012},
                {"Reactivate", 0.002},
                {"Start Introductory Price", 0.010},
                {"Paid Subscription from Introductory Price", 0.005},
                {"Refund", 0.0008},
            };
            std::vector<SubscriptionEventRow> events;
            std::vector<SubscriptionSummaryRow> summaries;
            std::vector<SubscriberSnapshotRow> snapshots;
            const int subTerritories = std::min<int>(o.subscriptionTerritories, static_cast<int>(territories.size()));
            for (const std::string& day : dayList) {
                for (std::size_t s = 0; s < app.subscriptionNames.size(); ++s) {
                    // Position 0 is the monthly product, as appProfile() orders them.
                    const double price = s == 0 ? 4.99 : 39.99;
                    std::int64_t active = 0;
                    for (int t = 0; t < subTerritories; ++t) {
                        const std::string& territory = territories[static_cast<std::size_t>(t)];
                        // Weights are used without dividing by their sum, so the first territory
                        // alone has an audience equal to the app's daily downloads. With 100
                        // downloads that is 100 for the monthly product and 40 for the yearly one,
                        // or 6 and 2.4 expected renewals.
                        const double audience = app.dailyDownloads * territoryWeight(t) * (s == 0 ? 1.0 : 0.4);
                        for (const auto& [type, rate] : eventTypes) {
                            const std::int64_t q = rng.units(audience * rate);
                            if (q == 0) continue;
                            // A refund keeps a positive count and carries its sign in the
                            // proceeds: one monthly refund is -3.493.
                            const double sign = type == "Refund" ? -1.0 : 1.0;
                            events.push_back(SubscriptionEventRow{app.summary.id, day, app.subscriptionNames[s],
                                                                  app.subscriptionIds[s], type, territory, q,
                                                                  sign * static_cast<double>(q) * price * 0.7,
                                                                  currencyFor(territory)});
                        }
                        // Drawn afresh each day around 1.5 times the audience. It is not
                        // accumulated from the events above, so the two do not reconcile day by
                        // day.
                        const auto count = static_cast<std::int64_t>(std::llround(audience * 1.5 * rng.uniform(0.95, 1.05)));
                        if (count == 0) continue;
                        active += count;
                        summaries.push_back(SubscriptionSummaryRow{app.summary.id, day, app.subscriptionNames[s],
                                                                   territory, count, price, price * 0.7,
                                                                   currencyFor(territory)});
                    }
                    // Sums the territories of the summary rows just made. It sits outside their
                    // loop, so a product has one snapshot per day, even with zero subscribers.
                    snapshots.push_back(SubscriberSnapshotRow{app.summary.id, day, app.subscriptionNames[s], active});
                }
            }
            w.upsertSubscriptionEvents(events);
            w.upsertSubscriptionSummaries(summaries);
            w.upsertSubscriberSnapshots(snapshots);
            acct.subscriptionEventRows += static_cast<std::int64_t>(events.size());
            acct.subscriptionSummaryRows += static_cast<std::int64_t>(summaries.size());
            acct.subscriberSnapshotRows += static_cast<std::int64_t>(snapshots.size());
        }

        // In-app purchase catalogue.
        std::vector<IAPProductRow> products;
        // The minimum of 3 leaves room for both subscriptions, which take the first two places.
        const int productCount = rng.integer(3, 15);
        for (int p = 0; p < productCount; ++p) {
            IAPProductRow prod;
            const bool sub = app.subscriptions && p < 2;
            // Steps of 100 per app exceed the 15 products an app can have, so ids never collide
            // between apps.
            prod.iapId = std::to_string(1700000000 + a * 100 + p);
            // Reuses the names in the subscription rows, so the catalogue and the events match by
            // name.
            prod.referenceName = sub ? app.subscriptionNames[static_cast<std::size_t>(p)]
                                     : app.summary.name + " Pack " + std::to_string(p + 1);
            prod.productId = app.summary.bundleId + ".iap" + std::to_string(p + 1);
            prod.iapType = sub ? "AUTO_RENEWABLE" : (p % 3 == 0 ? "NON_CONSUMABLE" : "CONSUMABLE");
            // Hits the seventh and fourteenth products, so apps with fewer than seven have none in
            // this state.
            prod.state = p % 7 == 6 ? "MISSING_METADATA" : "APPROVED";
            if (sub) prod.subscriptionPeriod = p == 0 ? "ONE_MONTH" : "ONE_YEAR";
            prod.familySharable = sub || p % 4 == 0;
            const int locs = rng.integer(1, static_cast<int>(locales.size()));
            // Takes locales from the front of the list, so every product has en-US.
            for (int l = 0; l < locs; ++l) {
                prod.localizations.push_back(IAPLocalizationRow{locales[static_cast<std::size_t>(l)],
                                                                *prod.referenceName, "Unlocks more of the app."});
            }
            products.push_back(std::move(prod));
        }
        w.replaceIAPCatalog(app.summary.id, products);
        acct.iapProducts += productCount;

        // Marks every source as synced through the last day, including those for which no rows are
        // made here.
        for (DataSourceKind k : kAllDataSourceKinds) {
            w.setSyncState(app.summary.id, k, syncedAt, acct.lastDay, std::string(rawValue(SyncSourceState::ok)),
                           std::nullopt);
        }
    }
    w.setTrackedApps(tracked);
    w.setSetting(std::string(WarehouseSettingKey::selectedAppId), tracked.front().id);
    acct.apps = tracked;

    // Finance: monthly fiscal periods, fiscal year named after the calendar
    // year it ends in, period 01 = October.
    {
        const std::chrono::year_month_day lastYmd{last};
        int fy = static_cast<int>(lastYmd.year());
        // October maps to 1 and December to 3, both in the next fiscal year; January to September
        // come out at or below zero and wrap to 4 to 12. A last day of 2026-12-15 starts at fiscal
        // 2027, period 3.
        int fp = static_cast<int>(static_cast<unsigned>(lastYmd.month())) - 9;
        if (fp <= 0) {
            fp += 12;
        } else {
            fy += 1;
        }
        // Its own stream, so review or analytics options do not alter finance rows.
        Rng rng(o.seed ^ 0xf17a7ceull);
        std::vector<FinanceEventRow> rows;
        const int periods = o.financeYears * 12;
        for (int i = 0; i < periods; ++i) {
            char fyText[16];
            char fpText[16];
            std::snprintf(fyText, sizeof fyText, "%04d", fy);
            std::snprintf(fpText, sizeof fpText, "%02d", fp);
            // Turns the period back into a calendar month: 3 gives 12, 4 gives 1 and 12 gives 9.
            // Periods 1 to 3 fall in the calendar year before the fiscal one.
            const int calMonth = (fp + 8) % 12 + 1;
            const int calYear = fp <= 3 ? fy - 1 : fy;
            // Lets the calendar find the month's length, leap years included.
            const auto lastOfMonth = std::chrono::year_month_day_last{
                std::chrono::year{calYear}, std::chrono::month_day_last{std::chrono::month{static_cast<unsigned>(calMonth)}}};
            char start[32];
            char end[32];
            std::snprintf(start, sizeof start, "%02d/01/%04d", calMonth, calYear);
            std::snprintf(end, sizeof end, "%02d/%02u/%04d", calMonth, static_cast<unsigned>(lastOfMonth.day()),
                          calYear);
            for (int a = 0; a < o.apps; ++a) {
                const AppProfile app = appProfile(o, a);
                for (int t = 0; t < 40; ++t) {
                    const std::string& country = territories[static_cast<std::size_t>(t)];
                    for (const char* type : {"1F", "IA1", "IAY"}) {
                        if (std::string(type) == "IAY" && !app.subscriptions) continue;
                        const double expected = app.dailyDownloads * 30 * territoryWeight(t) * 0.02;
                        // Drawn before free apps are skipped below, so an app's price does not
                        // shift the stream.
                        const std::int64_t q = rng.units(expected);
                        if (q == 0) continue;
                        const double unit = std::string(type) == "1F" ? std::max(app.price, 0.0) : 2.99;
                        if (unit == 0.0 && std::string(type) == "1F") continue;
                        // Multiplying by 70 and dividing by 100 takes 70% and rounds to cents: 10
                        // units at 2.99 give 20.93.
                        rows.push_back(FinanceEventRow{o.vendorNumber, fyText, fpText, "ZZ", start, end,
                                                       app.summary.id, *app.summary.sku + "." + type, q,
                                                       std::round(static_cast<double>(q) * unit * 70.0) / 100.0,
                                                       currencyFor(country), std::string(type), country,
                                                       app.summary.name});
                    }
                }
            }
            // Records the period as fetched even if it produced no rows.
            w.setReportDay("finance", "FINANCIAL", std::string(fyText) + "-" + fpText, ReportDayStatus::ok,
                           std::nullopt);
            // Steps back one month: period 1 of fiscal 2027 is followed by period 12 of fiscal
            // 2026.
            if (--fp == 0) {
                fp = 12;
                --fy;
            }
        }
        w.upsertFinanceEvents(rows);
        acct.financeRows = static_cast<std::int64_t>(rows.size());
    }

    // Vendor-wide report days of the daily reports.
    w.write([&](Db& db) {
        // Prepared once and reused for each day. The conflict clause updates an existing row, so
        // filling the same warehouse again does not fail on the key.
        Statement& s = db.prepare(
            "INSERT INTO report_days (source, report_type, report_date, status, detail, updated_at) "
            "VALUES (?, ?, ?, 'ok', NULL, ?) ON CONFLICT(source, report_type, report_date) DO UPDATE SET "
            "status = excluded.status, detail = excluded.detail, updated_at = excluded.updated_at");
        const std::vector<std::pair<const char*, const char*>> kinds = {
            {"sales", "SALES"}, {"subscriptions", "SUBSCRIPTION_EVENT"}, {"subscriptions", "SUBSCRIPTION"}};
        for (const auto& [source, type] : kinds) {
            for (const std::string& day : dayList) {
                s.bind(1, source).bind(2, type).bind(3, day).bind(4, syncedAt);
                s.run();
                // Readies the statement for the next day's bindings.
                s.reset();
            }
        }
    });
    return acct;
}

}  // namespace qelt::bench
