/*
 * Turns tab-separated report text into cells and reads names and numbers out of them.
 * TSVParser::parse and TSVParser::parseTable share splitLines and splitCells, so both see the same
 * lines and the same trimmed cells; the first copies them into maps, the second keeps views into
 * the caller's text. TSVParser::field looks a column up by name in one row, while TSVColumn
 * settles that lookup once against a table's header and then reads by position. The two must keep
 * the same order of preference, so a change to one needs the same change in the other. Numbers go
 * through TSVParser::number, which toInt narrows to an integer.
 */
#include "core/TSVParser.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace qelt {

namespace {

// Byte length of the line break starting at text[i], 0 when there is none.
// Breaks: LF, VT, FF, CR, CR LF (one break), U+0085, U+2028, U+2029.
std::size_t lineBreakLength(std::string_view text, std::size_t i) noexcept {
    // Taken as unsigned because a plain char may be negative for bytes above 0x7F, and would then
    // miss the 0xC2 and 0xE2 cases.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
        case 0x0A:
        case 0x0B:
        case 0x0C: return 1;
        case 0x0D: return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        // 0xC2 also leads other characters, such as the no-break space C2 A0, so the second byte
        // decides.
        case 0xC2:
            return (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) ? 2 : 0;
        case 0xE2:
            if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
                const auto c3 = static_cast<unsigned char>(text[i + 2]);
                if (c3 == 0xA8 || c3 == 0xA9) return 3;
            }
            return 0;
        default: return 0;
    }
}

// Byte length of the horizontal blank starting at s[i] (space, tab or another
// Unicode space separator), 0 when there is none.
std::size_t blankLengthAt(std::string_view s, std::size_t i) noexcept {
    // Reads 0 past the end, so a sequence cut short at the end of the text matches no blank.
    const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    const unsigned char c = at(0);
    if (c == ' ' || c == '\t') return 1;
    if (c == 0xC2 && at(1) == 0xA0) return 2;                                  // U+00A0
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;                 // U+1680
    if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xAF)) return 3;  // U+2000-200A, U+202F
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;                 // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;                 // U+3000
    return 0;
}

// Whether the blank of byte length len ends exactly at s[end).
bool blankEndsAt(std::string_view s, std::size_t end, std::size_t len) noexcept {
    return end >= len && blankLengthAt(s, end - len) == len;
}

// Strips whole encoded blanks from both ends, never part of a character. A cell made up of blanks
// gives an empty view, because the first loop then runs to the end.
std::string_view trimBlanks(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t len = blankLengthAt(s, begin);
        if (len == 0) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t len = 0;
        // Going backwards, the length of the last character is unknown, so each possible length of
        // a blank is tried. For "a" followed by C2 A0, length 1 fails on A0, length 2 matches, and
        // the end moves from 3 to 1.
        for (std::size_t candidate : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            if (end - begin >= candidate && blankEndsAt(s, end, candidate)) {
                len = candidate;
                break;
            }
        }
        if (len == 0) break;
        end -= len;
    }
    return s.substr(begin, end - begin);
}

// Splits before trimming, since a tab is itself a blank: trimming the whole line first would
// swallow empty leading cells and shift the columns. Two tabs between "a" and "b" give "a", "",
// "b", and a trailing tab gives a last empty cell.
std::vector<std::string_view> splitCells(std::string_view line) {
    std::vector<std::string_view> cells;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        const std::size_t end = tab == std::string_view::npos ? line.size() : tab;
        cells.push_back(trimBlanks(line.substr(start, end - start)));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return cells;
}

// Folds ASCII letters alone, independent of the locale; other bytes have to be identical.
bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Plain decimal notation as a whole: sign? (digits (. digits?)? | . digits) (e sign? digits)?
bool isDecimalNumber(std::string_view s) noexcept {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t intDigits = 0, fracDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++fracDigits;
    }
    // At least one digit on either side of the point: "5." and ".5" pass, "." and "-" do not.
    if (intDigits + fracDigits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    // Anything left over refuses the text, so "12abc" and "0x10" are not numbers.
    return i == s.size();
}

}  // namespace

namespace {

// The non-empty lines of a report, in order.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t br = lineBreakLength(text, i);
        if (br == 0) {
            // Stepping by one byte is enough in UTF-8: continuation bytes lie in 80 to BF and
            // match none of the break cases.
            ++i;
            continue;
        }
        if (i > start) lines.push_back(text.substr(start, i - start));
        i += br;
        start = i;
    }
    // The last line may end without a break.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

