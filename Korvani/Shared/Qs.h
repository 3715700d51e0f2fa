#pragma once
// Texts as QString: the model's UTF-8 (std::string) and the app's own fixed
// texts (KorvaniTexts.h).

#include <string_view>

#include <QString>
#include <QStringView>

namespace korvani::shared {

[[nodiscard]] inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

[[nodiscard]] inline QString qs(QStringView text) { return text.toString(); }

}  // namespace korvani::shared
