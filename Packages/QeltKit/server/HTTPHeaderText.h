#pragma once
// Reading HTTP header text the way both the request parser and a connection
// need it: ASCII case folding, blanks around values, comma-separated tokens.

#include <string>
#include <string_view>

namespace qelt::HTTPHeaderText {

// ASCII letters lower-cased; every other byte unchanged.
[[nodiscard]] std::string lowered(std::string_view s);

// Whether `c` may stand in a header name (an HTTP token character).
[[nodiscard]] bool isTokenChar(char c);

// Without the spaces and tabs at either end.
[[nodiscard]] std::string_view trimBlanks(std::string_view s);

// Whether a comma-separated header value holds `token` (lower-case), case
// ignored: hasToken("Keep-Alive, Upgrade", "keep-alive").
[[nodiscard]] bool hasToken(std::string_view list, std::string_view token);

}  // namespace qelt::HTTPHeaderText
