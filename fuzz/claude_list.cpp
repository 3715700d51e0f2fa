// The output of `claude mcp list` as Claude Code's detection reads it: any
// bytes (a login profile may print anything before it) give an answer, and
// the answer does not depend on the line endings, and a line naming our
// entry counts only with the installed server as its command.

#include <string>

#include "AgentConfig/AgentConfiguration.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto output = qelt::fuzz::bytes(data, size);
    constexpr std::string_view kServer = "/home/u/.brantwell/qelt-mcp";
    const bool shown = korvani::agentconfig::claudeListShowsOurServer(output, kServer);
    std::string crlf;
    for (const char c : output) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    QELT_FUZZ_CHECK(korvani::agentconfig::claudeListShowsOurServer(crlf, kServer) == shown,
                    "line endings change what the list shows");
    QELT_FUZZ_CHECK(!shown || output.find(kServer) != std::string::npos, "an entry running something else counts");
    return 0;
}
