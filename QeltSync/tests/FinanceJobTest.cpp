// The finance reports job: fiscal periods, row mapping, the walk with its
// early stop, the settled periods shared by every tracked app, and failures.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JobTestQueries.h"
#include "SyncHarness.h"
#include "core/QeltAPIError.h"
#include "engine/FinanceRows.h"
#include "queries/FinanceReportsQuery.h"
#include "queries/Money.h"
#include "support/FinanceReports.h"
#include "support/QueryFixture.h"
#include "support/SubscriptionReports.h"

namespace qelt {
namespace {

using test::FakeResponse;
using test::financeReportText;
using test::financeRow;

constexpr auto kFinance = DataSourceKind::financeReports;

std::vector<std::string> keys(const std::vector<FinanceRows::FiscalPeriod>& periods) {
    std::vector<std::string> out;
    for (const auto& p : periods) out.push_back(p.key());
    return out;
}

TEST(FinanceRowsTest, FiscalPeriodsWalkBackFromLastMonth) {
    // 15 March 2025 (Los Angeles): February is period 5 of fiscal 2025.
    const auto march = QueryFixture::parseIso("2025-03-15T20:00:00Z");
    EXPECT_EQ(keys(FinanceRows::fiscalPeriods(7, march)),
              (std::vector<std::string>{"2025-05", "2025-04", "2025-03", "2025-02", "2025-01", "2024-12", "2024-11"}));
    const auto sixty = FinanceRows::fiscalPeriods(60, march);
    ASSERT_EQ(sixty.size(), 60u);
    EXPECT_EQ(sixty.back().key(), "2020-06");  // March 2020

    // In November the newest period is October: period 1 of the next fiscal year.
    EXPECT_EQ(keys(FinanceRows::fiscalPeriods(2, QueryFixture::parseIso("2025-11-20T20:00:00Z"))),
              (std::vector<std::string>{"2026-01", "2025-12"}));
    // 1 March 00:30 in Los Angeles is still February there... but 08:30 UTC:
    // the local month decides, so last month is January (period 4).
    EXPECT_EQ(keys(FinanceRows::fiscalPeriods(1, QueryFixture::parseIso("2025-03-01T08:30:00Z"))),
              (std::vector<std::string>{"2025-05"}));
    EXPECT_TRUE(FinanceRows::fiscalPeriods(0, march).empty());
    EXPECT_TRUE(FinanceRows::fiscalPeriods(-3, march).empty());
}

TEST(FinanceRowsTest, RowMapping) {
    test::FinanceReportRow r = financeRow("111", "Alpha", 3, 0.7);
    r.startDate = "10/01/2024";
    r.endDate = "2024/10/31";
    r.partnerShareCurrency = "EUR";
    r.productTypeIdentifier = "IA1";
    r.countryOfSale = "DE";
    const auto rows = TSVParser::parse(financeReportText({r}));
    ASSERT_EQ(rows.size(), 4u);  // the row and three summary lines
    const FinanceEventRow row = FinanceRows::financeRow(rows[0], "V1", {"2025", "01"});
    EXPECT_EQ(row.vendorNumber, "V1");
    EXPECT_EQ(row.fiscalYear, "2025");
    EXPECT_EQ(row.fiscalPeriod, "01");
    EXPECT_EQ(row.regionCode, "ZZ");
    EXPECT_EQ(row.startDate, "2024-10-01");
    EXPECT_EQ(row.endDate, std::nullopt);  // no day Apple writes: not stored as one
    EXPECT_EQ(row.appleIdentifier, "111");
    EXPECT_EQ(row.vendorIdentifier, "sku.111");
    EXPECT_EQ(row.quantity, 3);
    EXPECT_DOUBLE_EQ(*row.partnerShare, 2.1);
    EXPECT_EQ(row.currency, "EUR");
    EXPECT_EQ(row.productTypeId, "IA1");
    EXPECT_EQ(row.country, "DE");
    EXPECT_EQ(row.appName, "Alpha");

    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_TRUE(FinanceRows::isSummaryLine(rows[i])) << i;
    EXPECT_FALSE(FinanceRows::isSummaryLine(rows[0]));

    // Without an extended share the per-unit share is multiplied out.
    TSVRow perUnit = {{"Quantity", "-2"}, {"Partner Share", "0.70"}, {"Apple Identifier", "111"}};
    EXPECT_DOUBLE_EQ(*FinanceRows::financeRow(perUnit, "V1", {"2025", "01"}).partnerShare, -1.4);
    EXPECT_EQ(FinanceRows::financeRow(perUnit, "V1", {"2025", "01"}).appleIdentifier, "111");
    EXPECT_EQ(FinanceRows::financeRow({}, "V1", {"2025", "01"}).appleIdentifier, std::nullopt);
}

TEST(FinanceRowsTest, RowsOfTheApp) {
    struct Case {
        TSVRow row;
        std::optional<std::string> name;
        bool belongs;
    };
    // 222 ("Alpha Clock") is another app of the account.
    AccountApps account;
    account.add("111", std::nullopt);
    account.add("222", std::string("sku.clock"));
    const Case cases[] = {
        {{{"Apple Identifier", "111"}}, std::nullopt, true},
        {{{"Apple Identifier", ""}, {"Title", "Other"}}, std::nullopt, true},  // no identifier: vendor-wide row
        {{{"Apple Identifier", "999"}, {"Title", "Other"}}, "Alpha", false},
        {{{"Apple Identifier", "999"}, {"Title", "ALPHA Coins"}}, "alpha", false},  // the name inside a title
        {{{"Apple Identifier", "999"}, {"Title", " ALPHA "}}, "alpha", true},       // the whole title, any case
        {{{"Apple Identifier", "999"}, {"Artist/Show/App Name", "Alpha"}}, "Alpha", true},
        {{{"Apple Identifier", "222"}, {"Title", "Alpha"}}, "Alpha", false},  // names an app of the account
        {{{"Apple Identifier", "999"}, {"Title", "Alpha"}}, "", false},
        {{{"Apple Identifier", "999"}, {"Title", "Alpha"}}, std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FinanceRows::belongsToApp(c.row, {"111", c.name, std::nullopt}, account), c.belongs)
            << TSVParser::field(c.row, {"Apple Identifier"}) << " " << c.name.value_or("<none>");
}

TEST(FinanceRowsTest, RowsMeetingOnTheKeyAreAdded) {
    // Apple splits one product's sales by customer price and promo code.
    test::FinanceReportRow a = financeRow("111", "Alpha", 3, 0.7);
    test::FinanceReportRow b = financeRow("111", "Alpha", 2, 0.5);
    b.promoCode = "SPRING";
    test::FinanceReportRow refund = financeRow("111", "Alpha", -1, 0.7);
    test::FinanceReportRow other = financeRow("111", "Alpha", 4, 0.7, "DE");
    std::vector<FinanceEventRow> rows;
    for (const TSVRow& row : TSVParser::parse(financeReportText({a, b, refund, other})))
        if (!FinanceRows::isSummaryLine(row)) rows.push_back(FinanceRows::financeRow(row, "V1", {"2026", "05"}));
    const auto merged = FinanceRows::mergeRows(rows);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].country, "US");
    EXPECT_EQ(merged[0].quantity, 4);
    EXPECT_NEAR(*merged[0].partnerShare, 2.1 + 1.0 - 0.7, 1e-9);
    EXPECT_EQ(merged[1].country, "DE");
    EXPECT_EQ(merged[1].quantity, 4);
}

class FinanceJobTest : public ::testing::Test {
protected:
    test::SyncHarness h;
    test::VendorReportServer reports{h.fake};

