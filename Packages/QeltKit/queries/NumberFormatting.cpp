#include "queries/NumberFormatting.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>
#include <algorithm>

namespace qelt::NumberFormatting {
namespace {

// A UCS-4 code point as UTF-8 (wchar_t is 32 bits on the platforms we build for).
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x110000) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::locale userLocale() {
    try {
        return std::locale("");
    } catch (const std::exception&) {
        return std::locale::classic();
    }
}

std::string formatInt(std::int64_t value, const std::locale& locale) {
    // Digits of the magnitude, computed unsigned so INT64_MIN has one too.
    const bool negative = value < 0;
    std::uint64_t magnitude = negative ? (~static_cast<std::uint64_t>(value) + 1) : static_cast<std::uint64_t>(value);
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitude);
    const std::string digits(buf, res.ptr);

    // The wide facet carries separators that do not fit in one byte.
    std::string grouping;
    std::string separator;
    try {
        const auto& np = std::use_facet<std::numpunct<wchar_t>>(locale);
        grouping = np.grouping();
        const wchar_t sep = np.thousands_sep();
        if (sep != L'\0') appendUtf8(separator, static_cast<char32_t>(sep));
    } catch (const std::exception&) {
        grouping.clear();
    }

    std::string out;
    if (negative) out.push_back('-');
    if (grouping.empty() || separator.empty()) return out + digits;

    // Group sizes from the right: each entry of `grouping` in turn, the last
    // one repeating; a size of 0 or CHAR_MAX ends the grouping.
    std::size_t remaining = digits.size();
    std::size_t gi = 0;
    std::vector<std::size_t> cuts;  // lengths of groups, rightmost first
    while (remaining > 0) {
        const char g = grouping[std::min(gi, grouping.size() - 1)];
        if (g <= 0 || g == CHAR_MAX || static_cast<std::size_t>(g) >= remaining) {
            cuts.push_back(remaining);
            break;
        }
        cuts.push_back(static_cast<std::size_t>(g));
        remaining -= static_cast<std::size_t>(g);
        ++gi;
    }
    std::size_t pos = 0;
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        if (pos > 0) out += separator;
        out.append(digits, pos, *it);
        pos += *it;
    }
    return out;
}

std::string fixed(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) return {};
    return std::string(buf, res.ptr);
}

std::int64_t roundToInt64(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);  // halves away from zero
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

}  // namespace qelt::NumberFormatting
