#pragma once
// Report days: the GMT day texts the warehouse stores, the date cells of
// Apple's reports, and the window of local days the daily-report jobs walk.
// Pure functions of their arguments and of the clock handed in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"

namespace qelt {

// "yyyy-MM-dd" of an instant, on the Gregorian calendar in GMT.
[[nodiscard]] std::string dayText(Clock::TimePoint instant);
// The current time as "yyyy-MM-ddTHH:mm:ssZ" (UTC).
[[nodiscard]] std::string isoTimestamp(Clock::TimePoint instant);
// A report's date cell as "yyyy-MM-dd": trimmed, then read as yyyy-MM-dd
// (a time may follow after "T" or a blank) or MM/dd/yyyy (four-digit year);
// none unless it names a real calendar day.
[[nodiscard]] std::optional<std::string> normalizedReportDate(std::optional<std::string_view> cell);
// Whether the text is exactly one real day as "yyyy-MM-dd".
[[nodiscard]] bool isDayText(std::string_view text);
// One local calendar day of a report window. The walk runs on local days (the
// machine's time zone, local midnights); `text` is dayText() of the local
// midnight, so east of GMT it names the date before the local date.
struct ReportDay {
    std::string text;
    Clock::TimePoint start;  // local midnight
    int index = 1;           // 1 for the oldest day walked
    int age = 0;             // whole days before the window's last day (0 = yesterday)
};
// The window of `windowDays` local days that ends yesterday, oldest first;
// empty when windowDays is below 1.
[[nodiscard]] std::vector<ReportDay> reportWindow(const Clock& clock, int windowDays);
// Local midnight of today moved by `dayOffset` whole calendar days.
[[nodiscard]] Clock::TimePoint localDayStart(const Clock& clock, int dayOffset = 0);

// Apple publishes a day's report some hours after the day ends: a missing
// report of one of the window's last two days (age 0 or 1) may still come,
// so the walk stops there and asks again next time instead of settling it.
[[nodiscard]] bool mayNotBePublishedYet(const ReportDay& day) noexcept;

}  // namespace qelt
