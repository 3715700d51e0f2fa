#include "engine/ReportRows.h"

#include <cmath>

#include <QString>

namespace qelt {

std::int64_t checkedSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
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

}  // namespace qelt
