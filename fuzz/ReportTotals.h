#pragma once
// The sign of a report's counts, for the check that stored totals never
// wrap: when every count of a column is at least zero (or at most zero), a
// total over any of its rows is too. A 64-bit sum that wraps breaks this.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/TSVParser.h"

namespace qelt::fuzz {

struct CountSigns {
    bool anyNegative = false;
    bool anyPositive = false;

    // Whether `total` has a sign a sum of these counts can have.
    [[nodiscard]] bool allows(std::int64_t total) const {
        return (total >= 0 || anyNegative) && (total <= 0 || anyPositive);
    }
};

// The signs of the counts in the named columns over every row.
inline CountSigns countSigns(const std::vector<TSVRow>& rows, std::initializer_list<std::string_view> columns) {
    CountSigns signs;
    for (const auto& row : rows) {
        for (const std::string_view column : columns) {
            const std::int64_t n = TSVParser::toInt(TSVParser::field(row, {column}));
            signs.anyNegative |= n < 0;
            signs.anyPositive |= n > 0;
        }
    }
    return signs;
}

}  // namespace qelt::fuzz
