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

// The same report as a table, for readers that go through many lines: the
// header's names in column order and every line's cells, trimmed as parse()
// trims them, as views into the report text (which must outlive the table).
// Short lines read "" in their missing cells.
struct TSVTable {
    std::vector<std::string_view> header;
    std::vector<std::string_view> cells;  // line by line, header.size() cells each

    [[nodiscard]] std::size_t rowCount() const noexcept { return header.empty() ? 0 : cells.size() / header.size(); }
    [[nodiscard]] std::string_view cell(std::size_t row, std::size_t column) const noexcept {
        return cells[row * header.size() + column];
    }
};

// Which columns field() reads for a list of candidate names, chosen once for
// a table's header: per candidate, the exact column and the first case-blind
// one (a repeated name meaning its last position, as in a TSVRow).
class TSVColumn final {
public:
    TSVColumn(const TSVTable& table, std::initializer_list<std::string_view> candidates);
    // The same value field() gives for this line's TSVRow.
    [[nodiscard]] std::string_view in(const TSVTable& table, std::size_t row) const noexcept;

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Choice {
        std::size_t exact = kNone;
        std::size_t caseBlind = kNone;
    };
    std::vector<Choice> m_choices;
};

class TSVParser final {
public:
    TSVParser() = delete;

    // Lines split at every line break (LF, VT, FF, CR, CRLF, U+0085, U+2028,
    // U+2029), empty lines dropped; the first is the header. Cells are split
    // at tabs and trimmed of horizontal blanks; short lines get "" for missing
    // cells, extra cells are dropped. A byte-order mark stays part of the
    // first column's name.
    [[nodiscard]] static std::vector<TSVRow> parse(std::string_view text);
    // The same lines as a table of views into `text`, without a copy.
    [[nodiscard]] static TSVTable parseTable(std::string_view text);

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
