// The conversion funnel on hand-made analytics rows, seen on 2024-03-15:
// a 7-day window is 2024-03-08..2024-03-14, its prior 2024-03-01..2024-03-07.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Vocabulary.h"
#include "queries/ConversionFunnelQuery.h"
#include "queries/QueryHelpers.h"
#include "support/QueryFixture.h"

namespace qelt {
namespace {

using OptText = std::optional<std::string>;

// The JSON text an expected literal stands for, in the encoder's own layout.
std::string canonical(const char* expected) { return QueryHelpers::encode(nlohmann::json::parse(expected)); }

class ConversionFunnelTest : public ::testing::Test {
protected:
    QueryFixture tw;  // today is 2024-03-15
    const std::string app = "111";

    // An analytics value; dims = source type, device, page type, engagement type, platform version.
    void metric(const std::string& date, const std::string& name, const std::string& territory, double value,
                std::vector<std::string> dims = {}) {
        dims.resize(5);
        tw.warehouse().upsertAnalyticsMetric(app, date, "DAILY", name, territory, dims[0], dims[1], dims[2], dims[3], dims[4],
                                  value);
    }
    void state(OptText lastSyncedAt, OptText status, OptText lastError) {
        tw.warehouse().setSyncState(app, DataSourceKind::analytics, lastSyncedAt, std::nullopt, status, lastError);
    }
    std::string json(const std::optional<std::string>& territory = std::nullopt, int days = 7) {
        return QueryHelpers::jsonString(ConversionFunnel::run(tw.warehouse(), app, days, territory));
    }
};

// Nothing delivered yet: waiting on Apple, every figure 0, no rate, and an
// empty breakdown that is still present.
TEST_F(ConversionFunnelTest, AppWithoutAnalyticsRows) {
    EXPECT_EQ(json(std::nullopt, 30), canonical(R"json({
      "app_id": "111",
      "period": {"start": "2024-02-14", "end": "2024-03-14", "days": 30},
      "prior_period": {"start": "2024-01-15", "end": "2024-02-13"},
      "sync_status": "waiting_on_apple",
      "territory": "ALL",
      "impressions": 0, "impressions_unique": 0,
      "impressions_unique_source": "unavailable_no_overview_rows",
      "impressions_unique_dimensioned_sum": 0,
      "page_views": 0, "downloads": 0,
      "trend_vs_prior_period": {"impressions_delta": 0, "impressions_unique_delta": 0,
                                "page_views_delta": 0, "downloads_delta": 0},
      "by_territory": [],
      "metric_definitions": {
        "impressions": "SUM of Counts (total Impression events) across Source Type × Device × Page Type × Engagement Type — additive.",
        "impressions_unique": "ASC UI Impressions ≈ Unique Counts from undimensioned overview rows only (empty Source Type/Device/Page/Engagement). Never SUM unique across dimensions.",
        "page_views": "Product page views (pageViewCount) summed across dimensions.",
        "downloads": "First-time downloads / units from APP_STORE_COMMERCE analytics."
      },
      "gaps": ["Waiting on Apple for analytics segments. Report requests are created; first ONGOING delivery usually takes 24–48 hours (sometimes a few days). Retry later — no action needed unless you see a forbidden/role error."]
    })json"));
}

// Sums over both windows (edges in, neighbours out), unique impressions from
// overview rows only, rates rounded half away from zero (1/32 -> 0.0313,
// 2/3 -> 0.6667), and the breakdown sorted by downloads.
TEST_F(ConversionFunnelTest, WindowsRatesAndBreakdown) {
    state("2024-03-15T08:00:00Z", "ok", std::nullopt);
    // lookback window
    metric("2024-03-08", "impressions", "US", 100);
    metric("2024-03-09", "impressions", "US", 50, {"App Store Search", "iPhone"});
    metric("2024-03-09", "impressions_unique", "US", 80);
    metric("2024-03-09", "impressions_unique", "US", 40, {"App Store Search"});
    metric("2024-03-14", "pageViewCount", "US", 32);
    metric("2024-03-10", "units", "US", 1);
    metric("2024-03-08", "impressions", "GB", 20, {"", "", "", "", "17.0"});
    metric("2024-03-08", "pageViewCount", "GB", 3);
    metric("2024-03-08", "units", "GB", 2);
    metric("2024-03-12", "impressions_unique", "DE", 5);
    metric("2024-03-12", "downloads_total", "DE", 999);  // a name the funnel ignores
    metric("2024-03-15", "units", "US", 100);            // today: outside the window
    // prior window
    metric("2024-03-07", "units", "US", 1);
    metric("2024-03-01", "pageViewCount", "US", 6);
    metric("2024-03-05", "impressions", "US", 70);
    metric("2024-03-05", "impressions_unique", "US", 60);
    metric("2024-02-29", "units", "US", 50);  // before the prior window

    EXPECT_EQ(json(), canonical(R"json({
      "app_id": "111",
      "period": {"start": "2024-03-08", "end": "2024-03-14", "days": 7},
      "prior_period": {"start": "2024-03-01", "end": "2024-03-07"},
      "as_of": "2024-03-15T08:00:00Z",
      "sync_status": "ok",
      "territory": "ALL",
      "impressions": 170, "impressions_unique": 85,
      "impressions_unique_source": "overview_undimensioned",
      "impressions_unique_dimensioned_sum": 125,
      "page_views": 35, "downloads": 3,
      "conversion_rate": 0.0857,
      "trend_vs_prior_period": {"impressions_delta": 100, "impressions_unique_delta": 25,
                                "page_views_delta": 29, "downloads_delta": 2,
                                "conversion_rate_prior": 0.1667, "conversion_rate_delta": -0.081},
      "by_territory": [
        {"territory": "GB", "impressions": 20, "impressions_unique": 0, "page_views": 3, "downloads": 2,
         "conversion_rate": 0.6667},
        {"territory": "US", "impressions": 150, "impressions_unique": 80, "page_views": 32, "downloads": 1,
         "conversion_rate": 0.0313},
        {"territory": "DE", "impressions": 0, "impressions_unique": 5, "page_views": 0, "downloads": 0}
      ],
      "metric_definitions": {
        "impressions": "SUM of Counts (total Impression events) across Source Type × Device × Page Type × Engagement Type — additive.",
        "impressions_unique": "ASC UI Impressions ≈ Unique Counts from undimensioned overview rows only (empty Source Type/Device/Page/Engagement). Never SUM unique across dimensions.",
        "page_views": "Product page views (pageViewCount) summed across dimensions.",
        "downloads": "First-time downloads / units from APP_STORE_COMMERCE analytics."
      },
      "gaps": []
    })json"));
}

// A territory narrows both windows, drops the breakdown, and the rate change
// is the difference of the two rounded rates (0.3333 - 0.1667 = 0.1666).
TEST_F(ConversionFunnelTest, TerritoryFilterAndRoundedRateDelta) {
    state("2024-03-15T08:00:00Z", "ok", std::nullopt);
    metric("2024-03-10", "pageViewCount", "FR", 3);
    metric("2024-03-10", "units", "FR", 1);
    metric("2024-03-10", "impressions_unique", "FR", 9);
    metric("2024-03-03", "pageViewCount", "FR", 6);
    metric("2024-03-03", "units", "FR", 1);
    metric("2024-03-10", "pageViewCount", "US", 1000);  // another territory
    metric("2024-03-10", "units", "", 7);               // no territory at all

    const auto fr = ConversionFunnel::run(tw.warehouse(), app, 7, std::string("FR"));
    EXPECT_EQ(fr.territory, "FR");
    EXPECT_EQ(fr.pageViews, 3);
    EXPECT_EQ(fr.downloads, 1);
    EXPECT_EQ(fr.conversionRate, 0.3333);
    EXPECT_EQ(fr.trendVsPriorPeriod.conversionRatePrior, 0.1667);
    EXPECT_EQ(fr.trendVsPriorPeriod.conversionRateDelta, 0.1666);
    EXPECT_FALSE(fr.byTerritory.has_value());
    EXPECT_EQ(QueryHelpers::encode(fr.toJson()).find("by_territory"), std::string::npos);

    // An empty territory text is a filter like any other.
    const auto none = ConversionFunnel::run(tw.warehouse(), app, 7, std::string());
    EXPECT_EQ(none.territory, "");
    EXPECT_EQ(none.downloads, 7);
    EXPECT_EQ(none.pageViews, 0);
    EXPECT_FALSE(none.conversionRate.has_value());
    EXPECT_FALSE(none.byTerritory.has_value());

    // Written as users write it: either ISO form, any case.
    for (const char* written : {"fr", "FRA", "fra"}) {
        const auto same = ConversionFunnel::run(tw.warehouse(), app, 7, std::string(written));
        EXPECT_EQ(same.pageViews, 3) << written;
        EXPECT_EQ(same.territory, written);
        EXPECT_TRUE(same.gaps.empty() || same.gaps.back().rfind("No rows for territory", 0) != 0) << written;
    }
    // A territory without rows: the gaps say so and name those with rows.
    const auto unknown = ConversionFunnel::run(tw.warehouse(), app, 7, std::string("XX"));
    EXPECT_EQ(unknown.pageViews, 0);
    ASSERT_FALSE(unknown.gaps.empty());
    EXPECT_EQ(unknown.gaps.back(), "No rows for territory \"XX\" in this period; territories with rows: FR, US.");

    // The territory is a bound value, never SQL.
    const auto quoted = ConversionFunnel::run(tw.warehouse(), app, 7, std::string("US' OR '1'='1"));
    EXPECT_EQ(quoted.pageViews, 0);
    EXPECT_EQ(quoted.downloads, 0);
}

// Page views only in the prior window: the prior rate stays, the current
// rate and the change are absent.
TEST_F(ConversionFunnelTest, PriorRateWithoutCurrentPageViews) {
    metric("2024-03-02", "pageViewCount", "US", 4);
    metric("2024-03-02", "units", "US", 1);
    metric("2024-03-10", "units", "US", 2);
    const auto r = ConversionFunnel::run(tw.warehouse(), app, 7);
    EXPECT_FALSE(r.conversionRate.has_value());
    EXPECT_EQ(r.trendVsPriorPeriod.conversionRatePrior, 0.25);
    EXPECT_FALSE(r.trendVsPriorPeriod.conversionRateDelta.has_value());
    EXPECT_EQ(r.trendVsPriorPeriod.downloadsDelta, 1);
    EXPECT_EQ(r.trendVsPriorPeriod.pageViewsDelta, -4);
}

// The status word and the notes for each state of the analytics source.
TEST_F(ConversionFunnelTest, StatusAndGaps) {
    using CF = ConversionFunnelResult;
    struct Case {
        const char* name;
        bool hasState;
        OptText lastSyncedAt, status, lastError;
        bool rowsInWindow;   // else only on a day outside both windows
        bool overviewRows;   // overview unique impressions in the window
        const char* expectedStatus;
        std::optional<std::string> expectedAsOf;
        std::vector<std::string> expectedGaps;
    };
    const std::string t = "2024-03-15T08:00:00Z";
    const std::vector<Case> cases = {
        {"no sync state", false, {}, {}, {}, true, true, "never_synced", {}, {ConversionFunnel::kNeverSyncedNote}},
        {"state without status but synced", true, t, {}, {}, true, true, "never_synced", t, {}},
        {"waiting keeps its error out", true, t, "waiting_on_apple", "Apple said 24h", true, true, "waiting_on_apple",
         t, {ConversionFunnel::kWaitingNote}},
        {"error text comes last", true, t, "error", "Forbidden (403)", true, false, "error", t,
         {ConversionFunnel::kNoOverviewNote, "Forbidden (403)"}},
        {"ok but nothing in the window", true, t, "ok", {}, false, false, "ok", t, {ConversionFunnel::kNoActivityNote}},
        {"idle after a schema reset, never synced", true, {}, "idle", "Schema upgraded", true, true, "idle", {},
         {ConversionFunnel::kNeverSyncedNote, "Schema upgraded"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "case" + std::to_string(n++);  // one app per case, one warehouse for all
        if (c.hasState) {
            tw.warehouse().setSyncState(id, DataSourceKind::analytics, c.lastSyncedAt, std::nullopt, c.status, c.lastError);
        }
        const std::string day = c.rowsInWindow ? "2024-03-10" : "2023-12-01";
        tw.warehouse().upsertAnalyticsMetric(id, day, "DAILY", "impressions", "US", "Search", "", "", "", "", 10);
        if (c.overviewRows) {
            tw.warehouse().upsertAnalyticsMetric(id, day, "DAILY", "impressions_unique", "US", "", "", "", "", "", 4);
        }
        const CF r = ConversionFunnel::run(tw.warehouse(), id, 7);
        EXPECT_EQ(r.syncStatus, c.expectedStatus);
        EXPECT_EQ(r.asOf, c.expectedAsOf);
        EXPECT_EQ(r.gaps, c.expectedGaps);
    }
}

// Every granularity counts, in the record and in its JSON.
TEST_F(ConversionFunnelTest, GranularitiesCount) {
    tw.warehouse().upsertAnalyticsMetric(app, "2024-03-09", "DAILY", "units", "US", "", "", "", "", "", 2);
    tw.warehouse().upsertAnalyticsMetric(app, "2024-03-09", "WEEKLY", "units", "US", "", "", "", "", "", 5);
    tw.warehouse().upsertAnalyticsMetric(app, "2024-03-09", "DAILY", "pageViewCount", "US", "", "", "", "", "", 10);
    const auto r = ConversionFunnel::run(tw.warehouse(), app, 7);
    EXPECT_EQ(r.downloads, 7);
    EXPECT_EQ(r.conversionRate, 0.7);
    const auto j = nlohmann::json::parse(QueryHelpers::jsonString(r));
    EXPECT_EQ(j["downloads"], 7);
    EXPECT_EQ(j["page_views"], 10);
    EXPECT_EQ(j["conversion_rate"], 0.7);
}

}  // namespace
}  // namespace qelt
