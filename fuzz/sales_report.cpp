// The daily sales summary: report text to the merged sales rows of the apps
// it is imported for, read in place as the sales job reads it. Stored unit
// totals never wrap, amounts stay finite, and the import from parsed rows
// gives the same result (or refuses the same report).

#include "FuzzSupport.h"
#include "ReportTotals.h"
#include "engine/SalesReportImport.h"

namespace {

bool sameImport(const qelt::SalesImport& a, const qelt::SalesImport& b) {
    return a.rows == b.rows && a.matchedPerTarget == b.matchedPerTarget && a.skuPerTarget == b.skuPerTarget &&
           a.unattributedInAppRows == b.unattributedInAppRows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = qelt::fuzz::bytes(data, size);
    // An app known by id, name and SKU, and one known by its id alone.
    const std::vector<qelt::ImportTarget> targets{{"1234567890", "Focus Timer", "focus.sku"},
                                                  {"987654321", std::nullopt, std::nullopt}};
    qelt::SalesImport import;
    const bool imported =
        qelt::fuzz::mapsOrRefuses([&] { import = qelt::buildSalesImport(text, "2025-11-30", targets); });

    const auto rows = qelt::TSVParser::parse(text);
    qelt::SalesImport fromRows;
    const bool importedFromRows =
        qelt::fuzz::mapsOrRefuses([&] { fromRows = qelt::buildSalesImport(rows, "2025-11-30", targets); });
    QELT_FUZZ_CHECK(imported == importedFromRows, "text and parsed rows: one refused, the other not");
    if (!imported) return 0;
    QELT_FUZZ_CHECK(sameImport(import, fromRows), "text and parsed rows give different imports");

    QELT_FUZZ_CHECK(import.matchedPerTarget.size() == targets.size(), "a count per target");
    const auto signs = qelt::fuzz::countSigns(rows, {"Units"});
    for (const auto& row : import.rows) {
        QELT_FUZZ_CHECK(signs.allows(row.units), "a unit total wrapped");
        QELT_FUZZ_CHECK(qelt::fuzz::finite(row.customerPrice) && qelt::fuzz::finite(row.developerProceeds),
                        "a stored amount is not finite");
    }
    return 0;
}
