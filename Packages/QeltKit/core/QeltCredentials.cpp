/*
 * Cleans pasted key details and answers two quick questions about them. The constructor sends each
 * text through trimWhitespaceAndNewlines, which works on raw UTF-8 bytes: spaceAt recognises a
 * blank from its first byte, and spaceBefore finds one from its end by trying spaceAt at earlier
 * positions. isComplete and validatePEM then merely search the stored or given text for marker
 * words, so neither parses the key.
 */
#include "core/QeltCredentials.h"

#include <cstdint>

namespace qelt {

namespace {

constexpr std::string_view kBeginWords = "BEGIN PRIVATE KEY";
constexpr std::string_view kEndWords = "END PRIVATE KEY";

// Length of the white-space or line-break character that starts at text[i]
// (UTF-8), or 0 when there is none.
std::size_t spaceAt(std::string_view text, std::size_t i) {
    // Plain char may be signed, so without the cast the comparisons with 0xC2 and above would
    // fail.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // Bytes past the end read as 0, which matches no continuation byte, so a cut-off sequence
    // counts as no blank.
    auto byte = [&](std::size_t k) -> unsigned {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;       // NEL, NBSP
    if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;          // U+1680
    if (c == 0xE2 && byte(1) == 0x80) {
        const unsigned b = byte(2);
        if ((b >= 0x80 && b <= 0x8A) || b == 0xA8 || b == 0xA9 || b == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the white-space character that ends just before text[end], or 0.
std::size_t spaceBefore(std::string_view text, std::size_t end) {
    // A match must reach exactly to end. For a trailing E2 80 A8, lengths 1 and 2 start on
    // continuation bytes and give 0; length 3 starts on E2 and gives 3.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (spaceAt(text, end - len) == len) return len;
    }
    return 0;
}

}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = spaceAt(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t n = spaceBefore(text, end);
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    return std::string(text.substr(begin, end - begin));
}

QeltCredentials::QeltCredentials(std::string_view keyID_, std::string_view issuerID_,
                                 std::string_view privateKeyPEM_, std::string_view vendorNumber_,
                                 std::optional<std::string_view> defaultBundleID_)
    : keyID(trimWhitespaceAndNewlines(keyID_)),
      issuerID(trimWhitespaceAndNewlines(issuerID_)),
      privateKeyPEM(trimWhitespaceAndNewlines(privateKeyPEM_)),
      vendorNumber(trimWhitespaceAndNewlines(vendorNumber_)) {
    // A given text of blanks alone becomes an empty value, while an absent one stays absent.
    if (defaultBundleID_) defaultBundleID = trimWhitespaceAndNewlines(*defaultBundleID_);
}

// The default bundle ID plays no part. A key headed "BEGIN EC PRIVATE KEY" does not hold the
// searched words and so counts as incomplete.
bool QeltCredentials::isComplete() const {
    return !keyID.empty() && !issuerID.empty() && !vendorNumber.empty() &&
           privateKeyPEM.find(kBeginWords) != std::string::npos;
}

bool QeltCredentials::validatePEM(std::string_view text) {
    return text.find(kBeginWords) != std::string_view::npos && text.find(kEndWords) != std::string_view::npos;
}

}  // namespace qelt
