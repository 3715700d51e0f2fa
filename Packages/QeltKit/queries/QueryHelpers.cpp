/*
 * Computes the day windows that queries filter on and turns finished results into JSON text.
 * encode hands one string to appendValue, which calls itself for nested arrays and objects while
 * the smaller append helpers add to the end of that same string; a throw on the way discards it
 * whole. periodBounds does its arithmetic on whole days and makes text only at the end, through
 * format. classify stands apart and sorts event names by an ordered list of substrings.
 */
#include "queries/QueryHelpers.h"

#include "base/Utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace qelt {

using nlohmann::json;

json QueryPeriod::toJson() const {
    return json{{"start", start}, {"end", end}, {"days", days}};
}

namespace QueryHelpers {

namespace {

constexpr int kIndentWidth = 2;
// About 2,700 years: far beyond any window, well inside std::chrono's years.
constexpr std::int64_t kMaxWindowDays = 1'000'000;

// Writes the last two digits only: 7 gives "07" and 123 would give "23", so callers pass months
// and days.
void appendTwoDigits(std::string& out, unsigned v) {
    out.push_back(static_cast<char>('0' + (v / 10) % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up are taken a whole UTF-8 sequence at a time, ahead of the switch, so a
        // character is never split. Both branches move i themselves, because the continue skips
        // the ++i below.
        if (c >= 0x80) {
            const std::size_t len = utf8::sequenceLength(text, i);
            if (len == 0) {
                // One replacement character stands for the whole invalid run, however many bytes
                // that run has.
                out += "\xEF\xBF\xBD";
                i += utf8::invalidRunLength(text, i);
            } else {
                out.append(text.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

void appendDouble(std::string& out, double v) {
    // to_chars would write such values as "nan" or "inf", which no JSON parser has to accept.
    if (!std::isfinite(v)) {
        throw JsonEncodingError(std::string("Unable to encode the number ") +
                                (std::isnan(v) ? "NaN" : (v > 0 ? "+infinity" : "-infinity")) +
                                " in JSON: JSON has no non-finite numbers.");
    }
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
    // res.ec needs no test. A whole number comes out without a fraction: 1.0 is written as "1".
    std::array<char, 64> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    out.append(buf.data(), res.ptr);
}

void appendIndent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level * kIndentWidth), ' ');
}

// Expects the caller to have indented the current line already; level sets only the indentation of
// the lines that follow and of the closing bracket. At level 0, [1, []] becomes "[", "  1,", "
// []" and "]" on four lines.
void appendValue(std::string& out, const json& v, int level) {
    switch (v.type()) {
        case json::value_t::null:
            out += "null";
            break;
        case json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case json::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        // Kept apart from the signed case because values above the int64 maximum would not survive
        // a read as int64_t.
        case json::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case json::value_t::number_float:
            appendDouble(out, v.get<double>());
            break;
        case json::value_t::string:
            appendEscaped(out, v.get_ref<const std::string&>());
            break;
        case json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                break;
            }
            out += "[\n";
            bool first = true;
            for (const auto& element : v) {
                // The separator goes before each element but the first, so no comma trails the
                // last one.
                if (!first) out += ",\n";
                first = false;
                appendIndent(out, level + 1);
                appendValue(out, element, level + 1);
            }
            out += "\n";
            appendIndent(out, level);
            out += "]";
            break;
        }
        case json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                break;
            }
            // nlohmann's object is a std::map: iteration is already in
            // ascending byte order of the keys.
            out += "{\n";
            bool first = true;
            for (const auto& [key, element] : v.items()) {
                if (!first) out += ",\n";
                first = false;
                appendIndent(out, level + 1);
                appendEscaped(out, key);
                out += " : ";
                appendValue(out, element, level + 1);
            }
            out += "\n";
            appendIndent(out, level);
            out += "}";
            break;
        }
        case json::value_t::binary:
        case json::value_t::discarded:
            throw JsonEncodingError("Unable to encode a value that has no JSON form.");
    }
}

}  // namespace

PeriodBounds periodBounds(int days, bool includeToday, const Clock& clock) {
    // floor goes to the earlier day even before 1970, where a plain duration_cast would round
    // towards the later one.
    const auto today = std::chrono::floor<std::chrono::days>(clock.now());
    const auto end = includeToday ? today : today - std::chrono::days{1};
    // Callers clamp to 1...365; the bound only keeps absurd lengths inside the
    // calendar's range.
    const auto length = std::clamp<std::int64_t>(days, -kMaxWindowDays, kMaxWindowDays);
    // Both ends count, so the step back is one less than the length. With 7 days ending 2024-03-10
    // the span is -6: the window starts 2024-03-04, and the prior one runs from 2024-02-26 to
    // 2024-03-03.
    const auto span = std::chrono::days{1 - length};
    const auto start = end + span;
    const auto priorEnd = start - std::chrono::days{1};
    const auto priorStart = priorEnd + span;
    return PeriodBounds{format(start), format(end), format(priorStart), format(priorEnd)};
}

std::string format(std::chrono::sys_days day) {
    const std::chrono::year_month_day ymd{day};
    const int year = static_cast<int>(ymd.year());
    std::string out;
    out.reserve(10);
    if (year < 0) out.push_back('-');
    const int absYear = year < 0 ? -year : year;
    std::array<char, 16> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), absYear);
    const auto digits = static_cast<std::size_t>(res.ptr - buf.data());
    // Padding to four digits keeps day texts in date order when compared as text, as SQL filters
    // do: year 987 becomes "0987".
    if (digits < 4) out.append(4 - digits, '0');
    out.append(buf.data(), digits);
    out.push_back('-');
    appendTwoDigits(out, static_cast<unsigned>(ymd.month()));
    out.push_back('-');
    appendTwoDigits(out, static_cast<unsigned>(ymd.day()));
    return out;
}

std::string format(Clock::TimePoint t) {
    return format(std::chrono::floor<std::chrono::days>(t));
}

double roundTo(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

std::int64_t clampLimit(std::int64_t value, std::int64_t low, std::int64_t high) {
    // -5 with bounds 0 and 100 gives 0, and 150 gives 100. The low bound is tested first, so it
    // wins for a value below both should the bounds ever be crossed.
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

std::string encode(const json& value) {
    std::string out;
    appendValue(out, value, 0);
    return out;
}

}  // namespace QueryHelpers

namespace EventClassifier {

Kind classify(std::string_view eventType) {
    std::string lower(eventType);
    for (char& c : lower) {
        // Only ASCII letters change, whatever the locale; other bytes stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    struct Rule {
        std::string_view needle;
        Kind kind;
    };
    // Order matters because needles overlap: "resubscribe" contains "subscribe", so it must come
    // first or a returning subscriber would count as New. Likewise "Cancelled renewal" is a
    // Cancel, not a Renew.
    static constexpr std::array<Rule, 8> kRules{{
        {"cancel", Kind::Cancel},
        {"refund", Kind::Cancel},
        {"reactivat", Kind::Reactivate},
        {"resubscribe", Kind::Reactivate},
        {"renew", Kind::Renew},
        {"subscribe", Kind::New},
        {"start", Kind::New},
        {"initial buy", Kind::New},
    }};
    for (const auto& rule : kRules) {
        if (lower.find(rule.needle) != std::string::npos) return rule.kind;
    }
    return Kind::Other;
}

}  // namespace EventClassifier

}  // namespace qelt
