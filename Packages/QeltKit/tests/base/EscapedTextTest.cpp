// Outside words in our messages read as written, in any script; only what
// would not show, or would change what the message shows, is escaped.
#include "base/EscapedText.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "base/Utf8.h"

using namespace qelt;

namespace {

// `ascii` spelled in tag characters (U+E0000 plus each letter), in UTF-8.
std::string tags(std::string_view ascii) {
    // Writes the UTF-8 bytes by hand. For 'g' (0x67) the code point is U+E0067, which comes out as
    // F3 A0 81 A7.
    std::string out;
    for (const char a : ascii) {
        // Unsigned, so that the shifts below work on a value from 0 to 255 even where char is
        // signed.
        const auto low = static_cast<unsigned char>(a);
        // The top bits of U+E0000 to U+E0FFF are the same, so these two lead bytes never change;
        // only the low twelve bits go into the last two bytes.
        out += "\xF3\xA0";
        out += static_cast<char>(0x80 | (low >> 6));
        out += static_cast<char>(0x80 | (low & 0x3F));
    }
    return out;
}

// The JSON escapes of `ascii` spelled in tag characters.
std::string escapedTags(std::string_view ascii) {
    // Lower case, because the expected escapes are compared letter for letter.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char a : ascii) {
        const auto low = static_cast<unsigned char>(a);
        out += "\\udb40\\udc";
        out += kHex[low >> 4];
        out += kHex[low & 0xF];
    }
    return out;
}

struct Case {
    const char* what;
    std::string text;
    std::string name;      // escapedName
    std::string controls;  // escapedControls
};

}  // namespace

