#pragma once
// Agent configuration's messages come from KorvaniTexts.h; this fills their
// %1, %2, ... markers with values and gives the UTF-8 text the errors and
// confirmations carry.

#include <initializer_list>
#include <string>
#include <string_view>

#include <QStringView>

#include "base/EscapedText.h"

namespace korvani::agentconfig {

// The text as UTF-8 with each %1 ... %9 replaced by values[0] ... values[8].
// Values are copied byte for byte and never searched for markers (a path
// need not be UTF-8 and may hold "%1"). A marker without a value stays as it
// is.
[[nodiscard]] std::string fill(QStringView text, std::initializer_list<std::string_view> values = {});

// A name from outside (a file's member name, a command line's words) for a
// message, between the quotes the message gives it: see qelt::escapedName.
using qelt::escapedName;

// A command line's words (a command, its output) for a message: see
// qelt::escapedControls.
using qelt::escapedControls;

}  // namespace korvani::agentconfig
