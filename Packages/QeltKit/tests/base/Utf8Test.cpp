/*
 * Checks the UTF-8 functions from three sides. A table of hand-picked bytes fixes what is valid,
 * what is merely cut short and how broken bytes are replaced. Random strings are then compared
 * with a second decoder, which catches boundaries that the table misses. Last, all encodable code
 * points are written out and read back, and a mixed text is cut at each byte count.
 */
#include "base/Utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace qelt;

namespace {

// U+FFFD in UTF-8. It is a std::string so that the table can join copies and literals with +.
const std::string kFFFD = "\xEF\xBF\xBD";

// The two flags separate damage from an early end: "ab" E2 80 is not valid but could still become
// valid with more bytes, while "ab" C1 could not, since no character starts with C1.
struct Case {
    const char* what;
    std::string bytes;
    bool valid;
    bool validPrefix;       // valid apart from a last sequence the end cuts short
    std::string sanitized;  // each invalid run as one U+FFFD
};

}  // namespace

TEST(Utf8Test, ReadsEveryKindOfSequence) {
    // The number of replacements follows how far a sequence was good. E2 80 is a proper start, so
    // its two bytes become one U+FFFD; in E0 80 the second byte is already out of range after E0,
    // so each byte gets its own.
    const Case cases[] = {
        {"empty", "", true, true, ""},
        {"ASCII with a NUL", std::string("a\0b", 3), true, true, std::string("a\0b", 3)},
        {"two, three and four bytes", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80", true, true,
         "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"},
        {"highest value U+10FFFF", "\xF4\x8F\xBF\xBF", true, true, "\xF4\x8F\xBF\xBF"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, false, kFFFD + kFFFD + kFFFD + kFFFD},
        {"lead F5", "\xF5\x80", false, false, kFFFD + kFFFD},
        {"overlong two bytes", "\xC0\xAF", false, false, kFFFD + kFFFD},
        {"overlong three bytes", "\xE0\x80\xAF", false, false, kFFFD + kFFFD + kFFFD},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, false, kFFFD + kFFFD + kFFFD + kFFFD},
        {"surrogate", "\xED\xA0\x80", false, false, kFFFD + kFFFD + kFFFD},
        {"stray continuation", "a\x80" "b", false, false, "a" + kFFFD + "b"},
        {"FF byte", "\xFF", false, false, kFFFD},
        {"cut at the end", "ab\xE2\x80", false, true, "ab" + kFFFD},
        {"cut four-byte at the end", "\xF0\x9F\x98", false, true, kFFFD},
        {"cut in the middle", "\xE2\x80" "x", false, false, kFFFD + "x"},
        {"cut lead then a stray byte", "\xE2\x80\x80\x80", false, false, "\xE2\x80\x80" + kFFFD},
        {"invalid lead at the end", "ab\xC1", false, false, "ab" + kFFFD},
        {"bad second byte at the end", "\xE0\x80", false, false, kFFFD + kFFFD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8::isValid(c.bytes), c.valid);
        EXPECT_EQ(utf8::isValidPrefix(c.bytes), c.validPrefix);
        EXPECT_EQ(utf8::sanitized(c.bytes), c.sanitized);
        // Checked apart from the expected column, so that a mistaken row cannot hide output that
        // is itself broken.
        EXPECT_TRUE(utf8::isValid(utf8::sanitized(c.bytes)));
    }
}

