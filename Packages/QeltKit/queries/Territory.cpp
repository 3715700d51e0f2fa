/*
 * Turns a territory as typed into the pieces of a query filter: the spellings to look for, the SQL
 * condition with one placeholder per spelling, and a sentence for when nothing matched. The
 * spellings come from a two-way code table built on first use and only read afterwards. The same
 * list of forms should supply both the condition and the values bound to it.
 */
#include "queries/Territory.h"

#include <map>

#include <unicode/uloc.h>

namespace qelt::Territory {
namespace {

std::string trimmedUpper(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// ISO 3166 two-letter code <-> three-letter code, both ways, from ICU's
// region data (the current codes only).
const std::map<std::string, std::string, std::less<>>& otherForms() {
    // A function-local static is initialised once even when several threads arrive together.
    static const auto table = [] {
        std::map<std::string, std::string, std::less<>> pairs;
        for (const char* const* code = uloc_getISOCountries(); code != nullptr && *code != nullptr; ++code) {
            const std::string two(*code);
            // ICU reads a bare code as a language, so the region needs a language part before it:
            // "und_US" gives "USA".
            const std::string locale = "und_" + two;
            const std::string three(uloc_getISO3Country(locale.c_str()));
            // ICU returns an empty string when it knows no three-letter code. The length check
            // also keeps the two kinds of key from colliding.
            if (two.size() != 2 || three.size() != 3) continue;
            pairs.emplace(two, three);
            pairs.emplace(three, two);
        }
        return pairs;
    }();
    return table;
}

}  // namespace

std::vector<std::string> storedForms(std::string_view written) {
    std::string code = trimmedUpper(written);
    std::vector<std::string> forms;
    if (code.empty()) return forms;
    const auto& table = otherForms();
    // Looked up before the code is moved into the result, since the move leaves it unusable as a
    // key.
    const auto other = table.find(code);
    forms.push_back(std::move(code));
    if (other != table.end()) forms.push_back(other->second);
    return forms;
}

// The column is copied into the SQL as given, while the forms only set the number of placeholders.
// An empty list, which blank text produces, gives "IN ()".
std::string condition(std::string_view column, const std::vector<std::string>& forms) {
    std::string sql(column);
    sql += " IN (";
    for (std::size_t i = 0; i < forms.size(); ++i) sql += i == 0 ? "?" : ", ?";
    return sql + ")";
}

std::string noMatchNote(std::string_view written, const std::vector<std::string>& withRows) {
    std::string note = "No rows for territory \"" + std::string(written) + "\" in this period";
    if (withRows.empty()) return note + ".";
    note += "; territories with rows: ";
    for (std::size_t i = 0; i < withRows.size(); ++i) {
        if (i > 0) note += ", ";
        note += withRows[i];
    }
    return note + ".";
}

}  // namespace qelt::Territory