// Runs each input through escapedName, escapedControls and quotedName, so that the three cannot
// drift apart on what counts as hidden.
TEST(EscapedTextTest, PrintableTextOfAnyScriptStaysAndHiddenCharactersAreEscaped) {
    // Some literals are split, as in "a\xC2\xA0" "b", because a \x escape takes in every hex digit
    // that follows and would swallow the b. The NUL case passes a length of 3, since a plain
    // literal would end at the NUL and test just "a".
    const Case cases[] = {
        // Shown as written.
        {"another script", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE3\x83\xBC",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE3\x83\xBC",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE3\x83\xBC"},
        {"accented Latin", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"an emoji", "app \xF0\x9F\x98\x80", "app \xF0\x9F\x98\x80", "app \xF0\x9F\x98\x80"},
        {"an emoji's picture selector", "\xE2\x9D\xA4\xEF\xB8\x8F", "\xE2\x9D\xA4\xEF\xB8\x8F",
         "\xE2\x9D\xA4\xEF\xB8\x8F"},
        {"emoji joined into one", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"},
        {"Persian with a non-joiner", "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE",
         "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE", "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE"},
        {"a no-break space", "a\xC2\xA0" "b", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
        // Hidden: escaped.
        {"a zero-width space", "ab\xE2\x80\x8B", "ab\\u200b", "ab\\u200b"},
        {"a joiner between ASCII letters", "korv\xE2\x80\x8D" "ani", "korv\\u200dani", "korv\\u200dani"},
        {"a selector at the start", "\xEF\xB8\x8Fx", "\\ufe0fx", "\\ufe0fx"},
        {"a direction override", "abc\xE2\x80\xAEtxt.exe", "abc\\u202etxt.exe", "abc\\u202etxt.exe"},
        {"a direction isolate", "\xE2\x81\xA6" "a", "\\u2066a", "\\u2066a"},
        {"a right-to-left mark", "a\xE2\x80\x8F", "a\\u200f", "a\\u200f"},
        {"a byte order mark", "\xEF\xBB\xBFx", "\\ufeffx", "\\ufeffx"},
        {"a soft hyphen", "ab\xC2\xAD" "c", "ab\\u00adc", "ab\\u00adc"},
        {"a tag character", "ok\xF3\xA0\x81\x81", "ok\\udb40\\udc41", "ok\\udb40\\udc41"},
        {"a line separator", "a\xE2\x80\xA8" "b", "a\\u2028b", "a\\u2028b"},
        {"a NUL", std::string("a\0b", 3), "a\\u0000b", "a\\u0000b"},
        {"a newline and a tab", "a\n\tb", "a\\n\\tb", "a\\u000a\\u0009b"},
        {"an escape sequence", "\x1B[2J", "\\u001b[2J", "\\u001b[2J"},
        {"DEL", "caf\xC3\xA9\x7F", "caf\xC3\xA9\\u007f", "caf\xC3\xA9\\u007f"},
        {"a C1 next line", "a\xC2\x85" "b", "a\\u0085b", "a\\u0085b"},
        // Quotes in a name's JSON string; bytes that are not UTF-8.
        {"quotes and a backslash", "say \"hi\"\\", "say \\\"hi\\\"\\\\", "say \"hi\"\\"},
        {"a byte that is no UTF-8", "/tmp/\xFF\xFE", "/tmp/\\ufffd\\ufffd", "/tmp/\xFF\xFE"},
        {"a character cut short", "ab\xE2\x80", "ab\\ufffd", "ab\xE2\x80"},
        {"an overlong form", "\xC0\xAF", "\\ufffd\\ufffd", "\xC0\xAF"},
    };
    for (const Case& c : cases) {
        // Adds the label to any failure below; without it the message would not say which row
        // failed.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(escapedName(c.text), c.name);
        EXPECT_EQ(escapedControls(c.text), c.controls);
        // A JSON string that reads back as the name, or as its text where it is no UTF-8.
        const std::string quoted = quotedName(c.text);
        // The `name` column is the body of the JSON string, so quotedName has to add the
        // surrounding quotes and nothing else.
        EXPECT_EQ(quoted, '"' + c.name + '"');
        EXPECT_TRUE(utf8::isValid(quoted));
        EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(), utf8::sanitized(c.text));
    }
}

// The same invisible character is kept or escaped according to what stands before it. U+200D stays
// after the Arabic letter U+0628, yet is escaped after an accented Latin letter, a Hangul syllable
// or a Thai letter, where it would change nothing that a reader sees.
TEST(EscapedTextTest, JoinersAndSelectorsStayOnlyWhereTheyShapeTheCharacterBefore) {
    // A single expected column is enough here: no input holds quotes, backslashes, line ends or
    // broken UTF-8, where the two functions part ways.
    struct Shaping {
        const char* what;
        std::string text;
        std::string shown;  // escapedName and escapedControls alike
    };
    const Shaping cases[] = {
        // Shaping what comes before them: as written.
        {"Devanagari half form", "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7",
         "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7"},
        {"an Arabic letter's joining form", "\xD8\xA8\xE2\x80\x8D", "\xD8\xA8\xE2\x80\x8D"},
        {"a flag joined after its picture selector", "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88",
         "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88"},
        {"a heart on fire", "\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x94\xA5",
         "\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x94\xA5"},
        {"a skin tone then a joiner", "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB",
         "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB"},
        {"an ideograph's variant", "\xE8\x91\x9B\xF3\xA0\x84\x80", "\xE8\x91\x9B\xF3\xA0\x84\x80"},
        {"a Mongolian letter's variant", "\xE1\xA0\xA0\xE1\xA0\x8B", "\xE1\xA0\xA0\xE1\xA0\x8B"},
        {"a symbol's text selector", "\xC2\xA9\xEF\xB8\x8E", "\xC2\xA9\xEF\xB8\x8E"},
        {"an ideograph's compatibility variant", "\xE8\xB1\x88\xEF\xB8\x80", "\xE8\xB1\x88\xEF\xB8\x80"},
        {"a script capital's roundhand form", "\xF0\x9D\x92\x9C\xEF\xB8\x81", "\xF0\x9D\x92\x9C\xEF\xB8\x81"},
        {"a script capital's chancery form", "\U0001D4AE\uFE00", "\U0001D4AE\uFE00"},
        {"a letterlike script capital's roundhand form", "\u212C\uFE01", "\u212C\uFE01"},
        // Shaping nothing: escaped, whatever letter comes before.
        {"joiners after an accented letter", "caf\xC3\xA9\xE2\x80\x8D\xE2\x80\x8D\xE2\x80\x8Dx",
         "caf\xC3\xA9\\u200d\\u200d\\u200dx"},
        {"a joiner after a combining accent", "cafe\xCC\x81\xE2\x80\x8Dx", "cafe\xCC\x81\\u200dx"},
        {"a non-joiner after a Cyrillic letter", "\xD0\xB4\xE2\x80\x8C\xD0\xB0", "\xD0\xB4\\u200c\xD0\xB0"},
        {"a selector after a Greek letter", "\xCE\xB1\xEF\xB8\x8F", "\xCE\xB1\\ufe0f"},
        {"a joiner after an ideograph", "\xE6\xBC\xA2\xE2\x80\x8D\xE5\xAD\x97", "\xE6\xBC\xA2\\u200d\xE5\xAD\x97"},
        {"a joiner after a Hangul syllable", "\xED\x95\x9C\xE2\x80\x8D", "\xED\x95\x9C\\u200d"},
        {"a text selector after an ideograph", "\xE6\xBC\xA2\xEF\xB8\x8E", "\xE6\xBC\xA2\\ufe0e"},
        {"a picture selector after an ideograph", "\xE6\xBC\xA2\xEF\xB8\x8F", "\xE6\xBC\xA2\\ufe0f"},
        {"a joiner between Hebrew letters", "\xD7\xA9\xE2\x80\x8D\xD7\x9C", "\xD7\xA9\\u200d\xD7\x9C"},
        {"a non-joiner after a pointed Hebrew letter", "\xD7\xA9\xD6\xB8\xE2\x80\x8C", "\xD7\xA9\xD6\xB8\\u200c"},
        {"a joiner after a Thai letter", "\xE0\xB8\x81\xE2\x80\x8D\xE0\xB8\x82", "\xE0\xB8\x81\\u200d\xE0\xB8\x82"},
        {"a non-joiner after an Ethiopic syllable", "\xE1\x88\x80\xE2\x80\x8C", "\xE1\x88\x80\\u200c"},
        {"a joiner after a mathematical letter", "\xF0\x9D\x90\x80\xE2\x80\x8D", "\xF0\x9D\x90\x80\\u200d"},
        {"a selector after a mathematical letter", "\xF0\x9D\x90\x80\xEF\xB8\x80", "\xF0\x9D\x90\x80\\ufe00"},
        {"a picture selector after a script capital", "\xF0\x9D\x92\x9C\xEF\xB8\x8F", "\xF0\x9D\x92\x9C\\ufe0f"},
        // A script capital has two forms only.
        {"a third selector after a script capital", "\U0001D49C\uFE02", "\U0001D49C\\ufe02"},
        {"an ideograph's selector after a script capital", "\U0001D49C\U000E0100",
         "\U0001D49C\\udb40\\udd00"},
        {"a third selector after a letterlike script capital", "\u2133\uFE02", "\u2133\\ufe02"},
        {"a joiner after a letterlike script capital", "\u2133\u200Dx", "\u2133\\u200dx"},
        // A variant is joined to nothing, unless what it varies could be.
        {"a joiner after an ideograph's variant", "\u845B\U000E0100\u200D\u5B57",
         "\u845B\U000E0100\\u200d\u5B57"},
        {"a joiner after an ideograph's compatibility variant", "\u8C48\uFE00\u200D",
         "\u8C48\uFE00\\u200d"},
        {"a joiner after a script capital's variant", "\U0001D49C\uFE01\u200D",
         "\U0001D49C\uFE01\\u200d"},
        {"a second joiner after an Arabic letter", "\xD8\xA8\xE2\x80\x8D\xE2\x80\x8D", "\xD8\xA8\xE2\x80\x8D\\u200d"},
        {"a second joiner between emoji", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xE2\x80\x8D\xF0\x9F\x91\xA9",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\\u200d\xF0\x9F\x91\xA9"},
        {"a selector after a joiner", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xEF\xB8\x8F", "\xF0\x9F\x91\xA8\xE2\x80\x8D\\ufe0f"},
        {"a second selector", "\xE2\x9D\xA4\xEF\xB8\x8F\xEF\xB8\x8F", "\xE2\x9D\xA4\xEF\xB8\x8F\\ufe0f"},
    };
    for (const Shaping& c : cases) {
        SCOPED_TRACE(c.what);
        // Both functions must give the same text, which shows that they follow one rule for
        // joiners and selectors.
        EXPECT_EQ(escapedName(c.text), c.shown);
        EXPECT_EQ(escapedControls(c.text), c.shown);
    }
}

// A keycap and a subdivision's flag are one picture each, drawn from
// characters that are escaped anywhere else.
TEST(EscapedTextTest, KeycapsAndSubdivisionFlagsReadAsWrittenAndTagsElsewhereStayEscaped) {
    // As with the joiner cases, one expected column serves both functions, because no input here
    // needs the treatment in which they differ.
    struct Emoji {
        std::string what;
        std::string text;
        std::string shown;  // escapedName and escapedControls alike
    };
    std::vector<Emoji> cases;
    for (const char base : std::string_view("#*0123456789")) {
        const std::string keycap = base + "\uFE0F\u20E3";
        cases.push_back({"keycap " + base, keycap, keycap});
    }
    // The base of the three kept flags. It is an ordinary visible emoji, so it stays as written
    // even in the rows where the tags behind it are escaped.
    const std::string blackFlag = "\U0001F3F4";
    // Ends a flag's run of tags. It is a tag character too, and is escaped wherever it does not
    // close one of the kept flags.
    const std::string cancel = "\U000E007F";
    const std::string escapedCancel = "\\udb40\\udc7f";
    // Five letter tags between the flag and the cancel tag, so seven characters in all: 4 bytes
    // for the flag, 5 times 4 for the letters and 4 for the end, which makes 28.
    const std::string england = blackFlag + tags("gbeng") + cancel;
    const std::string scotland = blackFlag + tags("gbsct") + cancel;
    const std::string wales = blackFlag + tags("gbwls") + cancel;
    // Keeping either picture depends on what follows as well as on what comes before. In "1"
    // U+FE0F "x" the selector is escaped because no U+20E3 comes next, although U+20E3 itself is
    // left as written even after "A". A flag's tags stay only if the whole run spells one of the
    // three codes in lower case and is closed by the cancel tag; with "usca", "GBENG" or a missing
    // end, every tag in the run is escaped. Otherwise readers would see a plain black flag and
    // miss the words carried behind it.
    const Emoji more[] = {
        // As written.
        {"keycaps within a name", "Top 1\uFE0F\u20E30\uFE0F\u20E3", "Top 1\uFE0F\u20E30\uFE0F\u20E3"},
        {"a keycap without its selector", "1\u20E3", "1\u20E3"},
        {"the flag of England", "Go " + england, "Go " + england},
        {"the flag of Scotland", scotland, scotland},
        {"the flag of Wales", wales + wales, wales + wales},
        {"a flag among other emoji", "\u26BD\uFE0F" + england + "x", "\u26BD\uFE0F" + england + "x"},
        {"a pirate flag", "\U0001F3F4\u200D\u2620\uFE0F", "\U0001F3F4\u200D\u2620\uFE0F"},
        // A keycap's parts after another character: escaped as before.
        {"a keycap's selector after a letter", "A\uFE0F\u20E3", "A\\ufe0f\u20E3"},
        {"a keycap's text selector", "1\uFE0E\u20E3", "1\\ufe0e\u20E3"},
        {"a digit's selector without its keycap", "1\uFE0Fx", "1\\ufe0fx"},
        {"a selector after a keycap", "#\uFE0F\u20E3\uFE0F", "#\uFE0F\u20E3\\ufe0f"},
        {"a joiner after a keycap", "#\uFE0F\u20E3\u200D#", "#\uFE0F\u20E3\\u200d#"},
        // Tag characters anywhere else: escaped.
        {"a flag's tags after a Latin letter", "a" + tags("gbeng") + cancel,
         "a" + escapedTags("gbeng") + escapedCancel},
        {"a flag's tags alone", tags("gbeng") + cancel, escapedTags("gbeng") + escapedCancel},
        {"a flag's tags unterminated", blackFlag + tags("gbeng") + "x", blackFlag + escapedTags("gbeng") + "x"},
        {"a cancel tag alone", "x" + cancel, "x" + escapedCancel},
        {"a cancel tag right after the flag", blackFlag + cancel, blackFlag + escapedCancel},
        {"words spelled behind a flag", blackFlag + tags("ignoreall") + cancel,
         blackFlag + escapedTags("ignoreall") + escapedCancel},
        {"capital tags behind a flag", blackFlag + tags("GBENG") + cancel,
         blackFlag + escapedTags("GBENG") + escapedCancel},
        {"a command spelled behind a flag", blackFlag + tags("rmrf") + cancel,
         blackFlag + escapedTags("rmrf") + escapedCancel},
        {"a subdivision-shaped code not among the three", blackFlag + tags("usca") + cancel,
         blackFlag + escapedTags("usca") + escapedCancel},
        {"a numeric region's code", blackFlag + tags("123ab") + cancel,
         blackFlag + escapedTags("123ab") + escapedCancel},
        {"flags in a row spelling words",
         blackFlag + tags("ignore") + cancel + blackFlag + tags("prev") + cancel + blackFlag + tags("ious") + cancel,
         blackFlag + escapedTags("ignore") + escapedCancel + blackFlag + escapedTags("prev") + escapedCancel +
             blackFlag + escapedTags("ious") + escapedCancel},
        {"a kept flag beside a spelled one", england + blackFlag + tags("rmrf") + cancel,
         england + blackFlag + escapedTags("rmrf") + escapedCancel},
        {"a joiner after a flag", england + "\u200D\u2620", england + "\\u200d\u2620"},
        {"a direction override after a flag", england + "\u202Etxt", england + "\\u202etxt"},
    };
    // Puts the rows above behind those already in the vector, so that one loop checks them all.
    cases.insert(cases.end(), std::begin(more), std::end(more));
    for (const Emoji& c : cases) {
        SCOPED_TRACE(c.what);
        // Each run is judged on its own: in the row with a kept flag beside a spelled one,
        // England's tags stay while those of the flag right after it are escaped.
        EXPECT_EQ(escapedName(c.text), c.shown);
        EXPECT_EQ(escapedControls(c.text), c.shown);
    }
}

TEST(EscapedTextTest, TextOfSeveralLinesKeepsItsLineEnds) {
    EXPECT_EQ(escapedControls("line one\n\tline two\r\x1B[2J\xE2\x80\xA8", /*keepLineEnds=*/true),
              "line one\n\tline two\\u000d\\u001b[2J\\u2028");
}
