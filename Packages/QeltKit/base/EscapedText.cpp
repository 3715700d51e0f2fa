#include "base/EscapedText.h"

#include <nlohmann/json.hpp>

namespace qelt {

std::string quotedName(std::string_view name) {
    return nlohmann::json(std::string(name)).dump(-1, ' ', /*ensure_ascii=*/true,
                                                  nlohmann::json::error_handler_t::replace);
}

std::string escapedName(std::string_view name) {
    const std::string quoted = quotedName(name);
    return quoted.substr(1, quoted.size() - 2);
}

std::string escapedControls(std::string_view text, bool keepLineEnds) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte == 0x7f) && !(keepLineEnds && (c == '\n' || c == '\t'))) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace qelt
