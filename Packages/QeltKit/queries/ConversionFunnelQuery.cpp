/*
 * Builds an app's funnel, from impressions through page views to downloads, for a recent window
 * and the window before it. run() takes the date bounds, sums both windows and the territory
 * breakdown inside one warehouse read, then works out rates, changes, sync status and notes on
 * gaps. Rates are optional throughout: a window without page views has none. The unique
 * impressions figure is taken from undimensioned rows, because unique counts cannot be added up
 * across dimensions.
 */
#include "queries/ConversionFunnelQuery.h"

#include <algorithm>
#include <map>

#include "core/Vocabulary.h"
#include "queries/AppLookup.h"
#include "queries/Territory.h"
#include "warehouse/Database.h"
#include "warehouse/Warehouse.h"

namespace qelt {

namespace QH = QueryHelpers;

// ---- records ---------------------------------------------------------------

nlohmann::json ConversionFunnelResult::Prior::toJson() const {
    return nlohmann::json{{"start", start}, {"end", end}};
}

nlohmann::json ConversionFunnelResult::Trend::toJson() const {
    nlohmann::json j{
        {"impressions_delta", impressionsDelta},
        {"impressions_unique_delta", impressionsUniqueDelta},
        {"page_views_delta", pageViewsDelta},
        {"downloads_delta", downloadsDelta},
    };
    QH::putOptional(j, "conversion_rate_prior", conversionRatePrior);
    QH::putOptional(j, "conversion_rate_delta", conversionRateDelta);
    return j;
}

nlohmann::json ConversionFunnelResult::TerritoryRow::toJson() const {
    nlohmann::json j{
        {"territory", territory},       {"impressions", impressions}, {"impressions_unique", impressionsUnique},
        {"page_views", pageViews},      {"downloads", downloads},
    };
    QH::putOptional(j, "conversion_rate", conversionRate);
    return j;
}

ConversionFunnelResult::MetricDefinitions ConversionFunnelResult::MetricDefinitions::standard() {
    // The texts are matched by position: impressions, unique impressions, page views, downloads.
    // Swapping two would still compile and describe the wrong figure.
    return MetricDefinitions{
        "SUM of Counts (total Impression events) across Source Type \u00d7 Device \u00d7 Page Type \u00d7 "
        "Engagement Type \u2014 additive.",
        "ASC UI Impressions \u2248 Unique Counts from undimensioned overview rows only (empty Source "
        "Type/Device/Page/Engagement). Never SUM unique across dimensions.",
        "Product page views (pageViewCount) summed across dimensions.",
        "First-time downloads / units from APP_STORE_COMMERCE analytics.",
    };
}

nlohmann::json ConversionFunnelResult::MetricDefinitions::toJson() const {
    return nlohmann::json{
        {"impressions", impressions},
        {"impressions_unique", impressionsUnique},
        {"page_views", pageViews},
        {"downloads", downloads},
    };
}

nlohmann::json ConversionFunnelResult::toJson() const {
    nlohmann::json j{
        {"app_id", appId},
        {"period", period.toJson()},
        {"prior_period", priorPeriod.toJson()},
        {"sync_status", syncStatus},
        {"territory", territory},
        {"impressions", impressions},
        {"impressions_unique", impressionsUnique},
        {"impressions_unique_source", impressionsUniqueSource},
        {"impressions_unique_dimensioned_sum", impressionsUniqueDimensionedSum},
        {"page_views", pageViews},
        {"downloads", downloads},
        {"trend_vs_prior_period", trendVsPriorPeriod.toJson()},
        {"metric_definitions", metricDefinitions.toJson()},
        {"gaps", gaps},
    };
    QH::putOptional(j, "as_of", asOf);
    QH::putOptional(j, "conversion_rate", conversionRate);
    // Present only for a run over all territories. An empty array then means that the breakdown
    // found no rows, while a missing key means that one territory was asked for.
    if (byTerritory) {
        auto rows = nlohmann::json::array();
        for (const auto& r : *byTerritory) rows.push_back(r.toJson());
        j["by_territory"] = std::move(rows);
    }
    return j;
}

// ---- the query ---------------------------------------------------------------

namespace ConversionFunnel {
namespace {

// COALESCE lets NULL and empty text both count as "no dimension". The text opens with AND because
// it is appended to a WHERE clause in one query and to a CASE condition in the other. Territory is
// not tested, so overview rows can still be grouped or filtered by it.
constexpr const char* kOverviewConditions =
    " AND COALESCE(source_type,'') = '' AND COALESCE(device,'') = '' AND COALESCE(page_type,'') = ''"
    " AND COALESCE(engagement_type,'') = '' AND COALESCE(platform_version,'') = ''";

// The rate of downloads over page views, or none without page views.
std::optional<double> rate(double downloads, double pageViews) {
    // Written as a negated comparison so that zero, negative and NaN views all give no rate.
    // Otherwise 30 downloads over 400 views give 0.075. The result can exceed 1, as 5 downloads
    // over 2 views give 2.5.
    if (!(pageViews > 0)) return std::nullopt;
    return QH::roundTo(downloads / pageViews, 4);
}

// One row per territory of the lookback window, most downloads first.
std::vector<ConversionFunnelResult::TerritoryRow> territoryBreakdown(Db& db, const std::string& appId,
                                                                     const PeriodBounds& bounds) {
    struct Tally {
        double impressions = 0, unique = 0, pageViews = 0, downloads = 0;
    };
    // Two queries fill the same map, so a territory found by only one of them still gets a row,
    // with zeros for the other's figures.
    std::map<std::string, Tally> tallies;
    // The metric names in the IN list must agree with the constants compared in the loop: a name
    // missing from either side leaves its figure at 0.
    Statement& a = db.prepare(
        "SELECT territory, metric_name, SUM(value) AS total FROM analytics_metrics"
        " WHERE app_id = ? AND metric_date >= ? AND metric_date <= ?"
        " AND metric_name IN ('units','pageViewCount','impressions')"
        " GROUP BY territory, metric_name");
    a.bind(1, appId).bind(2, bounds.start).bind(3, bounds.end);
    while (a.step()) {
        Tally& t = tallies[a.text(0)];
        const std::string metric = a.text(1);
        const double total = a.optReal(2).value_or(0.0);
        if (metric == kMetricImpressions) t.impressions += total;
        else if (metric == kMetricPageViews) t.pageViews += total;
        else if (metric == kMetricUnits) t.downloads += total;
    }
    a.reset();
    // Unique counts need their own query: they take overview rows only, while the sums above run
    // over every dimension and could not share that filter.
    Statement& b = db.prepare(std::string(
        "SELECT territory, SUM(value) AS total FROM analytics_metrics"
        " WHERE app_id = ? AND metric_date >= ? AND metric_date <= ?"
        " AND metric_name = 'impressions_unique'") + kOverviewConditions + " GROUP BY territory");
    b.bind(1, appId).bind(2, bounds.start).bind(3, bounds.end);
    while (b.step()) tallies[b.text(0)].unique += b.optReal(1).value_or(0.0);
    b.reset();

    std::vector<ConversionFunnelResult::TerritoryRow> rows;
    rows.reserve(tallies.size());
    for (const auto& [name, t] : tallies) {  // map order: ties below stay by territory text
        // Filled by position, and five neighbouring values are plain numbers, so a changed order
        // would go unnoticed by the compiler.
        rows.push_back({name, t.impressions, t.unique, t.pageViews, t.downloads, rate(t.downloads, t.pageViews)});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& x, const auto& y) { return x.downloads > y.downloads; });
    return rows;
}

}  // namespace

ConversionFunnelResult run(Warehouse& warehouse, const std::string& appId, int periodDays,
                           const std::optional<std::string>& territory) {
    const PeriodBounds bounds = QH::periodBounds(periodDays, false, warehouse.clock());
    const auto state = warehouse.getSyncState(appId, DataSourceKind::analytics);

    // The nine sums of both windows in one pass over the rows of the two
    // (adjacent) windows: the same figures as nine separate sums, with a ninth
    // of the page reads; the breakdown joins them in the same read, so every
    // figure comes from one state of the database.
    auto inCurrent = [](const char* metric) {
        // Leaves the expression open, so that the overview conditions can be added before the
        // closing THEN part. Only the lower bound is tested, because the WHERE clause already ends
        // the rows at ?3.
        return std::string("COALESCE(SUM(CASE WHEN metric_name = '") + metric + "' AND metric_date >= ?2";
    };
    auto inPrior = [](const char* metric) {
        // The mirror case: WHERE starts the rows at ?4, so the upper bound is enough. With a prior
        // window of days 1 to 7 and a current one of days 8 to 14, a row of day 5 passes here and
        // fails the test for day 8 or later.
        return std::string("COALESCE(SUM(CASE WHEN metric_name = '") + metric + "' AND metric_date <= ?5";
    };
    const std::string overview = std::string(kOverviewConditions);
    // Column order is a contract with the reads by index below. Columns 0 to 4 are the current
    // impressions, page views, downloads, overview unique and all unique; 5 to 8 are the prior
    // impressions, overview unique, page views and downloads.
    std::string sumsSql = "SELECT " + inCurrent(kMetricImpressions) + " THEN value END), 0), " +
                          inCurrent(kMetricPageViews) + " THEN value END), 0), " + inCurrent(kMetricUnits) +
                          " THEN value END), 0), " + inCurrent(kMetricImpressionsUnique) + overview +
                          " THEN value END), 0), " + inCurrent(kMetricImpressionsUnique) + " THEN value END), 0), " +
                          inPrior(kMetricImpressions) + " THEN value END), 0), " + inPrior(kMetricImpressionsUnique) +
                          overview + " THEN value END), 0), " + inPrior(kMetricPageViews) + " THEN value END), 0), " +
                          inPrior(kMetricUnits) +
                          " THEN value END), 0)"
                          " FROM analytics_metrics WHERE app_id = ?1 AND metric_date >= ?4 AND metric_date <= ?3"
                          " AND metric_name IN ('impressions','impressions_unique','pageViewCount','units')";
    // A code meets the rows of either of its ISO forms, in any case.
    const std::vector<std::string> territoryForms =
        territory ? Territory::storedForms(*territory) : std::vector<std::string>{};
    // When the text has no stored forms, it stands as its own single form, so the condition has a
    // value to be matched against.
    if (territory) {
        sumsSql += " AND " + Territory::condition("territory", territoryForms.empty() ? std::vector<std::string>{*territory}
                                                                                     : territoryForms);
    }

    ConversionFunnelResult r;
    r.appId = appId;
    r.period = QueryPeriod{bounds.start, bounds.end, periodDays};
    r.priorPeriod = ConversionFunnelResult::Prior{bounds.priorStart, bounds.priorEnd};
    r.territory = territory ? *territory : std::string("ALL");

    double prior[4] = {0, 0, 0, 0};  // impressions, unique (overview), page views, downloads
    std::optional<std::string> noMatch;  // the territory asked for has no row in the window
    warehouse.read([&](Db& db) {
        Statement& st = db.prepare(sumsSql);
        st.bind(1, appId).bind(2, bounds.start).bind(3, bounds.end).bind(4, bounds.priorStart).bind(5, bounds.priorEnd);
        // Parameters 1 to 5 hold the app and the dates, so territory values start at 6, one for
        // each form: two forms take 6 and 7.
        int index = 6;
        if (territory && territoryForms.empty()) st.bind(index, *territory);  // a blank text, as stored
        for (const std::string& form : territoryForms) st.bind(index++, form);
        // Sums without GROUP BY give one row even when nothing matches, and COALESCE turns each
        // into 0, so an empty window reads as zeros.
        if (st.step()) {
            r.impressions = st.optReal(0).value_or(0.0);
            r.pageViews = st.optReal(1).value_or(0.0);
            r.downloads = st.optReal(2).value_or(0.0);
            r.impressionsUnique = st.optReal(3).value_or(0.0);
            // This column has no overview filter, so it adds up every unique-impressions row of
            // the window, undimensioned ones included.
            r.impressionsUniqueDimensionedSum = st.optReal(4).value_or(0.0);
            for (int i = 0; i < 4; ++i) prior[i] = st.optReal(5 + i).value_or(0.0);
        }
        st.reset();
        if (!territory) r.byTerritory = territoryBreakdown(db, appId, bounds);
        // All zeros can mean a quiet territory or one with no rows at all. The breakdown over all
        // territories tells them apart, and runs only in this case.
        if (territory && r.impressions == 0 && r.pageViews == 0 && r.downloads == 0 && r.impressionsUnique == 0) {
            // Say which territories the window has, when it has any.
            std::vector<std::string> withRows;
            bool matched = false;
            for (const auto& row : territoryBreakdown(db, appId, bounds)) {
                if (row.territory.empty()) continue;  // the undimensioned rows
                withRows.push_back(row.territory);
                matched = matched || std::count(territoryForms.begin(), territoryForms.end(), row.territory) > 0;
            }
            std::sort(withRows.begin(), withRows.end());
            // No note when the window has no named territory at all, since there would be nothing
            // to list.
            if (!matched && !withRows.empty()) noMatch = Territory::noMatchNote(*territory, withRows);
        }
    });
    const double priorImpressions = prior[0];
    const double priorUnique = prior[1];
    const double priorPageViews = prior[2];
    const double priorDownloads = prior[3];

    r.impressionsUniqueSource =
        r.impressionsUnique == 0 ? "unavailable_no_overview_rows" : "overview_undimensioned";

    r.conversionRate = rate(r.downloads, r.pageViews);
    auto& trend = r.trendVsPriorPeriod;
    // Changes are current minus prior, so growth is positive: 1200 after 1000 gives 200. A prior
    // window without rows counts as 0, and the change is then the whole current figure.
    trend.impressionsDelta = r.impressions - priorImpressions;
    trend.impressionsUniqueDelta = r.impressionsUnique - priorUnique;
    trend.pageViewsDelta = r.pageViews - priorPageViews;
    trend.downloadsDelta = r.downloads - priorDownloads;
    trend.conversionRatePrior = rate(priorDownloads, priorPageViews);
    if (r.conversionRate && trend.conversionRatePrior) {
        // A difference between two rates, not a percentage change: 0.075 after 0.05 gives 0.025.
        // It is rounded again because subtracting rounded doubles can leave stray digits.
        trend.conversionRateDelta = QH::roundTo(*r.conversionRate - *trend.conversionRatePrior, 4);
    }


    std::int64_t rowCount = 0;
    try {
        // Only whether any row arrived matters: the first one answers.
        rowCount = AppLookup::hasRowsIn(warehouse, "analytics_metrics", appId) ? 1 : 0;
    } catch (const std::exception&) {
        rowCount = 0;  // an unreadable count reads as "nothing delivered yet"
    }

    std::optional<std::string> firstNote;
    // The absence of rows is tested first and overrides whatever status was stored. At most one of
    // these branches sets the first note.
    if (rowCount == 0) {
        r.syncStatus = "waiting_on_apple";
        firstNote = kFirstRequestNote;
    } else if (!state || !state->status) {
        r.syncStatus = "never_synced";
        // A missing status alone gives no note: if a sync time is recorded, only the status says
        // "never_synced".
        if (!state || !state->lastSyncedAt) firstNote = kNeverSyncedNote;
    } else if (*state->status == "waiting_on_apple") {
        r.syncStatus = "waiting_on_apple";
        firstNote = kWaitingNote;
    } else {
        r.syncStatus = *state->status;
        if (!state->lastSyncedAt) firstNote = kNeverSyncedNote;
    }
    if (state) r.asOf = state->lastSyncedAt;

    if (firstNote) r.gaps.emplace_back(*firstNote);
    // The row check keeps this note from joining the one for an app that has no analytics rows.
    if (r.impressions == 0 && r.pageViews == 0 && r.downloads == 0 && r.impressionsUnique == 0 && rowCount >= 1) {
        r.gaps.emplace_back(kNoActivityNote);
    }
    if (r.impressionsUnique == 0 && r.impressions > 0) r.gaps.emplace_back(kNoOverviewNote);
    if (noMatch) r.gaps.push_back(*noMatch);
    // Tests the status decided above, not the stored one, so an app without rows does not show its
    // stored error either.
    if (state && state->lastError && r.syncStatus != "waiting_on_apple") r.gaps.push_back(*state->lastError);
    return r;
}

}  // namespace ConversionFunnel
}  // namespace qelt
