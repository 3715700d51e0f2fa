/*
 * Runs the sales query on small hand-made warehouses and checks what it counts, leaves out and
 * says. Rows go in first, as SQL text or through upsertSalesMetric; SalesMetrics::run then reads
 * one app over a number of days, and the result is compared as whole JSON text or field by field.
 * The tests that read a warehouse each get a fresh QueryFixture, so no rows carry over between
 * them. The expected dates rest on the fixture's today being 2024-03-15, with windows ending the
 * day before. The tables of product types check the classifying functions on their own, and one of
 * them also checks the sums made in SQL.
 */
#include "queries/SalesMetricsQuery.h"

#include <gtest/gtest.h>

#include <string>

#include "support/MoneyFixtures.h"
#include "support/QueryFixture.h"

namespace qelt {
namespace {

using nlohmann::json;

// Returns one complete INSERT ending in a semicolon and a newline, so rows can be joined with +=
// and run in a single sql call. The texts go in between single quotes as they are and must not
// hold a quote themselves. proceeds is text written without quotes, so "3.5" reaches SQL as the
// number 3.5. The currency is fixed to USD; a test that needs another one, or none, writes its own
// INSERT.
std::string salesRow(const std::string& app, const std::string& date, const std::string& sku,
                     const std::string& type, const std::string& territory, long units, const std::string& proceeds) {
    return "INSERT INTO sales_metrics(app_id, report_date, sku, product_type, territory, units, developer_proceeds, "
           "currency) VALUES ('" + app + "','" + date + "','" + sku + "','" + type + "','" + territory + "'," +
           std::to_string(units) + "," + proceeds + ",'USD');\n";
}

// With neither sales rows nor sync state the counts are 0 and the lists are empty arrays, while
// the coverage and proceeds_currency keys are missing altogether. total_proceeds is still there as
// 0: it is left out only when several currencies meet, not when there is none.
TEST(SalesMetricsQueryTest, EmptyWarehouse) {
    QueryFixture fx;
    const auto result = SalesMetrics::run(fx.warehouse(), "123", 30, std::nullopt);
    // The comparison is on the exact text, so it also pins the alphabetical key order, the
    // two-space indent and the slash escaped as \/ in the note. A change in the encoder's layout
    // breaks this test even if the figures stay right.
    EXPECT_EQ(QueryHelpers::jsonString(result), R"JSON({
  "app_id" : "123",
  "by_day" : [],
  "by_product_type" : [],
  "by_territory" : [],
  "downloads" : 0,
  "first_time_downloads" : 0,
  "in_app_purchases" : 0,
  "note" : "No sales\/download rows in this period. Sync Sales (first run backfills ~365 days Apple still retains; then incremental).",
  "period" : {
    "days" : 30,
    "end" : "2024-03-14",
    "start" : "2024-02-14"
  },
  "proceeds_by_currency" : [],
  "redownloads" : 0,
  "sync_status" : "never_synced",
  "total_proceeds" : 0,
  "total_units" : 0,
  "updates" : 0
})JSON");
}

// Window of 30 days seen on 2024-03-15: 2024-02-14 ... 2024-03-14.
class DownloadsWindowTest : public ::testing::Test {
protected:
    // The rows inside the window add up to 10 + 4 + 4 + 2 + 1 = 21 units and 3.5 + 0.75 = 4.25
    // USD. The rows that must stay out are large, so a slip shows at once: a window starting a day
    // early would give 1021 units, one including today 521, and a missing app filter 98.
    void SetUp() override {
        std::string sql;
        sql += salesRow("app", "2024-02-13", "S1", "1", "US", 1000, "1000");  // the day before the window
        sql += salesRow("app", "2024-02-14", "S1", "1", "US", 10, "0");        // first day in
        sql += salesRow("app", "2024-02-14", "S1", "1", "GB", 4, "0");
        sql += salesRow("app", "2024-03-14", "S1", "1", "DE", 4, "0");         // last day in
        sql += salesRow("app", "2024-03-14", "S2", "IAY", "US", 2, "3.5");
        // The lower-case type still counts as an in-app purchase, but by_product_type lists it
        // under its own spelling, apart from the IAY row.
        sql += salesRow("app", "2024-03-14", "S3", "ia1", "US", 1, "0.75");
        sql += salesRow("app", "2024-03-15", "S1", "1", "US", 500, "500");     // today: out
        sql += salesRow("other", "2024-03-01", "S1", "1", "US", 77, "77");     // another app
        // Only "app" gets a sync state, which is why other app ids in these tests read
        // never_synced.
        sql += "INSERT INTO sync_state(app_id, source, last_synced_at, status) "
               "VALUES ('app','sales_reports','2024-03-15T06:00:00Z','ok');\n";
        // Coverage runs from the first to the last sales day with status ok or empty, here
        // 2024-01-02 to 2024-03-13. Each of the other rows lies outside that range, so counting a
        // gone, pending or error day, or a finance one, would move one of the two ends.
        sql += "INSERT INTO report_days(source, report_type, report_date, status) VALUES "
               "('sales','SALES','2024-01-01','gone'),('sales','SALES','2024-01-02','ok'),"
               "('sales','SALES','2024-03-13','empty'),('sales','SALES','2024-03-14','pending'),"
               "('sales','SALES','2024-03-20','error'),('finance','SALES','2023-01-01','ok');\n";
        fx.sql(sql);
    }
    QueryFixture fx;
};

// The three breakdowns slice the same 21 units: 14 + 7 by day, 18 + 2 + 1 by product type and 13 +
// 4 + 4 by territory. Days come in date order and only where rows exist, so the gap between the
// two dates is not filled with zeros; types and territories come with the most units first.
// proceeds_currency appears only in entries that hold money.
TEST_F(DownloadsWindowTest, WholeResult) {
    const auto result = SalesMetrics::run(fx.warehouse(), "app", 30, std::nullopt);
    // GB and DE tie at 4 units: the label breaks the tie.
    EXPECT_EQ(QueryHelpers::jsonString(result), R"JSON({
  "app_id" : "app",
  "by_day" : [
    {
      "date" : "2024-02-14",
      "downloads" : 14,
      "first_time_downloads" : 14,
      "in_app_purchases" : 0,
      "proceeds" : 0,
      "proceeds_by_currency" : [],
      "redownloads" : 0,
      "units" : 14,
      "updates" : 0
    },
    {
      "date" : "2024-03-14",
      "downloads" : 4,
      "first_time_downloads" : 4,
      "in_app_purchases" : 3,
      "proceeds" : 4.25,
      "proceeds_by_currency" : [
        {
          "amount" : 4.25,
          "currency" : "USD"
        }
      ],
      "proceeds_currency" : "USD",
      "redownloads" : 0,
      "units" : 7,
      "updates" : 0
    }
  ],
  "by_product_type" : [
    {
      "category" : "app_download",
      "proceeds" : 0,
      "proceeds_by_currency" : [],
      "product_type" : "1",
      "units" : 18
    },
    {
      "category" : "in_app_purchase",
      "proceeds" : 3.5,
      "proceeds_by_currency" : [
        {
          "amount" : 3.5,
          "currency" : "USD"
        }
      ],
      "proceeds_currency" : "USD",
      "product_type" : "IAY",
      "units" : 2
    },
    {
      "category" : "in_app_purchase",
      "proceeds" : 0.75,
      "proceeds_by_currency" : [
        {
          "amount" : 0.75,
          "currency" : "USD"
        }
      ],
      "proceeds_currency" : "USD",
      "product_type" : "ia1",
      "units" : 1
    }
  ],
  "by_territory" : [
    {
      "downloads" : 10,
      "first_time_downloads" : 10,
      "in_app_purchases" : 3,
      "proceeds" : 4.25,
      "proceeds_by_currency" : [
        {
          "amount" : 4.25,
          "currency" : "USD"
        }
      ],
      "proceeds_currency" : "USD",
      "redownloads" : 0,
      "territory" : "US",
      "units" : 13,
      "updates" : 0
    },
    {
      "downloads" : 4,
      "first_time_downloads" : 4,
      "in_app_purchases" : 0,
      "proceeds" : 0,
      "proceeds_by_currency" : [],
      "redownloads" : 0,
      "territory" : "DE",
      "units" : 4,
      "updates" : 0
    },
    {
      "downloads" : 4,
      "first_time_downloads" : 4,
      "in_app_purchases" : 0,
      "proceeds" : 0,
      "proceeds_by_currency" : [],
      "redownloads" : 0,
      "territory" : "GB",
      "units" : 4,
      "updates" : 0
    }
  ],
  "coverage_from" : "2024-01-02",
  "coverage_to" : "2024-03-13",
  "downloads" : 18,
  "first_time_downloads" : 18,
  "in_app_purchases" : 3,
  "note" : "Units from daily SALES SUMMARY. Apple retains ~365 days; Korvani keeps downloaded days forever. downloads counts app downloads only: first_time_downloads (product types 1, 1F, 1T, F1, 1E, 1EP, 1EU, 1-B, F1-B) plus redownloads (3, 3F, 3T, F3); updates (7, 7F, 7T, F7) and in_app_purchases (IA*, FI*) are counted apart. total_units and units add every product type, updates and in-app purchases included. Proceeds are added per currency (proceeds_by_currency); total_proceeds and proceeds are given only when one currency is involved, with proceeds_currency beside them.",
  "period" : {
    "days" : 30,
    "end" : "2024-03-14",
    "start" : "2024-02-14"
  },
  "proceeds_by_currency" : [
    {
      "amount" : 4.25,
      "currency" : "USD"
    }
  ],
  "proceeds_currency" : "USD",
  "redownloads" : 0,
  "sync_status" : "ok",
  "total_proceeds" : 4.25,
  "total_units" : 21,
  "updates" : 0
})JSON");
}

