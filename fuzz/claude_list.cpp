// The output of `claude mcp list` as Claude Code's detection reads it: any
// bytes (a login profile may print anything before it) give an answer, and
// the answer does not depend on the line endings.

#include <string>

#include "AgentConfig/AgentConfiguration.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto output = qelt::fuzz::bytes(data, size);
    const bool shown = korvani::agentconfig::claudeListShowsOurServer(output);
    std::string crlf;
    for (const char c : output) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    QELT_FUZZ_CHECK(korvani::agentconfig::claudeListShowsOurServer(crlf) == shown,
                    "line endings change what the list shows");
    return 0;
}