// A decoder written from the code-point arithmetic, independent of the byte
// ranges the module uses: the two must agree on any bytes.
TEST(Utf8Test, AgreesWithADecoderOnRandomBytes) {
    const auto reference = [](const std::string& s) {
        std::size_t i = 0;
        while (i < s.size()) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x80) {
                ++i;
                continue;
            }
            std::size_t n = 0;
            std::uint32_t cp = 0;
            // The masks look at the length bits alone, so C0, C1 and F5 to F7 get through here and
            // are turned down later by value. A stray continuation byte or F8 and above matches
            // none of them and fails at once.
            if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
            else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
            else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
            else return false;
            // The last byte needed is at i + n, so it must lie inside the string; a sequence cut
            // short counts as invalid.
            if (i + n >= s.size()) return false;
            for (std::size_t k = 1; k <= n; ++k) {
                const auto b = static_cast<unsigned char>(s[i + k]);
                if ((b & 0xC0) != 0x80) return false;
                // Each continuation byte adds six bits. ED A0 80 gives 0xD, then 0x360, then
                // 0xD800, which the surrogate check below refuses.
                cp = (cp << 6) | (b & 0x3F);
            }
            // A value that would fit in fewer bytes is overlong: C0 AF decodes to 0x2F, below the
            // 0x80 that two bytes start from.
            if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            i += n + 1;
        }
        return true;
    };
    // A fixed seed gives the same strings on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Bytes drawn mostly from the interesting range, so valid texts occur.
    const std::string alphabet = "a\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC1\xC2\xDF\xE0\xED\xEF\xF0\xF4\xF5\xFF";
    for (int run = 0; run < 200000; ++run) {
        // Lengths run from 0 to 5, which leaves room for a four-byte character with one more byte
        // beside it.
        std::string s(rng() % 6, '\0');
        for (char& c : s) c = alphabet[rng() % alphabet.size()];
        // ASSERT ends the test at the first mismatch instead of reporting up to 200000 of them,
        // and the bytes are printed in escaped form because many are not readable text.
        ASSERT_EQ(utf8::isValid(s), reference(s)) << testing::PrintToString(s);
    }
}

// Every code point, written by the encoding's arithmetic, reads back as itself
// with its length; a text cut at any byte count is cut back to its last whole
// character, and only a sequence the end cuts short is dropped.
TEST(Utf8Test, ReadsCodePointsAndCutsAtACharacter) {
    // Spreads the bits over one to four bytes by size. U+20AC takes the third branch and becomes
    // E2 82 AC.
    const auto encode = [](char32_t cp) {
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return s;
    };
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates have no UTF-8 form, so reading them back would rightly fail.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        // The leading "x" puts the character at index 1, which shows that characterAt honours its
        // position; the length must then be everything but that one byte.
        const std::string bytes = "x" + encode(cp);
        const auto read = utf8::characterAt(bytes, 1);
        ASSERT_TRUE(read.has_value()) << static_cast<std::uint32_t>(cp);
        ASSERT_EQ(read->codePoint, cp);
        ASSERT_EQ(read->length, bytes.size() - 1);
    }
    // Neither a sequence cut short nor a lone continuation byte yields a character.
    EXPECT_EQ(utf8::characterAt("\xE2\x80", 0), std::nullopt);
    EXPECT_EQ(utf8::characterAt("a\x80", 1), std::nullopt);

    const std::string text = "a\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80" "b";
    // Byte offsets where the characters of lengths 1, 2, 3, 4 and 1 begin, followed by the full
    // length, 11.
    const std::size_t starts[] = {0, 1, 3, 6, 10, 11};
    for (std::size_t count = 0; count <= text.size(); ++count) {
        std::size_t whole = 0;
        // The offsets ascend, so the last one that fits is the largest. A cut at 5 falls inside
        // the character that starts at 3, and 3 bytes remain.
        for (const std::size_t start : starts)
            if (start <= count) whole = start;
        EXPECT_EQ(utf8::lengthOfWholeCharacters(text.substr(0, count)), whole) << count;
    }
    // Bytes that no cut explains stay: they are no character cut short.
    const std::pair<std::string, std::size_t> others[] = {
        {"ab\x80", 3}, {"ab\xFF", 3}, {"\xE2\x41", 2}, {"\xE0\x80", 2}, {"\xC3\xA9\x80", 3}};
    // In E2 41 the next byte already shows that the sequence is broken, and E0 80 can't be
    // continued into a character, so all their bytes are counted.
    for (const auto& [bytes, length] : others)
        EXPECT_EQ(utf8::lengthOfWholeCharacters(bytes), length) << testing::PrintToString(bytes);
}