// Counting back starts from yesterday, so a window of 1 has the same start and end and does not
// reach today's 500 units. The 7 units are 4 from DE plus the 2 and 1 in-app purchases.
TEST_F(DownloadsWindowTest, OneDayWindowIsYesterdayAlone) {
    const auto result = SalesMetrics::run(fx.warehouse(), "app", 1, std::nullopt);
    EXPECT_EQ(result.period, (QueryPeriod{"2024-03-14", "2024-03-14", 1}));
    EXPECT_EQ(result.totalUnits, 7);
    ASSERT_EQ(result.byDay.size(), 1u);
    EXPECT_EQ(result.byDay[0].date, "2024-03-14");
}

// The filter narrows the totals and the breakdowns alike: US keeps 10 + 2 + 1 = 13 of the 21 units
// and leaves a single territory entry.
TEST_F(DownloadsWindowTest, TerritoryFilter) {
    struct Case {
        std::optional<std::string> territory;
        std::int64_t units;
        std::size_t territories;
    };
    // Columns are the filter as given, the expected total units and the expected number of
    // territory entries. An unknown code gives an empty result, not an error and not the
    // unfiltered figures.
    const Case cases[] = {
        {std::nullopt, 21, 3},
        {std::string(), 21, 3},  // the empty text selects every territory
        {std::string("US"), 13, 1},
        // As users write it: either ISO form, any case, blanks around.
        {std::string("us"), 13, 1},
        {std::string("USA"), 13, 1},
        {std::string(" usa "), 13, 1},
        {std::string("gbr"), 4, 1},
        {std::string("XX"), 0, 0},
        {std::string("US' OR '1'='1"), 0, 0},  // bound, never spliced into the SQL
    };
    for (const auto& c : cases) {
        const auto result = SalesMetrics::run(fx.warehouse(), "app", 30, c.territory);
        // The filter is printed on failure because every case runs through the same two checks;
        // the placeholder stands for the case without a filter.
        EXPECT_EQ(result.totalUnits, c.units) << c.territory.value_or("<none>");
        EXPECT_EQ(result.byTerritory.size(), c.territories) << c.territory.value_or("<none>");
    }
    const auto us = SalesMetrics::run(fx.warehouse(), "app", 30, std::string("US"));
    EXPECT_EQ(us.totalProceeds.amount, 4.25);
    EXPECT_EQ(us.totalProceeds.currency, "USD");
    ASSERT_EQ(us.byDay.size(), 2u);
    // The first day holds 14 units in all; the 4 from GB are gone under the US filter.
    EXPECT_EQ(us.byDay[0].units, 10);
    // A territory without rows: the note says so and names those with rows.
    const auto none = SalesMetrics::run(fx.warehouse(), "app", 30, std::string("XX"));
    // The territories are named in alphabetical order, unlike by_territory, which would put US
    // first for its 13 units. The usual empty note follows after a space, so the hint is added to
    // it and does not replace it.
    EXPECT_EQ(none.note, "No rows for territory \"XX\" in this period; territories with rows: DE, GB, US. " +
                             std::string(SalesMetrics::kEmptyNote));
    // The sync state belongs to the app, so a filter that matches nothing does not turn it into
    // never_synced.
    EXPECT_EQ(none.syncStatus, "ok");
    // A window without any row keeps the plain note.
    EXPECT_EQ(SalesMetrics::run(fx.warehouse(), "no-such-app", 30, std::string("XX")).note, SalesMetrics::kEmptyNote);
}

