#pragma once
// What the row importers share: values checked before they are stored and
// matching an app's name in a report's title.

#include <cstdint>
#include <string_view>

#include "base/Errors.h"

namespace qelt {

// A count or amount of a report that overflows or is not a finite number: the
// report is refused as a whole rather than stored wrapped or infinite.
class ValueOutOfRangeError : public QeltError {
public:
    ValueOutOfRangeError() : QeltError("The report holds a value out of range.") {}
};
// a + b, throwing ValueOutOfRangeError instead of wrapping.
[[nodiscard]] std::int64_t checkedSum(std::int64_t a, std::int64_t b);
// The value itself, throwing ValueOutOfRangeError when it is not finite.
[[nodiscard]] double finiteValue(double value);

// Whether the text contains the needle, ignoring letter case (Unicode aware).
[[nodiscard]] bool containsIgnoringCase(std::string_view text, std::string_view needle);
// Whether a report row's title is the app's name: the whole title, trimmed,
// ignoring letter case. Never true for an empty name or title. ("Chess Clock"
// is not "Chess": a name inside another app's title claims nothing.)
[[nodiscard]] bool titleIsName(std::string_view title, std::string_view name);

}  // namespace qelt
