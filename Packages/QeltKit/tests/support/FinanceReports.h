#pragma once
// Monthly financial reports (v1/financeReports, reportType FINANCIAL) shaped
// like the ones App Store Connect delivers: Apple's columns, "MM/DD/YYYY"
// dates, and the "Total_Rows" / "Total_Amount" / "Total_Units" lines at the
// end. A row struct's defaults describe one paid download in the US.

#include <string>
#include <vector>

#include "support/AppleReports.h"

namespace qelt::test {

struct FinanceReportRow {
    std::string startDate = "02/01/2026";  // MM/DD/YYYY
    std::string endDate = "02/28/2026";
    std::string upc;
    std::string isrcIsbn;
    std::string vendorIdentifier = "com.example.app";  // the product's SKU
    std::string quantity = "1";
    std::string partnerShare = "0.70";          // per unit
    std::string extendedPartnerShare = "0.70";  // quantity x partner share
    std::string partnerShareCurrency = "USD";
    std::string salesOrReturn = "S";  // "R" for returns (negative quantity)
    std::string appleIdentifier = "1234567890";
    std::string developer = "Example Developer";
    std::string title = "Example App";
    std::string label;
    std::string grid;
    std::string productTypeIdentifier = "1F";
    std::string isanOther;
    std::string countryOfSale = "US";
    std::string preOrderFlag;
    std::string promoCode;
    std::string customerPrice = "0.99";
    std::string customerCurrency = "USD";
};

[[nodiscard]] const std::vector<std::string>& financeReportColumns();
// The report with its summary lines.
[[nodiscard]] TsvReport financeReport(const std::vector<FinanceReportRow>& rows);
[[nodiscard]] std::string financeReportText(const std::vector<FinanceReportRow>& rows);

// A row of the given app and country: `quantity` units at `perUnit` each.
[[nodiscard]] FinanceReportRow financeRow(const std::string& appleId, const std::string& title, int quantity,
                                          double perUnit, const std::string& country = "US");

}  // namespace qelt::test
