#pragma once
// The reviews source's stored cursor, written by the reviews job (with every
// page it stores, in the same transaction) and read by the review analysis.
// It says what of the customer-review listing (newest first) a run still owes
// besides the new reviews on top, which every run reads down to the first
// stored review:
//
//   "incremental"
//       Nothing owed: every review below the first stored one is stored.
//   "resume <older>"
//       The listing was never read to its end: after the new reviews on top,
//       read on from the address <older> to the end of the listing, writing
//       over stored reviews. (Also what earlier versions wrote.)
//   "resume <page> until <review id>"
//       A run ended while reading the new reviews on top: read from the
//       address <page> down to the review <review id> (the newest review
//       stored before that run began, not read again), writing over the
//       reviews met on the way; below it everything is stored.
//   "resume <page> until <review id> then <older>"
//       Both: first the pages down to the review, later <older> to the end.
//
// Addresses are complete URLs (no blanks); in the review id, blanks, control
// characters and "%" are written as "%XX". Any other value ("full" of
// earlier versions, none, an unreadable one) means the listing is read again
// from its newest review to its end.

#include <cstddef>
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
