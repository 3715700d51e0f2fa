#include "Overview/AgentOperations.h"

AgentOperations AgentOperations::system() {
    return AgentOperations{
        [] { return korvani::detectAgents(); },
        [] { return korvani::addToCursor(); },
        [] { return korvani::addToVSCode(); },
        [] { return korvani::addToClaudeDesktop(); },
        [] { return korvani::addToClaudeCode(); },
    };
}
