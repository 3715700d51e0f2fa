// The monthly financial report: rows to warehouse finance rows, merged on
// the stored key. Stored quantities never wrap, partner shares stay finite.

#include "FuzzSupport.h"
#include "ReportTotals.h"
#include "engine/FinanceRows.h"

namespace FinanceRows = qelt::FinanceRows;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Parsing stays outside mapsOrRefuses, so an exception of any type thrown here leaves the
    // target and counts as a crash; only the mapping below may refuse its input.
    const auto rows = qelt::TSVParser::parse(qelt::fuzz::bytes(data, size));
    const FinanceRows::FiscalPeriod period{"2026", "01"};
    const qelt::ImportTarget app{"1234567890", "Focus Timer", std::nullopt};
    const qelt::AccountApps account;
    std::vector<qelt::FinanceEventRow> merged;
    const bool mapped = qelt::fuzz::mapsOrRefuses([&] {
        std::vector<qelt::FinanceEventRow> mine;
        for (const auto& row : rows) {
            if (FinanceRows::isSummaryLine(row) || !FinanceRows::belongsToApp(row, app, account)) continue;
            mine.push_back(FinanceRows::financeRow(row, "80012345", period));
        }
        merged = FinanceRows::mergeRows(mine);
    });
    if (!mapped) return 0;

    // The signs cover every parsed row, even those skipped above, which can only loosen the check:
    // quantities 5 and 7 alone set just anyPositive, so a merged total of 12 passes and -3 aborts.
    const auto signs = qelt::fuzz::countSigns(rows, {"Quantity"});
    for (const auto& row : merged) {
        // A merged row with no quantity or no share passes.
        QELT_FUZZ_CHECK(!row.quantity || signs.allows(*row.quantity), "a quantity total wrapped");
        QELT_FUZZ_CHECK(qelt::fuzz::finite(row.partnerShare), "a stored partner share is not finite");
    }
    return 0;
}
