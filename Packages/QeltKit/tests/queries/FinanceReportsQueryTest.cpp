// Finance payouts by fiscal period and currency on hand-made finance rows.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/Vocabulary.h"
#include "queries/FinanceReportsQuery.h"
#include "queries/QueryHelpers.h"
#include "support/QueryFixture.h"

namespace qelt {
namespace {

using OptText = std::optional<std::string>;

// Parsing and encoding again puts the expected text into the form the encoder writes, so key order
// and whitespace in the literals are free. Number kinds still matter, because the parser keeps 0
// as an integer and 0.0 as a floating-point value.
std::string canonical(const char* expected) { return QueryHelpers::encode(nlohmann::json::parse(expected)); }

// GoogleTest builds a new fixture for each test, so rows added or tables dropped in one test do
// not reach the next.
class FinanceReportsTest : public ::testing::Test {
protected:
    QueryFixture tw;

    // Writes one finance row with the columns these tests vary; the remaining ones are null or
    // fixed text. Quantity, share and currency are optional so that a row without amounts can be
    // stored too.
    void row(const std::string& vendor, const std::string& year, const std::string& period, const std::string& region,
             OptText appleId, std::optional<std::int64_t> qty, std::optional<double> share, OptText currency,
             OptText country = std::nullopt) {
        tw.warehouse().upsertFinanceEvent(vendor, year, period, region, std::nullopt, std::nullopt, appleId, std::nullopt, qty,
                               share, currency, std::nullopt, country, std::string("Korvani Demo"));
    }

