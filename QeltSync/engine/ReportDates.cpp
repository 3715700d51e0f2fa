/*
 * Converts between instants, calendar days and their text. Report cells are trimmed, split into
 * digit groups and checked against the calendar, then written again as yyyy-MM-dd, so that
 * comparing the texts also compares the days. reportWindow builds a run of days that ends
 * yesterday, reading the clock once and stepping by local calendar days.
 */
#include "engine/ReportDates.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace qelt {

namespace {

std::string trimmed(std::string_view text) {
    // The cast to unsigned char matters: std::isspace is undefined for negative values, which
    // bytes outside ASCII can be where char is signed.
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && isSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// Accepts digits only, so a sign or an inner space gives no value. The length limit also bounds
// the number: with at most four digits, as used here, it cannot overflow.
std::optional<int> parseDigits(std::string_view text, std::size_t minDigits, std::size_t maxDigits) {
    if (text.size() < minDigits || text.size() > maxDigits) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; calendarDay checks that before calling.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year)) return 29;
    return kDays[month - 1];
}

std::string formatDay(int year, int month, int day) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    return buffer;
}

}  // namespace

// The day is the one in UTC, whatever the local time zone.
std::string dayText(Clock::TimePoint instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return formatDay(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}

std::string isoTimestamp(Clock::TimePoint instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buffer;
}

namespace {

std::optional<std::string> calendarDay(std::optional<int> year, std::optional<int> month, std::optional<int> day) {
    if (!year || !month || !day) return std::nullopt;
    if (*year < 1000 || *month < 1 || *month > 12) return std::nullopt;
    // Must follow the month check above, because daysInMonth indexes by month. 2024-02-29 passes,
    // as 2024 is a leap year; 2025-02-29 gives no value.
    if (*day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;
    return formatDay(*year, *month, *day);
}

}  // namespace

std::optional<std::string> normalizedReportDate(std::optional<std::string_view> cell) {
    if (!cell) return std::nullopt;
    const std::string text = trimmed(*cell);
    // Views the local copy, so no part of it may be returned; calendarDay builds a new string.
    const std::string_view view(text);
    // yyyy-MM-dd, alone or followed by a time ("2025-11-30T00:00:00Z").
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
        // The character after the day has to open a time. What follows it is not checked and does
        // not reach the result.
        if (text.size() > 10 && text[10] != 'T' && text[10] != ' ') return std::nullopt;
        return calendarDay(parseDigits(view.substr(0, 4), 4, 4), parseDigits(view.substr(5, 2), 2, 2),
                           parseDigits(view.substr(8, 2), 2, 2));
    }
    // MM/dd/yyyy, as Apple writes US dates; one-digit month and day read too,
    // a two-digit year never (it would be read as the year 25).
    const auto firstSlash = view.find('/');
    if (firstSlash == std::string_view::npos) return std::nullopt;
    const auto secondSlash = view.find('/', firstSlash + 1);
    if (secondSlash == std::string_view::npos) return std::nullopt;
    // In "1/5/2025" the slashes are at 1 and 3, so the month is "1", the day "5" and the year
    // "2025", giving "2025-01-05". Anything after the year breaks its four-digit limit and gives
    // no value.
    return calendarDay(parseDigits(view.substr(secondSlash + 1), 4, 4), parseDigits(view.substr(0, firstSlash), 1, 2),
                       parseDigits(view.substr(firstSlash + 1, secondSlash - firstSlash - 1), 1, 2));
}

bool isDayText(std::string_view text) {
    // Length alone is not enough: "11/30/2025" also has ten characters, but it normalises to
    // "2025-11-30" and so differs from itself as given.
    return text.size() == 10 && normalizedReportDate(text) == std::optional<std::string>(std::string(text));
}

namespace {

Clock::TimePoint localDayStartAt(Clock::TimePoint now, int dayOffset) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // The day may leave the month's range; mktime carries it over. On 1 March an offset of -1
    // gives day 0, which becomes the last day of February.
    local.tm_mday += dayOffset;
    local.tm_isdst = -1;  // let the zone decide, across daylight-saving changes
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace

Clock::TimePoint localDayStart(const Clock& clock, int dayOffset) { return localDayStartAt(clock.now(), dayOffset); }

std::vector<ReportDay> reportWindow(const Clock& clock, int windowDays) {
    std::vector<ReportDay> days;
    if (windowDays < 1) return days;
    days.reserve(static_cast<std::size_t>(windowDays));
    const Clock::TimePoint now = clock.now();  // one "today" for the whole window
    // Runs from the oldest day to the newest. For a window of 3 the offsets are -3, -2 and -1, the
    // indexes 1, 2 and 3, and the ages 2, 1 and 0.
    for (int i = 0; i < windowDays; ++i) {
        ReportDay day;
        day.start = localDayStartAt(now, i - windowDays);  // the last one is yesterday
        day.text = dayText(day.start);
        day.index = i + 1;
        day.age = windowDays - 1 - i;
        days.push_back(std::move(day));
    }
    return days;
}

// Ages 0 and 1 are yesterday and the day before, so this holds for the last two days of a window.
bool mayNotBePublishedYet(const ReportDay& day) noexcept { return day.age < 2; }

}  // namespace qelt