    void SetUp() override { h.warehouse().setTrackedApps({{"111", "Alpha", "com.example.alpha", std::nullopt}}); }

    void sync(const std::string& appId, const std::optional<std::string>& name, int periods = 60) {
        h.run([&](SyncEngine& e) { e.syncFinance(appId, name, periods); });
    }
    void setPeriod(const std::string& key, const std::vector<test::FinanceReportRow>& rows) {
        reports.setReport("FINANCIAL", key, financeReportText(rows));
    }
    std::optional<test::StoredReportDay> period(const std::string& key) {
        return test::reportDay(h.warehouse(), "finance", "FINANCIAL", key);
    }
    std::int64_t financeRows(const std::string& where = "1") {
        return test::scalarInt(h.warehouse(), "SELECT COUNT(*) FROM finance_events WHERE " + where);
    }
};

// 15 March 2026: the walk starts at February (2026-05) and goes back.
TEST_F(FinanceJobTest, WalkStopsAfterFourMissesOnceRowsWereFound) {
    reports.setResponse("FINANCIAL", "2026-05", FakeResponse::appleError(404));  // not published yet
    setPeriod("2026-04", {financeRow("111", "Alpha", 3, 0.7), financeRow("555", "Other App", 9, 1.0)});
    setPeriod("2026-03", {financeRow("111", "Alpha", 1, 0.7)});
    // Every older period: Apple's not-found answer.

    sync("111", "Alpha");

    EXPECT_EQ(reports.requestedDates("FINANCIAL"),
              (std::vector<std::string>{"2026-05", "2026-04", "2026-03", "2026-02", "2026-01", "2025-12", "2025-11"}));
    const auto query = h.fake.requestsTo("/v1/financeReports").front().query;
    EXPECT_EQ(query, (std::vector<std::pair<std::string, std::string>>{{"filter[regionCode]", "ZZ"},
                                                                        {"filter[reportDate]", "2026-05"},
                                                                        {"filter[reportType]", "FINANCIAL"},
                                                                        {"filter[vendorNumber]", h.client->vendorNumber()}}));

    // The newest period is left for a later run; older misses are settled.
    EXPECT_FALSE(period("2026-05"));
    EXPECT_EQ(period("2026-04")->status, "ok");
    EXPECT_EQ(period("2026-03")->status, "ok");
    for (const char* key : {"2026-02", "2026-01", "2025-12", "2025-11"}) {
        ASSERT_TRUE(period(key)) << key;
        EXPECT_EQ(period(key)->status, "empty") << key;
        EXPECT_NE(period(key)->detail.value_or("").find("Not found"), std::string::npos) << key;
    }
    EXPECT_FALSE(period("2025-10"));

    EXPECT_EQ(financeRows(), 2);  // the other app's row is not kept
    EXPECT_EQ(financeRows("fiscal_year = '2026' AND fiscal_period = '04' AND quantity = 3"), 1);

    const auto state = h.warehouse().getSyncState("111", kFinance);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, "ok");
    EXPECT_EQ(state->lastCursor, "2026-04");  // the newest period held: the walk goes back, the cursor never does
    const SourceStatus& row = h.status(kFinance);
    EXPECT_EQ(row.state, SyncSourceState::ok);
    EXPECT_EQ(row.detail, "2 fiscal periods · as far back as Apple still publishes for your vendor. Fetched 2 "
                          "period(s). Coverage is whatever Apple still publishes for your vendor.");
    EXPECT_EQ(row.coverageFrom, "FY2025 P11");
    EXPECT_EQ(row.coverageTo, "FY2026 P04");
    EXPECT_EQ(row.rowCount, 2);
    EXPECT_EQ(test::lastRun(h.warehouse(), "finance_reports")->rows, 2);