// Coverage tells which report days were downloaded and does not depend on the app asked for,
// whereas the sync status is looked up per app. An unknown app therefore gets the same two
// coverage dates as "app" but reads never_synced.
TEST_F(DownloadsWindowTest, AppWithoutRowsStillSeesAccountCoverage) {
    const auto result = SalesMetrics::run(fx.warehouse(), "no-such-app", 30, std::nullopt);
    EXPECT_EQ(result.totalUnits, 0);
    EXPECT_TRUE(result.byDay.empty());
    EXPECT_EQ(result.syncStatus, "never_synced");
    EXPECT_EQ(result.coverageFrom, "2024-01-02");
    EXPECT_EQ(result.coverageTo, "2024-03-13");
}

// The coverage is read in the same block as the figures: its failure must
// still leave them (and the sync state) standing.
TEST_F(DownloadsWindowTest, UnreadableCoverageOnlyDropsTheCoverage) {
    // Without its table the coverage read fails inside run. The call must swallow that failure: an
    // exception here would end the test before any of the checks below.
    fx.sql("DROP TABLE report_days");
    const auto result = SalesMetrics::run(fx.warehouse(), "app", 30, std::nullopt);
    EXPECT_FALSE(result.coverageFrom.has_value());
    EXPECT_FALSE(result.coverageTo.has_value());
    EXPECT_EQ(result.syncStatus, "ok");
    EXPECT_EQ(result.totalUnits, 21);
    EXPECT_EQ(result.byDay.size(), 2u);
}

