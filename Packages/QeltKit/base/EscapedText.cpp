#include "base/EscapedText.h"

#include "base/Utf8.h"

namespace qelt {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Characters that show nothing, or reorder and hide what follows them, so a
// name holding one looks like another name (or like nothing): Unicode's
// default-ignorable characters and the line and paragraph separators, less
// the shaping ones below.
constexpr Range kInvisible[] = {
    {0x00AD, 0x00AD},    // soft hyphen: shows only where a line breaks
    {0x034F, 0x034F},    // combining grapheme joiner
    {0x061C, 0x061C},    // Arabic letter mark: a direction mark
    {0x115F, 0x1160},    // Hangul fillers: blank
    {0x17B4, 0x17B5},    // Khmer inherent vowels: not drawn
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200B},    // zero-width space
    {0x200E, 0x200F},    // left-to-right and right-to-left marks
    {0x2028, 0x2029},    // line and paragraph separators: break the message's line
    {0x202A, 0x202E},    // direction embeddings and overrides: reorder what follows
    {0x2060, 0x206F},    // word joiner, invisible operators, direction isolates, old format controls
    {0x3164, 0x3164},    // Hangul filler: blank
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte order mark)
    {0xFFA0, 0xFFA0},    // halfwidth Hangul filler: blank
    {0xFFF0, 0xFFFB},    // unassigned ignorables, interlinear annotation controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical format controls
    {0xE0000, 0xE00FF},  // tags: spell hidden ASCII an agent would read (but see a flag's below)
    {0xE01F0, 0xE0FFF},  // unassigned ignorables
};

// Joiners and variation selectors: they shape the character before them
// (Persian and Indic letters, emoji sequences, an ideograph's variant), so
// there they stay and the text reads as written. Where nothing before them is
// shaped by them (at the start, after an escape, after a letter of an
// alphabet written letter by letter) they would only hide in the name: there
// they are escaped.
constexpr Range kJoiners[] = {
    {0x200C, 0x200D},  // zero-width non-joiner and joiner
};
constexpr Range kSelectors[] = {
    {0x180B, 0x180D},    // Mongolian free variation selectors
    {0x180F, 0x180F},
    {0xFE00, 0xFE0D},    // variation selectors
    {0xE0100, 0xE01EF},  // variation selectors supplement: ideograph variants
};
// A symbol's text or picture form: only what may be drawn as an emoji has both.
constexpr Range kPresentationSelectors[] = {
    {0xFE0E, 0xFE0F},
};

// Letters neither joined nor varied, like ASCII's: Latin, Greek, Cyrillic,
// Armenian, Georgian, Hebrew, Thai and Ethiopic. A joiner after an accented letter hides as well as
// one after a plain one.
constexpr Range kPlainLetters[] = {
    {0x00C0, 0x00D6},  {0x00D8, 0x00F6}, {0x00F8, 0x02AF},  // Latin-1 letters, Latin Extended-A and -B, IPA
    {0x0370, 0x058F},                                        // Greek, Cyrillic, Armenian
    {0x10A0, 0x10FF},  {0x1C80, 0x1CBF},                     // Georgian, Cyrillic and Georgian extensions
    {0x1D00, 0x1DBF},                                        // phonetic extensions
    {0x1E00, 0x1FFF},                                        // Latin Extended Additional, Greek Extended
    {0x2C60, 0x2C7F},  {0x2D00, 0x2D2F}, {0xA640, 0xA69F},  // Latin Extended-C, Georgian, Cyrillic Extended-B
    {0xA720, 0xA7FF},  {0xAB30, 0xAB6F},                     // Latin Extended-D and -E
    {0xFB00, 0xFB17},                                        // Latin and Armenian ligatures
    {0xFF21, 0xFF3A},  {0xFF41, 0xFF5A},                     // fullwidth Latin
    {0x10780, 0x107BF}, {0x1DF00, 0x1DFFF},                  // Latin Extended-F and -G
    {0x0590, 0x05FF},  {0xFB1D, 0xFB4F},                     // Hebrew and its presentation forms
    {0x0E00, 0x0E7F},                                        // Thai
    {0x1200, 0x139F},  {0x2D80, 0x2DDF}, {0xAB00, 0xAB2F},  // Ethiopic
    {0x1E7E0, 0x1E7FF},
};

