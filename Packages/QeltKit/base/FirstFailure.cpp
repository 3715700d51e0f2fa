/*
 * Holds on to the earliest failure text and prints it to standard error, or nothing when none was
 * kept.
 */
#include "base/FirstFailure.h"

#include <cstdio>

namespace qelt {

void FirstFailure::keep(std::string_view description) {
    if (!m_first) m_first.emplace(description);
}

void FirstFailure::log(std::string_view context) const noexcept {
    if (!m_first) return;
    // A view need not end in NUL, so its length bounds the print.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(context.size()), context.data(), m_first->c_str());
    std::fflush(stderr);
}

}  // namespace qelt
