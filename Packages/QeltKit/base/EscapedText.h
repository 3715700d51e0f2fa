#pragma once
// Outside words (a stored name, a command's output) inside a message of ours.
//
// They read as written, in any script, so the user finds them in their file;
// only what would not show, or would change what the message shows, is
// written as a JSON escape (\u0000, \u200b, \ud83d\ude00 above U+FFFF):
// control characters (C0, DEL, C1), characters that show nothing or reorder
// the text after them (see the table in EscapedText.cpp), and joiners and
// variation selectors where nothing before them is shaped by them. A keycap
// (1️⃣) and a subdivision's flag (England's, in tag characters) read as
// written.

#include <string>
#include <string_view>

namespace qelt {

// A name from outside (a file's member, a tool, a method, an app id) for a
// message, as a JSON string's contents: quotes and backslashes escaped, the
// characters above escaped, and each run of bytes that is not UTF-8 as
// \ufffd. A NUL cannot cut the message short and no hidden character makes
// one name look like another; "日本語サーバー" reads as it is.
[[nodiscard]] std::string escapedName(std::string_view name);
// escapedName between double quotes: a JSON string.
[[nodiscard]] std::string quotedName(std::string_view name);

// The characters above escaped, everything else as it is (bytes that are not
// UTF-8 included: a path need not be text). With `keepLineEnds`, line feeds
// and tabs stay, for text of several lines.
[[nodiscard]] std::string escapedControls(std::string_view text, bool keepLineEnds = false);

}  // namespace qelt