// Thirty territories with 100 to 129 units, no two alike, so the cut after 25 depends on no tie:
// 129 down to 105 stay and the five smallest drop out of the list.
TEST(SalesMetricsQueryTest, KeepsTheTwentyFiveTerritoriesWithTheMostUnits) {
    QueryFixture fx;
    std::string sql;
    for (int i = 0; i < 30; ++i) {
        // The tens of i pick the letter and the units the digit, which gives 30 different codes
        // from TA0 to TC9; i = 17 becomes TB7.
        const std::string territory = std::string("T") + static_cast<char>('A' + i / 10) + static_cast<char>('0' + i % 10);
        sql += salesRow("app", "2024-03-10", "S1", "1", territory, 100 + i, "1");
    }
    fx.sql(sql);
    const auto result = SalesMetrics::run(fx.warehouse(), "app", 30, std::nullopt);
    ASSERT_EQ(result.byTerritory.size(), 25u);
    EXPECT_EQ(result.byTerritory.front().territory, "TC9");
    EXPECT_EQ(result.byTerritory.front().units, 129);
    EXPECT_EQ(result.byTerritory.back().units, 105);
    // This is 3000 + 435 = 3435, while the 25 listed territories hold only 2925. The missing 510
    // are the dropped ones, 100 to 104, so the total cannot be taken from the list.
    EXPECT_EQ(result.totalUnits, 30 * 100 + 29 * 30 / 2);  // totals are not cut
}

