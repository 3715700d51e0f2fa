#pragma once
// The tools a query benchmark times, each as one call on a warehouse, with
// the JSON an agent would receive built (and thrown away) as part of it.

#include <functional>
#include <string>
#include <vector>

#include "warehouse/Warehouse.h"

namespace qelt::bench {

struct ToolCall {
    std::string name;
    bool windowed;  // whether periodDays bounds what it reads
    std::function<void(Warehouse&, const std::string& appId, int periodDays)> call;
};

// Every tool the MCP server offers, plus the desktop app's four outcome cards.
const std::vector<ToolCall>& benchTools();

}  // namespace qelt::bench
