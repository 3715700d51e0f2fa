#pragma once
// UTF-8 texts of the model (std::string) as QString.

#include <string_view>

#include <QString>

namespace korvani::shared {

[[nodiscard]] inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace korvani::shared