// The empty note depends on the units, not on whether rows exist: both rows here carry money but
// no units. Their day still appears in byDay.
TEST(SalesMetricsQueryTest, ProceedsWithoutUnitsGetTheEmptyNoteAndStayApartByCurrency) {
    QueryFixture fx;
    fx.sql(salesRow("app", "2024-03-01", "S1", "1", "US", 0, "2.5") +
           "INSERT INTO sales_metrics(app_id, report_date, sku, product_type, territory, units, developer_proceeds, "
           "currency) VALUES ('app','2024-03-01','S1','1','JP',0,300,'JPY');");
    const auto result = SalesMetrics::run(fx.warehouse(), "app", 30, std::nullopt);
    EXPECT_EQ(result.totalUnits, 0);
    // Two currencies leave the single amount unset. That differs from 0, which stands for no money
    // at all.
    EXPECT_FALSE(result.totalProceeds.amount.has_value());
    // The list is ordered by currency code, so JPY comes first although the USD row was inserted
    // first.
    EXPECT_EQ(result.totalProceeds.byCurrency, (std::vector<CurrencyAmount>{{"JPY", 300}, {"USD", 2.5}}));
    EXPECT_EQ(result.note, SalesMetrics::kEmptyNote);
    EXPECT_EQ(result.byDay.size(), 1u);
}

// The INSERT leaves out both proceeds and currency. The 3 units must still count, and the money
// reads as amount 0 with no currency and an empty list, in the totals and in the territory entry
// alike.
TEST(SalesMetricsQueryTest, NullProceedsCountAsZero) {
    QueryFixture fx;
    fx.sql("INSERT INTO sales_metrics(app_id, report_date, sku, product_type, territory, units) "
           "VALUES ('app','2024-03-01','S1','1','US',3);");
    const auto result = SalesMetrics::run(fx.warehouse(), "app", 30, std::nullopt);
    EXPECT_EQ(result.totalUnits, 3);
    EXPECT_EQ(result.totalProceeds.amount, 0);
    EXPECT_FALSE(result.totalProceeds.currency.has_value());
    ASSERT_EQ(result.byTerritory.size(), 1u);
    EXPECT_EQ(result.byTerritory[0].proceeds.amount, 0);
    EXPECT_TRUE(result.byTerritory[0].proceeds.byCurrency.empty());
}

// category labels the by_product_type entries and is a different split from unitKind, which feeds
// the download, update and purchase counts. The two need not agree: 3, 7 and 1E are "other" here,
// while unitKind files them as a redownload, an update and a first-time download. Changing one
// function does not change the other.
TEST(SalesMetricsQueryTest, ProductTypeCategories) {
    const std::pair<const char*, const char*> cases[] = {
        {"1", "app_download"},     {"1F", "app_download"},     {"1T", "app_download"},
        {"1-B", "app_download"},   {"F1", "app_download"},     {"F1B", "app_download"},
        {"1f", "app_download"},    {"IA1", "in_app_purchase"}, {"IAY", "in_app_purchase"},
        {"IA9", "in_app_purchase"}, {"FI1", "in_app_purchase"}, {"ia1", "in_app_purchase"},
        {"CS1", "subscription"},   {"XSUB", "subscription"},   {"3", "other"},
        {"7", "other"},            {"", "other"},              {"1E", "other"},
    };
    for (const auto& [type, category] : cases) {
        EXPECT_EQ(SalesMetrics::category(type), category) << type;
    }
}

