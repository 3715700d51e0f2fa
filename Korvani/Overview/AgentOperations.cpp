#include "Overview/AgentOperations.h"

namespace korvani::overview {

AgentOperations AgentOperations::system() {
    return AgentOperations{
        [] { return korvani::detectAgents(); },
        [] { return korvani::addToCursor(); },
        [] { return korvani::addToVSCode(); },
        [] { return korvani::addToClaudeDesktop(); },
        [] { return korvani::addToClaudeCode(); },
    };
}

}  // namespace korvani::overview
