// Report text: the tab-separated parser and the cell readers every sync job
// uses on downloaded reports.

#include <cmath>

#include "FuzzSupport.h"
#include "core/TSVParser.h"

using qelt::TSVParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = qelt::fuzz::bytes(data, size);
    const auto rows = TSVParser::parse(text);
    std::size_t columns = rows.empty() ? 0 : rows.front().size();
    for (const auto& row : rows) {
        // Every row is keyed by the one header.
        QELT_FUZZ_CHECK(row.size() == columns, "rows keyed by different columns");
        for (const auto& [name, cell] : row) {
            QELT_FUZZ_CHECK(std::isfinite(TSVParser::number(cell)), "a cell reads as a non-finite number");
            (void)TSVParser::toInt(cell);
            (void)TSVParser::field(row, name, "Units", "units");
        }
    }
    // The whole input as one cell, as a number column would hand it over.
    QELT_FUZZ_CHECK(std::isfinite(TSVParser::number(text)), "text reads as a non-finite number");
    (void)TSVParser::toInt(text);
    return 0;
}
