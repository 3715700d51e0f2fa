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
    {0xE0000, 0xE00FF},  // tags: spell hidden ASCII an agent would read
    {0xE01F0, 0xE0FFF},  // unassigned ignorables
};

// Joiners and variation selectors: they shape the character before them
// (Persian and Indic letters, emoji sequences, an ideograph's variant), so
// after a character outside ASCII that is shown they stay and the text reads
// as written. After ASCII, an escape or at the start they shape nothing and
// would only hide in the name: there they are escaped.
constexpr Range kShaping[] = {
    {0x180B, 0x180D},    // Mongolian free variation selectors
    {0x180F, 0x180F},
    {0x200C, 0x200D},    // zero-width non-joiner and joiner
    {0xFE00, 0xFE0F},    // variation selectors (U+FE0F: an emoji's picture)
    {0xE0100, 0xE01EF},  // variation selectors supplement: ideograph variants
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

std::string escaped(std::string_view text, Style style) {
    std::string out;
    out.reserve(text.size());
    bool afterShown = false;  // the last character is one outside ASCII, shown as it is
    for (std::size_t i = 0; i < text.size();) {
        const auto character = utf8::characterAt(text, i);
        if (!character) {
            const std::size_t run = style.jsonString ? utf8::invalidRunLength(text, i) : 1;
            if (style.jsonString) out += "\\ufffd";
            else out.append(text.substr(i, run));
            i += run;
            afterShown = false;
            continue;
        }
        const char32_t c = character->codePoint;
        const std::string_view bytes = text.substr(i, character->length);
        i += character->length;
        const bool shown = !isControl(c) && !isIn(kInvisible, c) && (afterShown || !isIn(kShaping, c));
        afterShown = shown && c >= 0x80;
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
