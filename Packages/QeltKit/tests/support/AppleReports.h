#pragma once
// Report texts shaped like the ones App Store Connect delivers (tab-separated,
// one header row, Apple's column names, "\n" line ends), for tests of the
// downloads and the sync jobs. Each builder fills every column Apple sends;
// a row struct's defaults describe one ordinary paid download in the US.
//
// TsvReport is the generic builder: other report families add their own
// header lists and row types in their own test files on top of it.

#include <string>
#include <vector>

namespace qelt::test {

struct TsvReport {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;  // cells in column order; short rows are padded
    // Apple ends some reports' lines with one more tab (an empty last column).
    bool trailingEmptyColumn = false;
    // Lines after the rows (finance reports end with "Total_Rows", "Total_Amount", ...).
    std::vector<std::string> footerLines;
    std::string lineEnd = "\n";

    [[nodiscard]] std::string text() const;
};

// Daily/weekly/monthly Sales Summary (reportType SALES, reportSubType SUMMARY, version 1_0).
struct SalesSummaryRow {
    std::string provider = "APPLE";
    std::string providerCountry = "US";
    std::string sku = "com.example.app";
    std::string developer = "Example Developer";
    std::string title = "Example App";
    std::string version = "1.0";
    std::string productTypeIdentifier = "1F";  // 1F iPhone app, 7F update, IA1 in-app purchase, ...
    std::string units = "1";
    std::string developerProceeds = "0.70";  // per unit, in the currency of proceeds
    std::string beginDate = "12/14/2026";    // MM/DD/YYYY
    std::string endDate = "12/14/2026";
    std::string customerCurrency = "USD";
    std::string countryCode = "US";
    std::string currencyOfProceeds = "USD";
    std::string appleIdentifier = "1234567890";
    std::string customerPrice = "0.99";  // per unit; negative on refunds
    std::string promoCode;
    std::string parentIdentifier;  // the app's SKU for in-app purchases
    std::string subscription;      // "New" / "Renewal" for auto-renewable subscriptions
    std::string period;            // "1 Month", "1 Year", ...
    std::string category = "Productivity";
    std::string cmb;
    std::string device = "iPhone";
    std::string supportedPlatforms = "iOS";
    std::string proceedsReason;
    std::string preservedPricing;
    std::string client;
    std::string orderType;
};

[[nodiscard]] const std::vector<std::string>& salesSummaryColumns();
[[nodiscard]] TsvReport salesSummaryReport(const std::vector<SalesSummaryRow>& rows);
// The text of a Sales Summary report.
[[nodiscard]] std::string salesSummaryText(const std::vector<SalesSummaryRow>& rows);

}  // namespace qelt::test
