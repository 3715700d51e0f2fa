#pragma once
// The reviews source's stored cursor, written by the reviews job (with every
// page it stores, in the same transaction) and read by the review analysis.
// It says what of the customer-review listing (newest first) a run still owes
// besides the new reviews on top, which every run reads down to the first
// stored review and on past the reviews of that review's creation second
// (dates are to the second, and the listing orders a second's reviews as it
// likes, so a new one may come right after a stored one):
//
//   "incremental"
//       Nothing owed: every review below the first stored one is stored
//       (but for new ones of that review's second, which the next run reads).
//   "resume <older>"
//       The listing was never read to its end: after the new reviews on top,
//       read on from the address <older> to the end of the listing, writing
//       over stored reviews.
//   "resume <page> until <review id>"
//       A run ended while reading the new reviews on top: read from the
//       address <page> down to the review <review id> (the newest review
//       stored before that run began, not read again) and on past the
//       reviews of its second, writing over the reviews met on the way;
//       below them everything is stored.
//   "resume <page> until <review id> then <older>"
//       Both: first the pages down to the review, later <older> to the end.
//
// An address is the last page already stored (or the page the stop was met
// on), not the one after it: read again, it overlaps what is stored, so a
// listing whose pages are positions and that moved up since (a review deleted
// above) by less than a page loses nothing. Earlier versions wrote the page
// after it in the same words; such a value reads the same way and resumes
// there, as it was written to.
//
// Addresses are complete URLs (no blanks); in the review id, blanks, control
// characters and "%" are written as "%XX". Any other value ("full" of
// earlier versions, none, an unreadable one) means the listing is read again
// from its newest review to its end.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::ReviewsCursor {

inline constexpr std::string_view historyComplete = "incremental";
inline constexpr std::string_view resumePrefix = "resume ";
inline constexpr std::string_view untilWord = "until";
inline constexpr std::string_view thenWord = "then";

// What a run owes besides the new reviews on top of the listing.
struct Owed {
    std::optional<std::string> catchUp;  // read from here down to `boundary`
    std::string boundary;                // a review id; used only with catchUp
    std::optional<std::string> older;    // read from here to the end of the listing
    bool operator==(const Owed&) const = default;
};

namespace detail {

inline std::string encodeId(std::string_view id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '%') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

inline std::optional<std::string> decodeId(std::string_view text) {
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace detail

// The second a review's creation date names, as App Store Connect writes
// it ("2026-02-10T10:07:00-08:00", "...Z", with or without a fraction), in
// seconds since 1970 UTC; none when the text is not such a date.
inline std::optional<std::int64_t> createdSecond(std::string_view text) {
    const auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
        if (at + digits > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto separator = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !separator(4, '-') || !separator(7, '-') ||
        !(separator(10, 'T') || separator(10, 't')) || !separator(13, ':') || !separator(16, ':')) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{unsigned(*month)},
                                           std::chrono::day{unsigned(*day)}};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::size_t at = 19;
    if (separator(at, '.')) {
        ++at;
        const std::size_t digitsFrom = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == digitsFrom) return std::nullopt;
    }
    std::int64_t offset = 0;
    if (separator(at, 'Z') || separator(at, 'z')) {
        ++at;
    } else if (separator(at, '+') || separator(at, '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        const auto offsetHours = number(at + 1, 2);
        const bool colon = separator(at + 3, ':');
        const auto offsetMinutes = number(at + (colon ? 4 : 3), 2);
        if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
        offset = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
        at += colon ? 6 : 5;
    } else {
        return std::nullopt;  // a time without its offset names no one second
    }
    if (at != text.size()) return std::nullopt;
    const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
    return days * 86'400 + *hour * 3600 + *minute * 60 + *second - offset;
}

// The stored text of what is owed: "incremental" when nothing is.
inline std::string format(const Owed& owed) {
    std::string text;
    if (owed.catchUp) {
        text = std::string(resumePrefix) + *owed.catchUp + " " + std::string(untilWord) + " " +
               detail::encodeId(owed.boundary);
        if (owed.older) text += " " + std::string(thenWord) + " " + *owed.older;
    } else if (owed.older) {
        text = std::string(resumePrefix) + *owed.older;
    } else {
        text = std::string(historyComplete);
    }
    return text;
}

// What a stored cursor owes; none when the listing must be read again from
// the top (no cursor, "full", an unreadable value).
inline std::optional<Owed> parse(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    if (*stored == historyComplete) return Owed{};
    if (stored->rfind(resumePrefix, 0) != 0) return std::nullopt;
    std::vector<std::string_view> words;
    std::string_view rest = std::string_view(*stored).substr(resumePrefix.size());
    while (true) {
        const std::size_t blank = rest.find(' ');
        words.push_back(rest.substr(0, blank));
        if (words.back().empty()) return std::nullopt;
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    if (words.size() == 1) return Owed{std::nullopt, {}, std::string(words[0])};
    if ((words.size() != 3 && words.size() != 5) || words[1] != untilWord) return std::nullopt;
    std::optional<std::string> boundary = detail::decodeId(words[2]);
    if (!boundary) return std::nullopt;
    Owed owed{std::string(words[0]), std::move(*boundary), std::nullopt};
    if (words.size() == 5) {
        if (words[3] != thenWord) return std::nullopt;
        owed.older = std::string(words[4]);
    }
    return owed;
}

}  // namespace qelt::ReviewsCursor