// Downloads beside 500 updates and 5 in-app purchases, proceeds in three
// currencies (and EUR rows that moved no money): the downloads count app
// downloads only, and no total adds USD, GBP and JPY into one number.
TEST(SalesMetricsQueryTest, DownloadsUpdatesPurchasesAndThreeCurrencies) {
    QueryFixture fx;  // day 1 is 2024-03-14, day 2 2024-03-13
    seedMixedSales(fx.warehouse(), "app");
    // Leaving out the territory argument means no filter, as nullopt does elsewhere.
    const auto r = SalesMetrics::run(fx.warehouse(), "app", 30);
    EXPECT_EQ(r.totalUnits, 530);
    // The first figure is the sum of the next two, 25 = 21 + 4. With 500 updates and 5 in-app
    // purchases that makes the 530 units above, so no row here falls outside the kinds.
    EXPECT_EQ(r.kinds, (UnitBreakdown{25, 21, 4, 500, 5}));
    EXPECT_FALSE(r.totalProceeds.amount.has_value());  // never 3759
    EXPECT_FALSE(r.totalProceeds.currency.has_value());
    EXPECT_EQ(r.totalProceeds.byCurrency, (std::vector<CurrencyAmount>{{"GBP", 21}, {"JPY", 3703}, {"USD", 35}}));

    ASSERT_EQ(r.byDay.size(), 2u);
    EXPECT_EQ(r.byDay[0].date, "2024-03-13");
    EXPECT_EQ(r.byDay[0].kinds, (UnitBreakdown{9, 9, 0, 0, 0}));
    EXPECT_FALSE(r.byDay[0].proceeds.amount.has_value());
    EXPECT_EQ(r.byDay[0].proceeds.byCurrency, (std::vector<CurrencyAmount>{{"GBP", 21}, {"JPY", 3703}}));
    // 16 downloads, 500 updates and 5 purchases make 521; with the 9 units of the day before this
    // gives 530 again.
    EXPECT_EQ(r.byDay[1].units, 521);
    EXPECT_EQ(r.byDay[1].kinds, (UnitBreakdown{16, 12, 4, 500, 5}));
    // The day's money is all USD, so it keeps a single amount although the period as a whole has
    // none. The rule is applied to each entry separately.
    EXPECT_EQ(r.byDay[1].proceeds, (MoneyTotal{35.0, "USD", {{"USD", 35}}}));

    ASSERT_EQ(r.byTerritory.size(), 4u);
    EXPECT_EQ(r.byTerritory[0].territory, "US");
    EXPECT_EQ(r.byTerritory[0].kinds.downloads, 14);
    EXPECT_EQ(r.byTerritory[3].territory, "DE");
    // Rows that moved no money leave no trace of their currency: the amount is 0, and there is
    // neither a currency nor a list entry.
    EXPECT_EQ(r.byTerritory[3].proceeds, (MoneyTotal{0.0, std::nullopt, {}}));

    // Product types keep their units and categories; an update is "other".
    ASSERT_EQ(r.byProductType.size(), 6u);
    EXPECT_EQ(r.byProductType[0].productType, "7");
    EXPECT_EQ(r.byProductType[0].category, "other");
    EXPECT_EQ(r.byProductType[0].units, 500);

    // In the JSON the single totals appear only where they hold.
    const json j = json::parse(QueryHelpers::jsonString(r));
    // Where no single total holds, the key is missing; it is not written as null or 0. A reader
    // has to test for the key before using it.
    EXPECT_FALSE(j.contains("total_proceeds"));
    EXPECT_FALSE(j.contains("proceeds_currency"));
    EXPECT_EQ(j["by_day"][1]["proceeds"], 35);
    EXPECT_EQ(j["by_day"][1]["proceeds_currency"], "USD");
    EXPECT_EQ(j["downloads"], 25);
    EXPECT_EQ(j["proceeds_by_currency"], json::parse(R"([{"amount": 21, "currency": "GBP"},
        {"amount": 3703, "currency": "JPY"}, {"amount": 35, "currency": "USD"}])"));
    EXPECT_EQ(j["by_day"][0]["proceeds_by_currency"],
              json::parse(R"([{"amount": 21, "currency": "GBP"}, {"amount": 3703, "currency": "JPY"}])"));
    EXPECT_FALSE(j["by_day"][0].contains("proceeds"));

    // One territory, one currency: the single total is back.
    const auto gb = SalesMetrics::run(fx.warehouse(), "app", 30, std::string("GB"));
    EXPECT_EQ(gb.totalProceeds, (MoneyTotal{21.0, "GBP", {{"GBP", 21}}}));
}

