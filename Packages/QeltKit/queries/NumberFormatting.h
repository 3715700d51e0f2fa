#pragma once
// Numbers as the user reads them on the dashboard cards.
//
// Grouped integers follow the user's locale (the C++ locale named by the
// environment, the classic locale when that cannot be built); fixed-decimal
// texts always use a point, whatever the locale, because they are formats of
// our own and Qt sets the C locale from the environment in the app.
//
// Every function is pure and safe to call from any thread.

#include <cstdint>
#include <locale>
#include <string>

namespace qelt::NumberFormatting {

// The user's locale: std::locale("") when the environment names a usable one,
// else the classic "C" locale. Built afresh on each call.
[[nodiscard]] std::locale userLocale();

// The integer in decimal digits with the locale's grouping separators
// ("1,234" in en_US, "1.234" in de_DE, no separator in the classic locale).
// A negative value starts with '-'. Multi-byte separators (a narrow no-break
// space in fr_FR) are written as UTF-8.
[[nodiscard]] std::string formatInt(std::int64_t value, const std::locale& locale);

// `value` with exactly `decimals` digits after a point, rounded like
// printf's "%.Nf" (nearest, on the exact binary value), e.g. fixed(3.21, 1)
// is "3.2". Never locale-dependent. Non-finite values give "nan"/"inf".
[[nodiscard]] std::string fixed(double value, int decimals);

// Rounds to the nearest whole number, halves away from zero, as a 64-bit
// integer (saturating at the type's limits; NaN gives 0).
[[nodiscard]] std::int64_t roundToInt64(double value);

}  // namespace qelt::NumberFormatting
