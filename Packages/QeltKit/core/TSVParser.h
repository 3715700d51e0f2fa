#pragma once
// The tab-separated report text App Store Connect delivers, as rows keyed by
// the header's column names, plus the cell readers the sync jobs use. None of
// these throws: unreadable numbers read as 0, missing columns as "".

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt {

// One report line: column name -> cell text (column order is not kept).
using TSVRow = std::map<std::string, std::string, std::less<>>;

class TSVParser final {
public:
    TSVParser() = delete;

    // Lines split at every line break (LF, VT, FF, CR, CRLF, U+0085, U+2028,
    // U+2029), empty lines dropped; the first is the header. Cells are split
    // at tabs and trimmed of horizontal blanks; short lines get "" for missing
    // cells, extra cells are dropped. A byte-order mark stays part of the
    // first column's name.
    [[nodiscard]] static std::vector<TSVRow> parse(std::string_view text);

    // The first non-empty value among the candidate columns, in order of
    // preference; an exact name first, then the first case-blind match (whose
    // empty value gives way to the next candidate). "" when none has a value.
    [[nodiscard]] static std::string field(const TSVRow& row, std::initializer_list<std::string_view> candidates);
    template <class... Names>
        requires(sizeof...(Names) > 0 && (std::convertible_to<const Names&, std::string_view> && ...))
    [[nodiscard]] static std::string field(const TSVRow& row, const Names&... names) {
        return field(row, {std::string_view(names)...});
    }

    // A report number: "," thousands separators removed, then the whole rest
    // must read as a decimal floating-point number; else (or absent/empty) 0.
    // Non-finite values read as 0.
    [[nodiscard]] static double number(std::optional<std::string_view> text) noexcept;
    // number() truncated toward zero; 0 when outside the signed 64-bit range.
    [[nodiscard]] static std::int64_t toInt(std::optional<std::string_view> text) noexcept;
};

}  // namespace qelt
