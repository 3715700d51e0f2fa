#pragma once
// The one reading of UTF-8 every layer uses: which bytes form a well-formed
// sequence (no stray continuation bytes, overlong forms, surrogates or
// values past U+10FFFF), and how invalid bytes are replaced.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qelt::utf8 {

// Length of the well-formed sequence that starts at text[i] (1 to 4), or 0
// when none starts there. `i` must be inside the text.
[[nodiscard]] std::size_t sequenceLength(std::string_view text, std::size_t i) noexcept;

// One character of a text: its code point and how many bytes encode it.
struct Character {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

// The character whose well-formed sequence starts at text[i]; none where no
// well-formed sequence starts there. `i` must be inside the text.
[[nodiscard]] std::optional<Character> characterAt(std::string_view text, std::size_t i) noexcept;

// Where no well-formed sequence starts at text[i]: how many bytes one U+FFFD
// stands for, the longest start of a sequence there (at least 1), so a
// character cut short is one replacement, not several.
[[nodiscard]] std::size_t invalidRunLength(std::string_view text, std::size_t i) noexcept;

// Whether every byte belongs to a well-formed sequence.
[[nodiscard]] bool isValid(std::string_view bytes) noexcept;

// isValid, except that the last sequence may be cut short by the end of the
// bytes: a prefix taken at an arbitrary byte count is still text.
[[nodiscard]] bool isValidPrefix(std::string_view bytes) noexcept;

// The length of `bytes` without a last sequence that their end cuts short
// (see isValidPrefix): bytes taken at an arbitrary count, cut back to end
// on a whole character. Anything else at the end counts as it is.
[[nodiscard]] std::size_t lengthOfWholeCharacters(std::string_view bytes) noexcept;

// `text` with every invalid run (see invalidRunLength) replaced by U+FFFD.
[[nodiscard]] std::string sanitized(std::string_view text);

}  // namespace qelt::utf8
