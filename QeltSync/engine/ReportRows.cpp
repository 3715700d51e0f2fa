/*
 * Guards report numbers by throwing on a bad one, and compares names as Unicode text through
 * QString.
 */
#include "engine/ReportRows.h"

#include <cmath>

#include <QString>

namespace qelt {

std::int64_t checkedSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // Detects the overflow without wrapping: the largest int64 plus 1 throws, plus 0 returns it.
    if (__builtin_add_overflow(a, b, &sum)) throw ValueOutOfRangeError();
    return sum;
}

double finiteValue(double value) {
    if (!std::isfinite(value)) throw ValueOutOfRangeError();
    return value;
}

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .contains(QString::fromUtf8(needle.data(), static_cast<qsizetype>(needle.size())), Qt::CaseInsensitive);
}

bool titleIsName(std::string_view title, std::string_view name) {
    const QString t = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())).trimmed();
    const QString n = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).trimmed();
    // Without the empty checks two blank texts would match; " Chess " matches "chess".
    return !t.isEmpty() && !n.isEmpty() && t.compare(n, Qt::CaseInsensitive) == 0;
}

}  // namespace qelt
