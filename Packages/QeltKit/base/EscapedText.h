#pragma once
// Outside words (a stored name, a command's output) inside a message of ours.

#include <string>
#include <string_view>

namespace qelt {

// Control characters written as JSON escapes (\u0000 ...), everything else
// as it is: a NUL cannot cut the message short, and paths stay readable.
// With `keepLineEnds`, line feeds and tabs stay, for text of several lines.
[[nodiscard]] std::string escapedControls(std::string_view text, bool keepLineEnds = false);

}  // namespace qelt
