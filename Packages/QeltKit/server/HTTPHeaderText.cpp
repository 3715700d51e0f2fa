/*
 * Stateless helpers for header text: hasToken folds its list with lowered, cuts it at commas and
 * compares each piece after trimBlanks.
 */
#include "server/HTTPHeaderText.h"

#include <algorithm>

namespace qelt::HTTPHeaderText {

std::string lowered(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The view leaves out the literal's terminator, so a NUL byte is refused.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool hasToken(std::string_view list, std::string_view token) {
    const std::string l = lowered(list);
    std::size_t start = 0;
    while (start <= l.size()) {
        // Without a further comma the piece runs to the end: "a,b" gives commas 1 and 3, then
        // start 4 exceeds size 3 and ends the loop.
        const auto comma = std::min(l.find(',', start), l.size());
        if (trimBlanks(std::string_view(l).substr(start, comma - start)) == token) return true;
        start = comma + 1;
    }
    return false;
}

}  // namespace qelt::HTTPHeaderText
