#pragma once
// The agent operations the Overview calls, as replaceable functions (the
// real library by default; widget tests pass fakes). They run off the UI
// thread: detection can wait seconds on a login shell.

#include <functional>
#include <string>

#include "AgentConfig/AgentConfiguration.h"

namespace korvani::overview {

struct AgentOperations {
    std::function<korvani::agentconfig::AgentDetections()> detectAgents;
    std::function<std::string()> addToCursor;
    std::function<std::string()> addToVSCode;
    std::function<std::string()> addToClaudeDesktop;
    std::function<std::string()> addToClaudeCode;

    // The agent configuration library with its default options.
    [[nodiscard]] static AgentOperations system();
};

}  // namespace korvani::overview
