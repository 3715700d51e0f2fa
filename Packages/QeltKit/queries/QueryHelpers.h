#pragma once
// Pieces every query family shares: the lookback window of whole days, the
// day-text formatter, the period record carried by windowed results, rounding,
// the classifier of subscription event names, and the JSON encoder that turns
// a result record into the text the MCP tools return.
//
// Everything here is a pure function of its arguments (and of the clock it is
// handed), so it is safe to call from any thread at once.
//
// The shape of a query family: a namespace (or a struct of statics) with one
// `run(Warehouse&, appId, ...)` returning a result record. Each record has
// `nlohmann::json toJson() const` whose keys are the snake_case field names,
// with absent optionals left out (never null).

#include "core/Clock.h"
#include "base/Errors.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qelt {

// A result record held a value JSON cannot carry (NaN or an infinity).
// Nothing partial is ever returned.
class JsonEncodingError : public QeltError {
public:
    using QeltError::QeltError;
};

// The lookback window and the prior window of the same length that ends the
// day before it. Four "yyyy-MM-dd" texts, every bound inclusive.
struct PeriodBounds {
    std::string start;
    std::string end;
    std::string priorStart;
    std::string priorEnd;

    bool operator==(const PeriodBounds&) const = default;
};

// The period a windowed result covers: {start, end, days}. One type for the
// review, conversion funnel, sales and subscription results (the review
// result also names it ReviewAnalysisResult::Period).
struct QueryPeriod {
    std::string start;     // first day of the window
    std::string end;       // last day of the window
    int days = 0;          // the window length the run was asked for, as received

    [[nodiscard]] nlohmann::json toJson() const;
    bool operator==(const QueryPeriod&) const = default;
};

namespace QueryHelpers {

// The window of `days` whole calendar days ending today (includeToday) or
// yesterday, and its prior window. "Today" is the GMT calendar date of
// clock.now(), so the texts match the GMT day texts stored by the sync.
// Never fails; days below 1 give an empty (inverted) window and callers clamp
// to 1...365 anyway.
[[nodiscard]] PeriodBounds periodBounds(int days, bool includeToday, const Clock& clock = *systemClock());

// A point in time, or a calendar day, as its GMT day text "yyyy-MM-dd".
[[nodiscard]] std::string format(Clock::TimePoint t);
[[nodiscard]] std::string format(std::chrono::sys_days day);

// `value` rounded to `decimals` places, halves away from zero (4.125 -> 4.13):
// value * 10^decimals rounded to a whole number, divided back. Rates use 4
// places, averages 2. Non-finite values pass through unchanged.
[[nodiscard]] double roundTo(double value, int decimals);

// Bounds a caller-supplied count (a SQL LIMIT, say) to [low, high]; never lets
// a negative number through to SQL.
[[nodiscard]] std::int64_t clampLimit(std::int64_t value, std::int64_t low, std::int64_t high);

// The JSON text of a result: two-space indentation, one member per line,
// "key" : value, keys sorted at every level, forward slashes escaped as "\/",
// other non-ASCII text written as UTF-8 with any invalid byte sequence
// replaced by U+FFFD. Integers are written as integers, doubles in their
// shortest form that reads back to the same value.
// Throws JsonEncodingError for a NaN or infinite number anywhere in `value`.
[[nodiscard]] std::string encode(const nlohmann::json& value);

// encode(record.toJson()).
template <class Record>
[[nodiscard]] std::string jsonString(const Record& record) {
    return encode(record.toJson());
}

// Helpers for toJson() of result records.
template <class T>
void putOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

// A list of records as a JSON array.
template <class T>
[[nodiscard]] nlohmann::json listToJson(const std::vector<T>& items) {
    auto out = nlohmann::json::array();
    for (const auto& item : items) out.push_back(item.toJson());
    return out;
}

}  // namespace QueryHelpers

namespace EventClassifier {

// The kind of one subscription event. Never written to JSON by itself.
enum class Kind { New, Cancel, Reactivate, Renew, Other };

// Lower-cases the name and tests, in order, for "cancel", "refund" (Cancel),
// "reactivat", "resubscribe" (Reactivate), "renew" (Renew), "subscribe",
// "start", "initial buy" (New); the first substring found decides, none gives
// Other.
[[nodiscard]] Kind classify(std::string_view eventType);

}  // namespace EventClassifier

}  // namespace qelt
