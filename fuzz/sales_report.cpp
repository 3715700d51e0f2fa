// The daily sales summary: report text to the merged sales rows of the apps
// it is imported for. Stored unit totals never wrap, amounts stay finite.

#include "FuzzSupport.h"
#include "ReportTotals.h"
#include "engine/SalesReportImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto rows = qelt::TSVParser::parse(qelt::fuzz::bytes(data, size));
    // An app known by id, name and SKU, and one known by its id alone.
    const std::vector<qelt::ImportTarget> targets{{"1234567890", "Focus Timer", "focus.sku"},
                                                  {"987654321", std::nullopt, std::nullopt}};
    qelt::SalesImport import;
    if (!qelt::fuzz::mapsOrRefuses([&] { import = qelt::buildSalesImport(rows, "2025-11-30", targets); })) return 0;

    QELT_FUZZ_CHECK(import.matchedPerTarget.size() == targets.size(), "a count per target");
    const auto signs = qelt::fuzz::countSigns(rows, {"Units"});
    for (const auto& row : import.rows) {
        QELT_FUZZ_CHECK(signs.allows(row.units), "a unit total wrapped");
        QELT_FUZZ_CHECK(qelt::fuzz::finite(row.customerPrice) && qelt::fuzz::finite(row.developerProceeds),
                        "a stored amount is not finite");
    }
    return 0;
}