std::vector<TSVRow> TSVParser::parse(std::string_view text) {
    const std::vector<std::string_view> lines = splitLines(text);
    std::vector<TSVRow> rows;
    // A header without data lines gives no rows.
    if (lines.size() < 2) return rows;
    const std::vector<std::string_view> header = splitCells(lines.front());
    rows.reserve(lines.size() - 1);
    for (std::size_t l = 1; l < lines.size(); ++l) {
        const std::vector<std::string_view> cells = splitCells(lines[l]);
        TSVRow row;
        for (std::size_t j = 0; j < header.size(); ++j) {
            // A repeated column name keeps the later position's value.
            row.insert_or_assign(std::string(header[j]), j < cells.size() ? std::string(cells[j]) : std::string());
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TSVTable TSVParser::parseTable(std::string_view text) {
    const std::vector<std::string_view> lines = splitLines(text);
    TSVTable table;
    // The header stays empty here, which makes rowCount() 0.
    if (lines.size() < 2) return table;
    table.header = splitCells(lines.front());
    const std::size_t width = table.header.size();
    table.cells.reserve(width * (lines.size() - 1));
    std::vector<std::string_view> cells;
    for (std::size_t l = 1; l < lines.size(); ++l) {
        cells = splitCells(lines[l]);
        // Exactly header.size() cells per line keep the flat vector addressable: with three
        // columns, row 1 column 2 is at 1 * 3 + 2 = 5. One line of another width would shift every
        // line after it.
        cells.resize(width);  // extra cells dropped, missing ones ""
        table.cells.insert(table.cells.end(), cells.begin(), cells.end());
    }
    return table;
}

// Works out positions from the header alone. For the header "units", "Units", "Units" and the
// candidate "UNITS" there is no exact column; "Units" sorts before "units", so the case-blind
// choice is its last position, 2.
TSVColumn::TSVColumn(const TSVTable& table, std::initializer_list<std::string_view> candidates) {
    const auto& header = table.header;
    // The last position of a name stands for it, as the later cell wins in a TSVRow.
    const auto lastOf = [&](std::string_view name) {
        std::size_t at = kNone;
        for (std::size_t j = 0; j < header.size(); ++j)
            if (header[j] == name) at = j;
        return at;
    };
    for (std::string_view name : candidates) {
        Choice c;
        c.exact = lastOf(name);
        // field() walks a TSVRow's names in their sorted order: the first
        // case-blind match is the smallest matching name.
        std::optional<std::string_view> first;
        for (std::string_view column : header) {
            if (equalsIgnoringCase(column, name) && (!first || column < *first)) first = column;
        }
        if (first) c.caseBlind = lastOf(*first);
        // Stored even when nothing matched; in() passes over both kNone positions.
        m_choices.push_back(c);
    }
}

// The table must have the header this object was built from, as only positions are kept, and row
// must be below rowCount(), which cell() does not check. The result is a view into the report
// text.
std::string_view TSVColumn::in(const TSVTable& table, std::size_t row) const noexcept {
    for (const Choice& c : m_choices) {
        if (c.exact != kNone && !table.cell(row, c.exact).empty()) return table.cell(row, c.exact);
        if (c.caseBlind != kNone && !table.cell(row, c.caseBlind).empty()) return table.cell(row, c.caseBlind);
    }
    return {};
}

std::string TSVParser::field(const TSVRow& row, std::initializer_list<std::string_view> candidates) {
    for (std::string_view name : candidates) {
        if (auto exact = row.find(name); exact != row.end() && !exact->second.empty()) return exact->second;
        // The exact name can turn up again here with its empty value. With "UNITS" empty and
        // "Units" holding 5, the candidate "UNITS" meets itself first and gives way to the next
        // candidate, without reaching "Units".
        for (const auto& [column, value] : row) {
            if (equalsIgnoringCase(column, name)) {
                if (!value.empty()) return value;
                break;  // the first case-blind match is empty: next candidate
            }
        }
    }
    return {};
}

double TSVParser::number(std::optional<std::string_view> text) noexcept {
    if (!text || text->empty()) return 0;
    std::string digits;
    digits.reserve(text->size());
    for (char c : *text) {
        // Commas go wherever they stand: "1,234.50" is read as 1234.5.
        if (c != ',') digits.push_back(c);
    }
    // Checked before from_chars, which would also take "inf" and "nan". It also guarantees a
    // digit, so s.front() below has a character to read.
    if (!isDecimalNumber(digits)) return 0;
    std::string_view s = digits;
    if (s.front() == '+') s.remove_prefix(1);  // from_chars takes no plus sign
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // A well-formed number too large for a double, such as "1e999", ends here as a range error and
    // reads as 0.
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(value)) return 0;
    return value;
}

std::int64_t TSVParser::toInt(std::optional<std::string_view> text) noexcept {
    const double value = number(text);
    // 2^63 exactly; anything outside [-2^63, 2^63) cannot be held.
    constexpr double kLimit = 9223372036854775808.0;
    // The upper bound is excluded because the largest int64 is 2^63 - 1. The text
    // "9223372036854775807" rounds to 2^63 as a double and so gives 0, while -2^63 is held
    // exactly.
    if (!(value >= -kLimit && value < kLimit)) return 0;
    return static_cast<std::int64_t>(value);  // truncates toward zero
}

}  // namespace qelt
