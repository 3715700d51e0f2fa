/*
 * Turns rows of text fields into a tab-separated test report whose summary lines are computed from
 * those rows. A caller fills rows by hand or with financeRow, and financeReport lays them out
 * under the fixed columns, reading quantity and extended share back out of the text to add up the
 * footer. financeReportText takes the same path and returns the finished text.
 */
#include "support/FinanceReports.h"

#include <charconv>
#include <cstdint>

namespace qelt::test {
namespace {

// Writes two decimals with a point whatever the locale, so 3.5 becomes "3.50". A value too long
// for the buffer gives "0.00" instead of an error.
std::string money(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    return ec == std::errc() ? std::string(buf, end) : std::string("0.00");
}

}  // namespace

const std::vector<std::string>& financeReportColumns() {
    static const std::vector<std::string> columns = {
        "Start Date",
        "End Date",
        "UPC",
        "ISRC/ISBN",
        "Vendor Identifier",
        "Quantity",
        "Partner Share",
        "Extended Partner Share",
        "Partner Share Currency",
        "Sales or Return",
        "Apple Identifier",
        "Artist/Show/Developer/Author",
        "Title",
        "Label/Studio/Network/Developer/Publisher",
        "Grid",
        "Product Type Identifier",
        "ISAN/Other Identifier",
        "Country Of Sale",
        "Pre-order Flag",
        "Promo Code",
        "Customer Price",
        "Customer Currency",
    };
    return columns;
}

TsvReport financeReport(const std::vector<FinanceReportRow>& rows) {
    TsvReport report;
    report.columns = financeReportColumns();
    double amount = 0;
    std::int64_t units = 0;
    for (const auto& r : rows) {
        // Cells meet their columns by position alone, so this list must keep the order of
        // financeReportColumns, empty fields included.
        report.rows.push_back({r.startDate, r.endDate, r.upc, r.isrcIsbn, r.vendorIdentifier, r.quantity,
                               r.partnerShare, r.extendedPartnerShare, r.partnerShareCurrency, r.salesOrReturn,
                               r.appleIdentifier, r.developer, r.title, r.label, r.grid, r.productTypeIdentifier,
                               r.isanOther, r.countryOfSale, r.preOrderFlag, r.promoCode, r.customerPrice,
                               r.customerCurrency});
        // from_chars leaves its target alone when the text is empty or not a number, so starting
        // from zero makes such a row add nothing to the total.
        double share = 0;
        std::from_chars(r.extendedPartnerShare.data(), r.extendedPartnerShare.data() + r.extendedPartnerShare.size(),
                        share);
        amount += share;
        std::int64_t q = 0;
        std::from_chars(r.quantity.data(), r.quantity.data() + r.quantity.size(), q);
        units += q;
    }
    report.footerLines = {"Total_Rows\t" + std::to_string(rows.size()), "Total_Amount\t" + money(amount),
                          "Total_Units\t" + std::to_string(units)};
    return report;
}

std::string financeReportText(const std::vector<FinanceReportRow>& rows) { return financeReport(rows).text(); }

FinanceReportRow financeRow(const std::string& appleId, const std::string& title, int quantity, double perUnit,
                            const std::string& country) {
    FinanceReportRow row;
    row.appleIdentifier = appleId;
    row.title = title;
    row.vendorIdentifier = "sku." + appleId;
    row.quantity = std::to_string(quantity);
    row.partnerShare = money(perUnit);
    // Multiplies the unrounded price: 0.333 at 3 units gives "1.00" beside a partner share of
    // "0.33".
    row.extendedPartnerShare = money(perUnit * quantity);
    row.salesOrReturn = quantity < 0 ? "R" : "S";
    row.countryOfSale = country;
    return row;
}

}  // namespace qelt::test