// Mathematical letters and digits: nothing joins them, and only the script
// capitals have variants, chancery (U+FE00) and roundhand (U+FE01), no other.
constexpr Range kMathLetters[] = {
    {0x1D400, 0x1D7FF},
};
constexpr Range kScriptCapitals[] = {
    {0x1D49C, 0x1D4B5},
    // The ones encoded earlier among the letterlike symbols (B, E, F, H, I, L, M, R).
    {0x210B, 0x210B}, {0x2110, 0x2110}, {0x2112, 0x2112}, {0x211B, 0x211B},
    {0x212C, 0x212C}, {0x2130, 0x2131}, {0x2133, 0x2133},
};
constexpr char32_t kChancery = 0xFE00;
constexpr char32_t kRoundhand = 0xFE01;

// Ideographs, kana and Hangul: a selector picks an ideograph's variant,
// but nothing joins them, and none is drawn as an emoji.
constexpr Range kIdeographs[] = {
    {0x3040, 0x30FF},   // kana
    {0x3400, 0x4DBF},   // CJK extension A
    {0x4E00, 0x9FFF},   // CJK unified ideographs
    {0xAC00, 0xD7AF},   // Hangul syllables
    {0xF900, 0xFAFF},   // CJK compatibility ideographs
    {0x20000, 0x3FFFF}, // CJK extensions, compatibility supplement
};

// Combining marks of any script: shaped with the letter they sit on.
constexpr Range kCombiningMarks[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F},
};

