/*
 * Binds each agent operation to the agent configuration library, wrapped in a lambda so that
 * nothing runs until the caller invokes it.
 */
#include "Overview/AgentOperations.h"

namespace korvani::overview {

AgentOperations AgentOperations::system() {
    // The fields are filled by position, and the four add functions share one type, so two swapped
    // lines would still compile and configure the wrong client.
    return AgentOperations{
        [] { return korvani::agentconfig::detectAgents(); },
        [] { return korvani::agentconfig::addToCursor(); },
        [] { return korvani::agentconfig::addToVSCode(); },
        [] { return korvani::agentconfig::addToClaudeDesktop(); },
        [] { return korvani::agentconfig::addToClaudeCode(); },
    };
}

}  // namespace korvani::overview
