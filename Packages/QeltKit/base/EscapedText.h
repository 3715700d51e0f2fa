#pragma once
// Outside words (a stored name, a command's output) inside a message of ours.

#include <string>
#include <string_view>

namespace qelt {

// A name from outside (a file's member, a tool, a method, an app id) for a
// message: JSON string escapes, everything outside printable ASCII
// included, so a NUL cannot cut the message short and no hidden or
// look-alike character passes for another name. A plain name reads as given.
[[nodiscard]] std::string escapedName(std::string_view name);
// escapedName between double quotes: a JSON string.
[[nodiscard]] std::string quotedName(std::string_view name);

// Control characters written as JSON escapes (\u0000 ...), everything else
// as it is: a NUL cannot cut the message short, and paths stay readable.
// With `keepLineEnds`, line feeds and tabs stay, for text of several lines.
[[nodiscard]] std::string escapedControls(std::string_view text, bool keepLineEnds = false);

}  // namespace qelt
