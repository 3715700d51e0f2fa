#include "base/Utf8.h"

namespace qelt::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Lead {
    std::size_t length = 0;  // 0: the byte cannot lead a sequence
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // range of the second byte
};

// What a lead byte asks of its sequence. The second byte's range is what rules
// out overlong forms, surrogates and values past U+10FFFF.
Lead leadOf(unsigned char c) noexcept {
    if (c < 0x80) return {1};
    if (c >= 0xC2 && c <= 0xDF) return {2};
    if (c >= 0xE0 && c <= 0xEF) {
        return {3, static_cast<unsigned char>(c == 0xE0 ? 0xA0 : 0x80), static_cast<unsigned char>(c == 0xED ? 0x9F : 0xBF)};
    }
    if (c >= 0xF0 && c <= 0xF4) {
        return {4, static_cast<unsigned char>(c == 0xF0 ? 0x90 : 0x80), static_cast<unsigned char>(c == 0xF4 ? 0x8F : 0xBF)};
    }
    return {};
}

// How many bytes from text[i] match the start of the sequence its lead asks
// for (the lead included); 0 for a byte that cannot lead.
std::size_t matchingPrefix(std::string_view text, std::size_t i, const Lead& lead) noexcept {
    if (lead.length == 0) return 0;
    std::size_t k = 1;
    for (; k < lead.length && i + k < text.size(); ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        const bool fits = k == 1 ? (b >= lead.low && b <= lead.high) : (b >= 0x80 && b <= 0xBF);
        if (!fits) break;
    }
    return k;
}

}  // namespace

std::size_t sequenceLength(std::string_view text, std::size_t i) noexcept {
    const Lead lead = leadOf(static_cast<unsigned char>(text[i]));
    return lead.length != 0 && matchingPrefix(text, i, lead) == lead.length ? lead.length : 0;
}

std::optional<Character> characterAt(std::string_view text, std::size_t i) noexcept {
    const std::size_t length = sequenceLength(text, i);
    if (length == 0) return std::nullopt;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (length == 1) return Character{byte(0), 1};
    // The lead keeps 7 - length bits of the value, each further byte 6.
    char32_t codePoint = byte(0) & (0xFFu >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) codePoint = (codePoint << 6) | (byte(k) & 0x3Fu);
    return Character{codePoint, length};
}

std::size_t invalidRunLength(std::string_view text, std::size_t i) noexcept {
    const Lead lead = leadOf(static_cast<unsigned char>(text[i]));
    const std::size_t matched = matchingPrefix(text, i, lead);
    return matched == 0 ? 1 : matched;
}

bool isValid(std::string_view bytes) noexcept {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequenceLength(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool isValidPrefix(std::string_view bytes) noexcept {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequenceLength(bytes, i);
        if (n == 0) {
            // Cut short: a lead whose run of fitting bytes reaches the end.
            const Lead lead = leadOf(static_cast<unsigned char>(bytes[i]));
            return lead.length != 0 && i + matchingPrefix(bytes, i, lead) == bytes.size();
        }
        i += n;
    }
    return true;
}

std::size_t lengthOfWholeCharacters(std::string_view bytes) noexcept {
    // A cut sequence has at most three bytes: look back that far for its lead.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const std::size_t i = bytes.size() - back;
        const Lead lead = leadOf(static_cast<unsigned char>(bytes[i]));
        if (lead.length == 0) continue;  // a continuation byte (or a byte that leads nothing)
        const bool cutShort = lead.length > back && matchingPrefix(bytes, i, lead) == back;
        return cutShort ? i : bytes.size();
    }
    return bytes.size();
}

std::string sanitized(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequenceLength(text, i);
        if (n != 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            i += invalidRunLength(text, i);
        }
    }
    return out;
}

}  // namespace qelt::utf8