    // For app 333 under vendor V1 five of the seven rows count: its own four and the one without
    // an Apple id. The other two are there to be filtered out, one by app and one by vendor.
    void SetUp() override {
        tw.warehouse().upsertApp("333", std::string("com.example.demo"), std::string("Demo"), std::nullopt, std::string("V1"));
        row("V1", "2025", "12", "US", std::string("333"), 10, 7.0, std::string("USD"), std::string("US"));
        row("V1", "2026", "01", "US", std::string("333"), 5, 3.5, std::string("USD"), std::string("US"));
        row("V1", "2026", "01", "EU", std::nullopt, 2, 4.0, std::string("EUR"), std::string("DE"));  // no Apple id
        // Same vendor, period and currency as the row above but another app. If it slipped in, EUR
        // would read 1004.0 instead of 4.0.
        row("V1", "2026", "01", "EU", std::string("999"), 100, 1000.0, std::string("EUR"), std::string("FR"));
        // All amounts are null: the period still appears, with quantity 0, share 0.0 and an empty
        // currency list, while the overall totals gain an UNKNOWN line of 0.0.
        row("V1", "2025", "10", "US", std::string("333"), std::nullopt, std::nullopt, std::nullopt, std::string("CA"));
        row("V1", "2025", "09", "JP", std::string("333"), 1, 50.0, std::string("JPY"), std::string("JP"));
        // Same app under another vendor. Counted by mistake, it would raise USD for 2026-01 from
        // 3.5 to 53.5.
        row("V2", "2026", "01", "US", std::string("333"), 1, 50.0, std::string("USD"), std::string("US"));
        // Coverage spans the days marked ok or empty, here 2025-09 to 2026-01. The pending 2026-02
        // and the gone 2025-01 lie outside that span on purpose, so counting either would move an
        // end.
        tw.warehouse().setReportDay("finance", "FINANCIAL", "2025-09", ReportDayStatus::ok, std::nullopt);
        tw.warehouse().setReportDay("finance", "FINANCIAL", "2026-01", ReportDayStatus::empty, std::nullopt);
        tw.warehouse().setReportDay("finance", "FINANCIAL", "2026-02", ReportDayStatus::pending, std::nullopt);
        tw.warehouse().setReportDay("finance", "FINANCIAL", "2025-01", ReportDayStatus::gone, std::nullopt);
    }
};

// The app's rows and the rows without an Apple identifier, of its vendor
// only; amounts added per currency, a single total only where one currency
// moved money (a period of EUR and USD has none); fiscal period 2026-01
// before 2025-12, and period 10 before 09.
TEST_F(FinanceReportsTest, PeriodsCurrenciesAndCoverage) {
    tw.warehouse().setSyncState("333", DataSourceKind::financeReports, std::string("2026-02-03T10:00:00Z"), std::nullopt,
                     std::string("ok"), std::nullopt);
    // Period 2026-01 has quantity 5 + 2 = 7, and USD overall is 7.0 + 3.5 = 10.5. Since several
    // currencies are involved, total_partner_share and most_recent_payout are left out. UNKNOWN
    // precedes USD because the list is sorted by code as text.
    EXPECT_EQ(QueryHelpers::jsonString(FinanceReports::run(tw.warehouse(), "333", 30)), canonical(R"json({
      "app_id": "333",
      "vendor_number": "V1",
      "sync_status": "ok",
      "by_period": [
        {"fiscal_year": "2026", "fiscal_period": "01", "quantity": 7,
         "partner_share_by_currency": [{"currency": "EUR", "amount": 4.0}, {"currency": "USD", "amount": 3.5}]},
        {"fiscal_year": "2025", "fiscal_period": "12", "partner_share": 7.0, "currency": "USD", "quantity": 10,
         "partner_share_by_currency": [{"currency": "USD", "amount": 7.0}]},
        {"fiscal_year": "2025", "fiscal_period": "10", "partner_share": 0.0, "quantity": 0,
         "partner_share_by_currency": []},
        {"fiscal_year": "2025", "fiscal_period": "09", "partner_share": 50.0, "currency": "JPY", "quantity": 1,
         "partner_share_by_currency": [{"currency": "JPY", "amount": 50.0}]}
      ],
      "by_currency": [
        {"currency": "EUR", "partner_share": 4.0},
        {"currency": "JPY", "partner_share": 50.0},
        {"currency": "UNKNOWN", "partner_share": 0.0},
        {"currency": "USD", "partner_share": 10.5}
      ],
      "most_recent_period": "2026-01",
      "most_recent_payout_by_currency": [{"currency": "EUR", "amount": 4.0}, {"currency": "USD", "amount": 3.5}],
      "coverage_from": "2025-09",
      "coverage_to": "2026-01",
      "row_count": 5,
      "note": "Partner share from FINANCIAL reports across region codes. periodDays is informational; finance is fiscal-period based. Amounts are added per currency, never across currencies: by_currency lists the totals by currency code, each period has partner_share_by_currency, and total_partner_share, a period's partner_share and most_recent_payout are given only when one currency is involved, with its currency beside them."
    })json"));

    // The period length is accepted and never read.
    const auto oneDay = FinanceReports::run(tw.warehouse(), "333", 1);
    EXPECT_EQ(oneDay, FinanceReports::run(tw.warehouse(), "333", 365));
    EXPECT_EQ(QueryHelpers::jsonString(oneDay), QueryHelpers::jsonString(FinanceReports::run(tw.warehouse(), "333", 30)));
}

// The row without an Apple id belongs to V1, so it does not count for an app of V9. Coverage still
// appears, because report days are stored without a vendor. The total is 0 with no currency beside
// it, and the most recent period is left out.
TEST_F(FinanceReportsTest, AppWithoutRowsOfItsVendor) {
    tw.warehouse().upsertApp("666", std::nullopt, std::string("Empty"), std::nullopt, std::string("V9"));
    EXPECT_EQ(QueryHelpers::jsonString(FinanceReports::run(tw.warehouse(), "666", 30)), canonical(R"json({
      "app_id": "666",
      "vendor_number": "V9",
      "sync_status": "never_synced",
      "total_partner_share": 0,
      "by_period": [],
      "by_currency": [],
      "coverage_from": "2025-09",
      "coverage_to": "2026-01",
      "row_count": 0,
      "note": "No finance rows yet. Requires Finance role on the API key and a vendor number. Reports publish per Apple fiscal period (Oct = P01)."
    })json"));
}

// Without a known vendor number (no apps row, or an empty one) rows of every
// vendor count; the stored empty text is echoed, a missing one left out.
TEST_F(FinanceReportsTest, VendorNumberMissingOrEmpty) {
    // App 444 has no apps row, so no vendor can be looked up for it, and this V2 row is its only
    // own row.
    row("V2", "2026", "02", "US", std::string("444"), 3, 1.25, std::string("USD"));
    const auto noApp = FinanceReports::run(tw.warehouse(), "444", 30);
    EXPECT_FALSE(noApp.vendorNumber.has_value());
    EXPECT_EQ(noApp.rowCount, 2);  // its own V2 row and V1's row without an Apple id
    // EUR of the vendor-wide row and USD of its own: no single total.
    EXPECT_FALSE(noApp.totalPartnerShare.has_value());
    EXPECT_EQ(noApp.byCurrency, (std::vector<FinanceReportsResult::CurrencyRow>{{"EUR", 4.0}, {"USD", 1.25}}));
    EXPECT_EQ(noApp.mostRecentPeriod, "2026-02");
    EXPECT_EQ(QueryHelpers::jsonString(noApp).find("vendor_number"), std::string::npos);

    tw.warehouse().upsertApp("555", std::nullopt, std::string("Blank vendor"), std::nullopt, std::string(""));
    const auto blank = FinanceReports::run(tw.warehouse(), "555", 30);
    EXPECT_EQ(blank.vendorNumber, std::string(""));
    // Only V1's row without an Apple id matches, since the others name 333, 999 or 444. An empty
    // vendor therefore widens the search instead of matching nothing.
    EXPECT_EQ(blank.rowCount, 1);
    // One currency: the single totals stand, with it beside them.
    EXPECT_EQ(blank.totalPartnerShare, 4.0);
    EXPECT_EQ(blank.partnerShareCurrency, "EUR");
    // The one matching row is also the newest period, so payout and total are equal here.
    EXPECT_EQ(blank.mostRecentPayout.amount, 4.0);
    EXPECT_EQ(blank.mostRecentPayout.currency, "EUR");
    // The stored empty vendor number is echoed in the JSON.
    const auto j = nlohmann::json::parse(QueryHelpers::jsonString(blank));
    EXPECT_EQ(j["vendor_number"], "");
    EXPECT_EQ(j["total_partner_share"], 4.0);
    EXPECT_EQ(j["partner_share_currency"], "EUR");
    EXPECT_EQ(j["most_recent_payout"], 4.0);
    EXPECT_EQ(j["most_recent_payout_currency"], "EUR");
}

// Unreadable report-day bookkeeping only drops the coverage.
TEST_F(FinanceReportsTest, CoverageFailureLeavesTheRestIntact) {
    // The table has to go after SetUp, which writes report days into it. The run must neither
    // throw nor lose the five finance rows.
    tw.sql("DROP TABLE report_days");
    const auto r = FinanceReports::run(tw.warehouse(), "333", 30);
    EXPECT_FALSE(r.coverageFrom.has_value());
    EXPECT_FALSE(r.coverageTo.has_value());
    EXPECT_EQ(r.rowCount, 5);
    const auto text = QueryHelpers::jsonString(r);
    // The shared prefix covers both coverage keys, so they must be absent rather than null.
    EXPECT_EQ(text.find("coverage_"), std::string::npos);
}

// The period keeps its leading zero, so labels sort correctly as text: 2025-09 comes before
// 2025-10.
TEST(FinanceReportsLabels, FiscalPeriodLabel) {
    EXPECT_EQ(FinanceReports::periodLabel("2026", "01"), "2026-01");
    EXPECT_EQ(FinanceReports::periodLabel("2025", "12"), "2025-12");
}

}  // namespace
}  // namespace qelt