    // The next run asks for the unpublished period again and skips the settled ones.
    reports.clearRequests();
    setPeriod("2026-05", {financeRow("111", "Alpha", 5, 0.7)});
    sync("111", "Alpha", 8);
    EXPECT_EQ(reports.requestedDates("FINANCIAL"), (std::vector<std::string>{"2026-05", "2025-10"}));
    EXPECT_EQ(period("2026-05")->status, "ok");
    EXPECT_EQ(h.warehouse().getSyncState("111", kFinance)->lastCursor, "2026-05");
}

// A decimal text ("-1.40", "863.80", "0.305") in thousandths, read exactly.
std::int64_t thousandths(std::string text) {
    std::int64_t sign = 1;
    if (!text.empty() && text.front() == '-') {
        sign = -1;
        text.erase(0, 1);
    }
    const auto dot = text.find('.');
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    fraction.resize(3, '0');
    return sign * (std::stoll(text.substr(0, dot)) * 1000 + std::stoll(fraction));
}

// Every finance report the tests hold: what an agent reads per currency (the
// finance tool's totals over the report's apps) is what the report's rows
// add up to, to the minor unit, and equals the report's Total_Amount footer
// wherever that footer is a per-currency total.
TEST_F(FinanceJobTest, TheTotalsAnAgentReadsReconcileWithTheReports) {
    auto file = [](const std::string& name) {
        std::ifstream in(std::string(QELT_TEST_DATA_DIR) + "/foundation/" + name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    };
    // 18 renewals at 6.99, each its own row (a sum with binary noise).
    std::vector<test::FinanceReportRow> renewals;
    for (int i = 0; i < 18; ++i) renewals.push_back(financeRow("111", "Alpha", 1, 6.99, "C" + std::to_string(i)));
    std::vector<test::FinanceReportRow> yen = {financeRow("111", "Alpha", 3, 122), financeRow("111", "Alpha", -1, 122)};
    for (auto& row : yen) row.partnerShareCurrency = "JPY";
    const std::string header = "Start Date\tEnd Date\tQuantity\tExtended Partner Share\tPartner Share Currency\t"
                               "Apple Identifier\tTitle\tCountry Of Sale\n";
    struct Report {
        const char* name;
        std::string text;
        // The footer adds every currency into one figure: the rows win.
        bool footerAcrossCurrencies;
    };
    const Report reports[] = {
        // Apple's layout with a byte-order mark and CRLF lines; USD and EUR
        // rows of two apps under one Total_Amount (912.80 = 862.40 USD +
        // 50.40 EUR), which is no amount in any currency.
        {"finance_bom_crlf.tsv", file("finance_bom_crlf.tsv"), true},
        {"18 x 6.99 USD", financeReportText(renewals), false},
        {"JPY", financeReportText(yen), false},
        {"KWD, three decimals",
         header + "02/01/2026\t02/28/2026\t7\t2.135\tKWD\t111\tAlpha\tKW\n"
                  "02/01/2026\t02/28/2026\t1\t0.305\tKWD\t111\tAlpha\tBH\n"
                  "Total_Rows\t2\nTotal_Amount\t2.440\nTotal_Units\t8\n",
         false},
    };
    for (const Report& report : reports) {
        SCOPED_TRACE(report.name);
        test::SyncHarness local;
        test::VendorReportServer server(local.fake);
        // The report's apps, its per-currency row totals and its footer, read from its text.
        std::set<std::string> apps;
        std::map<std::string, std::int64_t> rowTotals;
        std::optional<std::int64_t> footer;
        for (const TSVRow& row : TSVParser::parse(report.text)) {
            if (TSVParser::field(row, {"Start Date", "\xEF\xBB\xBFStart Date"}) == "Total_Amount") {
                footer = thousandths(TSVParser::field(row, {"End Date"}));
                continue;
            }
            // Summary lines and the blank line before them hold no amount.
            if (FinanceRows::isSummaryLine(row) || TSVParser::field(row, {"Extended Partner Share"}).empty()) continue;
            apps.insert(TSVParser::field(row, {"Apple Identifier"}));
            rowTotals[TSVParser::field(row, {"Partner Share Currency"})] +=
                thousandths(TSVParser::field(row, {"Extended Partner Share"}));
        }
        ASSERT_TRUE(footer);
        std::vector<QeltAppSummary> tracked;
        for (const std::string& app : apps) tracked.push_back({app, "App " + app, "com.example." + app, std::nullopt});
        local.warehouse().setTrackedApps(tracked);
        server.setReport("FINANCIAL", "2026-05", report.text);
        for (const std::string& app : apps) {
            local.run([&](SyncEngine& e) { e.syncFinance(app, "App " + app, 1); });
            ASSERT_EQ(local.status(kFinance).state, SyncSourceState::ok) << app;
        }

        // What the finance tool answers, per currency, over the report's apps.
        std::map<std::string, std::int64_t> read;
        for (const std::string& app : apps) {
            const auto answer = nlohmann::json::parse(QueryHelpers::jsonString(FinanceReports::run(local.warehouse(), app, 30)));
            for (const auto& entry : answer["by_currency"]) {
                const std::string currency = entry["currency"];
                const std::string written = entry["partner_share"].dump();
                const auto dot = written.find('.');
                const std::size_t decimals = dot == std::string::npos ? 0 : written.size() - dot - 1;
                EXPECT_LE(decimals, static_cast<std::size_t>(std::max(1, minorUnitDigits(currency)))) << written;
                read[currency] += std::llround(entry["partner_share"].get<double>() * 1000);
            }
        }
        EXPECT_EQ(read, rowTotals);
        if (report.footerAcrossCurrencies) {
            std::int64_t all = 0;
            for (const auto& [currency, amount] : rowTotals) all += amount;
            EXPECT_EQ(all, *footer) << "the footer adds the currencies up";
        } else {
            ASSERT_EQ(rowTotals.size(), 1u);
            EXPECT_EQ(rowTotals.begin()->second, *footer);
        }
    }
}

TEST_F(FinanceJobTest, NoEarlyStopBeforeAnyRowsAndSettledPeriodsAreSkipped) {
    h.warehouse().setReportDay("finance", "FINANCIAL", "2026-02-ZZ", ReportDayStatus::ok, std::nullopt);
    sync("111", "Alpha", 6);
    // Five misses in a row, but nothing found: the walk goes on to the end.
    // The legacy "-ZZ" key counts as settled, but this app has no rows of it
    // yet, so it is fetched once more for the app.
    EXPECT_EQ(reports.requestedDates("FINANCIAL"),
              (std::vector<std::string>{"2026-05", "2026-04", "2026-03", "2026-02", "2026-01", "2025-12"}));
    EXPECT_EQ(h.status(kFinance).state, SyncSourceState::ok);
    EXPECT_EQ(h.warehouse().getSyncState("111", kFinance)->lastCursor, std::nullopt);
    EXPECT_NE(h.status(kFinance).detail.value_or("").find("Up to date — no new finance periods to fetch."),
              std::string::npos);

    reports.clearRequests();
    sync("111", "Alpha", 6);
    EXPECT_EQ(reports.requestedDates("FINANCIAL"), (std::vector<std::string>{"2026-05", "2026-04"}));
}

TEST_F(FinanceJobTest, GoneIsSettledAsGone) {
    reports.setResponse("FINANCIAL", "2026-05", FakeResponse::appleError(410));
    sync("111", "Alpha", 1);
    ASSERT_TRUE(period("2026-05"));
    EXPECT_EQ(period("2026-05")->status, "gone");
    EXPECT_EQ(h.status(kFinance).state, SyncSourceState::ok);
}

// A key without the finance role gets 403 for every period: that is a
// failure to show, not a vendor without reports.
TEST_F(FinanceJobTest, ForbiddenFailsTheJobAndSettlesNothing) {
    setPeriod("2026-05", {financeRow("111", "Alpha", 1, 0.7)});
    reports.setResponse("FINANCIAL", "2026-04", FakeResponse::appleError(403));
    sync("111", "Alpha", 6);

    EXPECT_EQ(reports.requestedDates("FINANCIAL"), (std::vector<std::string>{"2026-05", "2026-04"}));
    EXPECT_FALSE(period("2026-04"));
    EXPECT_EQ(period("2026-05")->status, "ok");
    const SourceStatus& row = h.status(kFinance);
    EXPECT_EQ(row.state, SyncSourceState::error);
    EXPECT_EQ(row.error->rfind("Forbidden: ", 0), 0u) << *row.error;
    EXPECT_EQ(row.fixHint, QeltAPIError::forbidden("x").fixHint());
    const auto state = h.warehouse().getSyncState("111", kFinance);
    EXPECT_EQ(state->status, "error");
    EXPECT_EQ(state->lastCursor, "2026-05");  // the cursor reached is kept
    const auto run = test::lastRun(h.warehouse(), "finance_reports");
    EXPECT_EQ(run->rows, 1);
    EXPECT_EQ(run->error, row.error);
}

TEST_F(FinanceJobTest, OtherFailuresFailTheJob) {
    struct Case {
        FakeResponse response;
        std::string messageStart;
    };
    const Case cases[] = {
        {FakeResponse::appleError(429), "Rate limited"},
        {FakeResponse::appleError(500), "HTTP 500"},
        {FakeResponse::cutGzip(financeReportText({financeRow("111", "Alpha", 1, 0.7)})), ""},
    };
    for (const Case& c : cases) {
        test::SyncHarness local;
        test::VendorReportServer server(local.fake);
        server.setResponse("FINANCIAL", "2026-05", c.response);
        local.run([](SyncEngine& e) { e.syncFinance("111", "Alpha", 3); });
        EXPECT_EQ(local.status(kFinance).state, SyncSourceState::error) << c.messageStart;
        EXPECT_EQ(local.status(kFinance).error.value_or("").rfind(c.messageStart, 0), 0u)
            << local.status(kFinance).error.value_or("");
        EXPECT_EQ(server.requestedDates("FINANCIAL").size(), 1u);
        EXPECT_FALSE(test::reportDay(local.warehouse(), "finance", "FINANCIAL", "2026-05"));
    }
}

// finance_events rows belong to the vendor, report_days to no app: the first
// app's run keeps the rows of every tracked app, and an app tracked later
// fetches the settled periods again for its own rows.
TEST_F(FinanceJobTest, SettledPeriodsServeEveryTrackedApp) {
    h.warehouse().setTrackedApps({{"111", "Alpha", "com.example.alpha", std::nullopt},
                                  {"222", "Beta", "com.example.beta", std::nullopt}});
    setPeriod("2026-05", {financeRow("111", "Alpha", 1, 0.7), financeRow("222", "Beta", 2, 0.7),
                          financeRow("333", "Gamma", 4, 0.7)});
    sync("111", "Alpha", 1);
    EXPECT_EQ(financeRows("apple_identifier = '111'"), 1);
    EXPECT_EQ(financeRows("apple_identifier = '222'"), 1);
    EXPECT_EQ(financeRows("apple_identifier = '333'"), 0);

    reports.clearRequests();
    sync("222", "Beta", 1);
    EXPECT_TRUE(reports.requestedDates("FINANCIAL").empty());
    EXPECT_EQ(h.status(kFinance).state, SyncSourceState::ok);

    // Gamma is tracked only now: its run fetches the settled period once more.
    h.warehouse().addTrackedApp({"333", "Gamma", "com.example.gamma", std::nullopt});
    reports.clearRequests();
    sync("333", "Gamma", 1);
    EXPECT_EQ(reports.requestedDates("FINANCIAL"), (std::vector<std::string>{"2026-05"}));
    EXPECT_EQ(financeRows("apple_identifier = '333'"), 1);
    EXPECT_EQ(financeRows(), 3);  // a re-import leaves the same rows
    EXPECT_EQ(period("2026-05")->status, "ok");

    reports.clearRequests();
    sync("333", "Gamma", 1);
    EXPECT_TRUE(reports.requestedDates("FINANCIAL").empty());
}

TEST_F(FinanceJobTest, MissingVendorNumberRequestsNothing) {
    QeltCredentials credentials = h.fake.credentials();
    credentials.vendorNumber.clear();
    h.client = std::make_shared<QeltClient>(credentials, h.fake.clientOptions());
    h.engine = h.makeEngine();
    sync("111", "Alpha");
    EXPECT_TRUE(reports.requested().empty());
    EXPECT_EQ(h.status(kFinance).state, SyncSourceState::error);
    EXPECT_EQ(h.status(kFinance).error, "Vendor number is required.");
    EXPECT_EQ(h.status(kFinance).fixHint, "Find it under Payments and Financial Reports in App Store Connect.");
    EXPECT_EQ(h.warehouse().getSyncState("111", kFinance)->status, "error");
}

TEST_F(FinanceJobTest, StartTextsAndZeroPeriods) {
    sync("111", "Alpha", 0);
    EXPECT_TRUE(reports.requested().empty());
    EXPECT_EQ(h.warehouse().getSyncState("111", kFinance)->status, "ok");
    EXPECT_EQ(test::lastRun(h.warehouse(), "finance_reports")->rows, 0);
    EXPECT_NE(h.status(kFinance).detail.value_or("").find("Up to date — no new finance periods to fetch."),
              std::string::npos);
}

}  // namespace
}  // namespace qelt
