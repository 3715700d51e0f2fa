/*
 * Splits a label at its hyphens and rewrites it only when its first two non-empty pieces have the
 * shape of a fiscal year and period. The pieces are views into the caller's string and are copied
 * only when the result is built.
 */
#include "core/FinancePeriodLabel.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace qelt {
namespace {

// A whole number as the report labels write one: an optional sign, then
// digits only.
bool isWholeNumber(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> financePeriodLabel(const std::optional<std::string>& label) {
    if (!label || label->empty()) return std::nullopt;
    std::vector<std::string_view> pieces;
    std::string_view rest(*label);
    while (!rest.empty()) {
        const auto dash = rest.find('-');
        const auto piece = rest.substr(0, dash);
        if (!piece.empty()) pieces.push_back(piece);
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    // The lengths are exact, so "2024-3" comes back unchanged, while "2024-03-15" gives "FY2024
    // P03" and loses its third piece.
    if (pieces.size() >= 2 && pieces[0].size() == 4 && pieces[1].size() == 2 && isWholeNumber(pieces[0]) &&
        isWholeNumber(pieces[1])) {
        return "FY" + std::string(pieces[0]) + " P" + std::string(pieces[1]);
    }
    return label;
}

}  // namespace qelt
