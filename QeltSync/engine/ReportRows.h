#pragma once
// What the row importers share: values checked before they are stored, the
// merger of rows that meet on one stored key, and matching an app's name in
// a report's title.

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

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

// Rows of one report that map to one stored key are combined before the
// upsert (Apple splits a day by device, version, price, promo code and more).
// Keeps the order in which keys were first seen.
template <class Key, class Row>
class RowMerger {
public:
    // `combine(existing, incoming)` folds a later row into the earlier one.
    template <class Combine>
    void add(const Key& key, Row row, Combine&& combine) {
        auto [it, inserted] = m_index.try_emplace(key, m_rows.size());
        if (inserted) {
            m_rows.push_back(std::move(row));
        } else {
            combine(m_rows[it->second], row);
        }
    }
    [[nodiscard]] const std::vector<Row>& rows() const noexcept { return m_rows; }
    [[nodiscard]] std::vector<Row>& rows() noexcept { return m_rows; }
    [[nodiscard]] bool empty() const noexcept { return m_rows.empty(); }

private:
    std::map<Key, std::size_t> m_index;
    std::vector<Row> m_rows;
};

}  // namespace qelt