template <std::size_t N>
bool isIn(const Range (&ranges)[N], char32_t c) {
    for (const Range& r : ranges) {
        if (c >= r.first && c <= r.last) return true;
    }
    return false;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void appendUnit(std::string& out, char32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// A JSON escape: above U+FFFF as its UTF-16 surrogate pair.
void appendEscape(std::string& out, char32_t c) {
    if (c <= 0xFFFF) {
        appendUnit(out, c);
        return;
    }
    c -= 0x10000;
    appendUnit(out, 0xD800 + (c >> 10));
    appendUnit(out, 0xDC00 + (c & 0x3FF));
}

// The letter of JSON's short escape for `c` (\n for a line feed), or NUL.
char shortEscape(char32_t c) {
    switch (c) {
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return '\0';
    }
}

struct Style {
    bool jsonString;    // quotes and backslashes escaped, \n and the like short, bytes not UTF-8 as \ufffd
    bool keepLineEnds;  // line feeds and tabs as they are
};

// What a joiner or a selector right after a character would shape.
// kStyled: a script capital's chancery or roundhand form only.
enum Shaped : unsigned { kNothing = 0, kJoined = 1, kVaried = 2, kPresented = 4, kStyled = 8 };

// What comes after `c`, a character shown as it is, may shape; `before` is
// what could be shaped before it.
unsigned shapedAfter(char32_t c, unsigned before) {
    if (isIn(kScriptCapitals, c)) return kStyled;
    if (c < 0x80 || isIn(kPlainLetters, c) || isIn(kMathLetters, c)) return kNothing;
    if (isIn(kJoiners, c)) return kNothing;  // a joiner joins the characters around it, never another joiner
    // What a selector varied may still be joined to the next if it could be
    // before (an emoji's picture); an ideograph's or a script capital's
    // variant is joined to nothing.
    if (isIn(kSelectors, c) || isIn(kPresentationSelectors, c)) return before & kJoined;
    if (isIn(kCombiningMarks, c)) return before;
    if (isIn(kIdeographs, c)) return kVaried;
    return kJoined | kVaried | kPresented;
}

// Whether `c`, a joiner or a selector, shapes nothing after what `shapes`.
bool shapesNothing(char32_t c, unsigned shapes) {
    if (isIn(kJoiners, c)) return (shapes & kJoined) == 0;
    if (isIn(kSelectors, c)) {
        return (shapes & kVaried) == 0 && ((shapes & kStyled) == 0 || (c != kChancery && c != kRoundhand));
    }
    if (isIn(kPresentationSelectors, c)) return (shapes & kPresented) == 0;
    return false;
}

constexpr char32_t kBlackFlag = 0x1F3F4;
constexpr char32_t kCancelTag = 0xE007F;
constexpr char32_t kEnclosingKeycap = 0x20E3;
constexpr char32_t kPictureSelector = 0xFE0F;

bool isKeycapBase(char32_t c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }

// The subdivision codes whose flags are emoji for general use (England,
// Scotland, Wales). Any other tag run is escaped: flags with codes of that
// shape in a row would spell any text, hidden behind black flags.
bool isSubdivisionCode(std::string_view code) {
    return code == "gbeng" || code == "gbsct" || code == "gbwls";
}

// The length in bytes of an emoji that starts at text[i] and is drawn as one
// picture although it holds characters escaped anywhere else: a keycap (a
// digit, "#" or "*", U+FE0F, U+20E3) and a subdivision's flag (U+1F3F4, its
// code in tag characters, U+E007F: England, Scotland, Wales). 0 where none
// starts there.
std::size_t emojiSequenceLength(std::string_view text, std::size_t i) {
    std::size_t at = i;
    const auto next = [&]() -> char32_t {
        if (at >= text.size()) return 0;
        const auto character = utf8::characterAt(text, at);
        if (!character) return 0;
        at += character->length;
        return character->codePoint;
    };
    const char32_t base = next();
    if (isKeycapBase(base)) {
        return next() == kPictureSelector && next() == kEnclosingKeycap ? at - i : 0;
    }
    if (base != kBlackFlag) return 0;
    std::string code;
    for (char32_t c = next();; c = next()) {
        if (c == kCancelTag) return isSubdivisionCode(code) ? at - i : 0;
        if (c < 0xE0020 || c > 0xE007E || code.size() == 7) return 0;
        code += static_cast<char>(c - 0xE0000);
    }
}

std::string escaped(std::string_view text, Style style) {
    std::string out;
    out.reserve(text.size());
    unsigned shapes = kNothing;  // what the characters so far let a joiner or a selector shape
    for (std::size_t i = 0; i < text.size();) {
        const auto character = utf8::characterAt(text, i);
        if (!character) {
            const std::size_t run = style.jsonString ? utf8::invalidRunLength(text, i) : 1;
            if (style.jsonString) out += "\\ufffd";
            else out.append(text.substr(i, run));
            i += run;
            shapes = kNothing;
            continue;
        }
        const char32_t c = character->codePoint;
        // Nothing in it is escaped, and nothing after it is shaped by it.
        if (const std::size_t length = isKeycapBase(c) || c == kBlackFlag ? emojiSequenceLength(text, i) : 0;
            length > 0) {
            out.append(text.substr(i, length));
            i += length;
            shapes = kNothing;
            continue;
        }
        const std::string_view bytes = text.substr(i, character->length);
        i += character->length;
        const bool shown = !isControl(c) && !isIn(kInvisible, c) && !shapesNothing(c, shapes);
        shapes = shown ? shapedAfter(c, shapes) : kNothing;
        if (style.keepLineEnds && (c == '\n' || c == '\t')) {
            out += bytes;
        } else if (style.jsonString && (c == '"' || c == '\\')) {
            out += '\\';
            out += bytes;
        } else if (const char letter = style.jsonString ? shortEscape(c) : '\0'; letter != '\0') {
            out += '\\';
            out += letter;
        } else if (shown) {
            out += bytes;
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}

}  // namespace

std::string escapedName(std::string_view name) { return escaped(name, {.jsonString = true, .keepLineEnds = false}); }

std::string quotedName(std::string_view name) { return '"' + escapedName(name) + '"'; }

std::string escapedControls(std::string_view text, bool keepLineEnds) {
    return escaped(text, {.jsonString = false, .keepLineEnds = keepLineEnds});
}

}  // namespace qelt
