#pragma once
// Agent configuration's messages come from KorvaniTexts.h; this fills their
// %1, %2, ... markers with values and gives the UTF-8 text the errors and
// confirmations carry.

#include <initializer_list>
#include <string>
#include <string_view>

#include <QStringView>

namespace korvani::agentconfig {

// The text as UTF-8 with each %1 ... %9 replaced by values[0] ... values[8].
// Values are copied byte for byte and never searched for markers (a path
// need not be UTF-8 and may hold "%1"). A marker without a value stays as it
// is.
[[nodiscard]] std::string fill(QStringView text, std::initializer_list<std::string_view> values = {});

}  // namespace korvani::agentconfig