// Each of Apple's product types lands in one kind, and the sums in SQL agree
// with the classification in code.
TEST(SalesMetricsQueryTest, UnitKindsOfAppleProductTypes) {
    using K = SalesMetrics::UnitKind;
    // The last two rows guard against loose matching: 17 begins like a download and ends like an
    // update, and F alone is only the start of known types, yet both are Other. The IA and FI
    // types go by their beginning, so IAY-M needs no entry of its own, and letter case does not
    // matter.
    const std::pair<const char*, K> cases[] = {
        {"1", K::FirstTimeDownload},  {"1F", K::FirstTimeDownload}, {"1T", K::FirstTimeDownload},
        {"F1", K::FirstTimeDownload}, {"1E", K::FirstTimeDownload}, {"1EP", K::FirstTimeDownload},
        {"1EU", K::FirstTimeDownload}, {"1-B", K::FirstTimeDownload}, {"F1-B", K::FirstTimeDownload},
        {"1f", K::FirstTimeDownload}, {"3", K::Redownload},         {"3F", K::Redownload},
        {"3T", K::Redownload},        {"F3", K::Redownload},        {"7", K::Update},
        {"7F", K::Update},            {"7T", K::Update},            {"F7", K::Update},
        {"IA1", K::InAppPurchase},    {"IA9", K::InAppPurchase},    {"IAY", K::InAppPurchase},
        {"IAC", K::InAppPurchase},    {"IAY-M", K::InAppPurchase},  {"FI1", K::InAppPurchase},
        {"ia1", K::InAppPurchase},    {"CS1", K::Other},            {"", K::Other},
        {"17", K::Other},             {"F", K::Other},
    };
    QueryFixture fx;
    // The loop adds to these fields, so they have to start at zero. The 29 types get 1 to 29
    // units, which comes to 55 first-time downloads and 50 redownloads (105 downloads), 66 updates
    // and 154 in-app purchases.
    UnitBreakdown expected;
    std::int64_t units = 0;
    for (const auto& [type, kind] : cases) {
        EXPECT_EQ(SalesMetrics::unitKind(type), kind) << type;
        ++units;  // each type gets its own unit count, so a misfiled type shows
        // The type is part of the SKU so that the rows stay distinct, even for 1F and 1f, and no
        // upsert replaces an earlier row.
        fx.warehouse().upsertSalesMetric("app", "2024-03-10", std::string("SKU") + type, type, "US", units,
                                         std::nullopt, std::nullopt, std::string("USD"), std::nullopt, std::nullopt);
        switch (kind) {
            case K::FirstTimeDownload: expected.firstTimeDownloads += units; expected.downloads += units; break;
            case K::Redownload: expected.redownloads += units; expected.downloads += units; break;
            case K::Update: expected.updates += units; break;
            case K::InAppPurchase: expected.inAppPurchases += units; break;
            // Units of this kind, 110 here, enter no field of the breakdown; they would show only
            // in the total units.
            case K::Other: break;
        }
    }
    EXPECT_EQ(SalesMetrics::run(fx.warehouse(), "app", 30).kinds, expected);
    // unitsBetween takes its dates directly and includes both ends: the same day given twice
    // covers that whole day.
    EXPECT_EQ(SalesMetrics::unitsBetween(fx.warehouse(), "app", "2024-03-10", "2024-03-10"), expected);
}

// A warehouse that cannot be read must raise an error. An empty result would look like an app
// without sales.
TEST(SalesMetricsQueryTest, ClosedWarehouseThrows) {
    QueryFixture fx;
    fx.warehouse().close();
    EXPECT_THROW((void)SalesMetrics::run(fx.warehouse(), "app", 30, std::nullopt), QeltError);
}

}  // namespace
}  // namespace qelt
