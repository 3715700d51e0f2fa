// Messages are filled from their texts without touching the values: a path
// is copied byte for byte even when it is no UTF-8 or holds a marker itself.
#include <gtest/gtest.h>

#include "AgentConfig/TextFill.h"

namespace korvani::agentconfig::test {
namespace {

TEST(TextFillTest, MarkersTakeTheValuesAsTheyAre) {
    struct Case {
        const char* fault;  // what a wrong fill would do
        QStringView text;
        std::initializer_list<std::string_view> values;
        std::string expected;
    };
    const Case cases[] = {
        {"values out of order", u"Could not read %1: %2.", {"/a", "gone"}, "Could not read /a: gone."},
        {"a value searched for markers", u"%1 then %2", {"%2", "b"}, "%2 then b"},
        {"a non-UTF-8 path mangled", u"Could not write %1: %2.", {"/tmp/\xff\xfe", "full"},
         "Could not write /tmp/\xff\xfe: full."},
        {"the arrow not UTF-8", u"Cursor \u2192 %1.", {"url"}, "Cursor \xE2\x86\x92 url."},
        {"a marker without a value dropped", u"%1 and %2", {"a"}, "a and %2"},
        {"a plain percent taken for a marker", u"100% of %1", {"x"}, "100% of x"},
        {"a value-less text changed", u"Added to Claude Code.", {}, "Added to Claude Code."},
    };
    for (const Case& c : cases) EXPECT_EQ(fill(c.text, c.values), c.expected) << c.fault;
}

// Names and words from outside go into messages escaped: a NUL would end the
// message where the error's text is read, and a hidden character would make
// one name look like another.
TEST(TextFillTest, OutsideWordsAreShownEscaped) {
    const std::pair<std::string, std::string> names[] = {
        {std::string("a\0b", 3), "a\\u0000b"},
        {"say \"hi\"\\", "say \\\"hi\\\"\\\\"},
        {"ab\xE2\x80\x8B", "ab\\u200b"},
        {"caf\xC3\xA9\x7f", "caf\xC3\xA9\\u007f"},
    };
    for (const auto& [name, shown] : names) EXPECT_EQ(escapedName(name), shown) << shown;

    const std::string nul("/opt/a\0b", 8);
    EXPECT_EQ(escapedControls(nul), "/opt/a\\u0000b");
    EXPECT_EQ(escapedControls("/home/caf\xC3\xA9/x\ty\n"), "/home/caf\xC3\xA9/x\\u0009y\\u000a");
    EXPECT_EQ(escapedControls("line one\n\tline two\r\x1b[2J", true), "line one\n\tline two\\u000d\\u001b[2J");
}

}  // namespace
}  // namespace korvani::agentconfig::test
