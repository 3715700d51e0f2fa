#pragma once
// Territories as people write them. App Store Connect stores them in two
// forms: the sales and analytics reports use ISO 3166 two-letter codes
// ("US"), reviews the three-letter ones ("USA"); agents and users write
// either, in any case. A filter compares a table's column with both forms of
// the code asked for, so each table meets the form it stores.
//
// Pure and thread-safe (the code table is built once, from ICU's list).

#include <string>
#include <string_view>
#include <vector>

namespace qelt::Territory {

// The texts a written territory may be stored as: the text trimmed and in
// upper case, then, for an ISO 3166 code of two or three letters, its other
// form. "usa", "USA" and "us" give {"USA", "US"} and {"US", "USA"}; a text
// that is no ISO code ("WW", "Europe") gives itself alone. Never empty for a
// non-blank text.
[[nodiscard]] std::vector<std::string> storedForms(std::string_view written);

// The SQL condition that matches `column` against storedForms(): "column IN
// (?, ?)" with as many parameters as `forms` holds.
[[nodiscard]] std::string condition(std::string_view column, const std::vector<std::string>& forms);

// The note's sentence when a territory filter matched no row: says so and
// names the territories that have rows (none listed when there are none).
[[nodiscard]] std::string noMatchNote(std::string_view written, const std::vector<std::string>& withRows);

}  // namespace qelt::Territory
