/*
 * Walks the UTF-8 form of the message once from left to right, appending to the result either the
 * byte itself or the value a marker names, so inserted values are not scanned again.
 */
#include "AgentConfig/TextFill.h"

#include <QByteArray>

namespace korvani::agentconfig {

std::string fill(QStringView text, std::initializer_list<std::string_view> values) {
    const QByteArray utf8 = text.toUtf8();
    const std::string_view in(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 1 < in.size() && in[i + 1] >= '1' && in[i + 1] <= '9') {
            // One digit is read: "%12" gives values[0] followed by a literal 2.
            const auto index = static_cast<std::size_t>(in[i + 1] - '1');
            if (index < values.size()) {
                out += values.begin()[index];
                ++i;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}


}  // namespace korvani::agentconfig
