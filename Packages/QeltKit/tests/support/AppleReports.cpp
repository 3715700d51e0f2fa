/*
 * Turns report rows into tab-separated text under a header of column names. Sales rows pass
 * through salesSummaryReport, which lays their fields out as cells, and TsvReport::text then joins
 * the cells into lines. Cells and columns are matched by position alone.
 */
#include "support/AppleReports.h"

namespace qelt::test {

std::string TsvReport::text() const {
    std::string out;
    auto line = [&](const std::vector<std::string>& cells) {
        // The header sets the width: with three columns, the cells a and b come out as a, tab, b,
        // tab, and cells beyond the third are dropped.
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) out.push_back('\t');
            if (i < cells.size()) out += cells[i];
        }
        if (trailingEmptyColumn) out.push_back('\t');
        out += lineEnd;
    };
    line(columns);
    for (const auto& row : rows) line(row);
    // Footers are written as they stand, without padding or the extra tab.
    for (const auto& footer : footerLines) out += footer + lineEnd;
    return out;
}

const std::vector<std::string>& salesSummaryColumns() {
    static const std::vector<std::string> columns = {
        "Provider",         "Provider Country",  "SKU",
        "Developer",        "Title",             "Version",
        "Product Type Identifier", "Units",      "Developer Proceeds",
        "Begin Date",       "End Date",          "Customer Currency",
        "Country Code",     "Currency of Proceeds", "Apple Identifier",
        "Customer Price",   "Promo Code",        "Parent Identifier",
        "Subscription",     "Period",            "Category",
        "CMB",              "Device",            "Supported Platforms",
        "Proceeds Reason",  "Preserved Pricing", "Client",
        "Order Type",
    };
    return columns;
}

TsvReport salesSummaryReport(const std::vector<SalesSummaryRow>& rows) {
    TsvReport report;
    report.columns = salesSummaryColumns();
    for (const auto& r : rows) {
        // These 28 cells must follow the order of salesSummaryColumns.
        report.rows.push_back({r.provider, r.providerCountry, r.sku, r.developer, r.title, r.version,
                               r.productTypeIdentifier, r.units, r.developerProceeds, r.beginDate, r.endDate,
                               r.customerCurrency, r.countryCode, r.currencyOfProceeds, r.appleIdentifier,
                               r.customerPrice, r.promoCode, r.parentIdentifier, r.subscription, r.period, r.category,
                               r.cmb, r.device, r.supportedPlatforms, r.proceedsReason, r.preservedPricing, r.client,
                               r.orderType});
    }
    // Returned unrendered, so a caller can still change columns, footers or line ends before
    // calling text.
    return report;
}

std::string salesSummaryText(const std::vector<SalesSummaryRow>& rows) { return salesSummaryReport(rows).text(); }

}  // namespace qelt::test
