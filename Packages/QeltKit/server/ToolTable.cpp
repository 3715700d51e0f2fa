// The eight tools as an agent sees them in "tools/list". The names are the
// ones callTool() dispatches on; the texts are what agents read to choose a
// tool, so they stay exactly as written here.

#include "server/QeltMCPRuntime.h"

namespace qelt {

using nlohmann::json;

// Builds the schema of one parameter, such as {"type":"number","description":"Lookback days
// (default 30)"}. An absent description leaves the key out altogether instead of writing a null,
// so prop("number") gives just {"type":"number"}. Both views are copied into strings, so the JSON
// does not depend on the caller's buffers.
json QeltMCPRuntime::prop(std::string_view type, std::optional<std::string_view> description) {
    json p = json::object();
    p["type"] = std::string(type);
    if (description) p["description"] = std::string(*description);
    return p;
}

// Takes `properties` by value so that it can be moved into the schema: the temporaries passed by
// toolsManifest() get there without a deep copy.
json QeltMCPRuntime::tool(std::string_view name, std::string_view description, json properties) {
    json t = json::object();
    t["name"] = std::string(name);
    t["description"] = std::string(description);
    // Each inner brace is a pair that starts with a string, which is how the JSON library tells an
    // object from an array. There is no "required" list, so by the rules of JSON Schema an agent
    // may leave out any parameter.
    t["inputSchema"] = json{{"type", "object"}, {"properties", std::move(properties)}};
    return t;
}

// Builds a fresh array on each call, with the tools in the order they are pushed. Keys within an
// object come out sorted by name, because nlohmann::json keeps them in an ordered map.
json QeltMCPRuntime::toolsManifest() {
    const auto text = [](std::string_view d) { return std::optional<std::string_view>(d); };
    json tools = json::array();
    // minRating and maxRating carry a type alone, so an agent has just their names to go by.
    tools.push_back(tool("qelt_review_analysis",
                         "Analyze App Store written reviews: lifetime + period histogram, territories, negatives, "
                         "Apple AI summaries.",
                         json{{"appId", prop("string", text("App ID or omit for default"))},
                              {"periodDays", prop("number", text("Lookback days (default 30)"))},
                              {"minRating", prop("number")},
                              {"maxRating", prop("number")},
                              {"territory", prop("string", text("e.g. IND"))}}));
    tools.push_back(tool("qelt_subscription_health",
                         "Subscription health: new/cancel/renew, actives by product, proceeds by currency.",
                         json{{"appId", prop("string")}, {"periodDays", prop("number")}}));
    tools.push_back(tool("qelt_conversion_funnel",
                         "Impressions (Counts + undimensioned Unique) \u2192 page views \u2192 downloads. "
                         "impressions_unique matches ASC UI Impressions (overview Unique Counts only \u2014 never "
                         "SUM unique by Source Type\u00d7Device).",
                         json{{"appId", prop("string")}, {"periodDays", prop("number")}, {"territory", prop("string")}}));
    tools.push_back(tool("qelt_sync_status", "ETL freshness per source. Optionally queue a sync.",
                         json{{"appId", prop("string")},
                              {"forceSync", prop("boolean", text("Queue a sync request for the desktop app"))}}));
    tools.push_back(tool("qelt_data_catalog", "List available datasets, coverage, and what is still pending.",
                         json{{"appId", prop("string")}}));
    tools.push_back(tool("qelt_downloads",
                         "Daily downloads/units and proceeds from SALES SUMMARY reports (day-old).",
                         json{{"appId", prop("string")},
                              {"periodDays", prop("number", text("Lookback days (default 30)"))},
                              {"territory", prop("string", text("e.g. IND, US"))}}));
    tools.push_back(tool("qelt_iap_catalog",
                         "In-app purchase and auto-renewable subscription product catalog with localizations.",
                         json{{"appId", prop("string")}}));
    tools.push_back(tool("qelt_finance_reports", "Finance payout partner share by Apple fiscal period and currency.",
                         json{{"appId", prop("string")},
                              {"periodDays", prop("number", text("Informational; finance is fiscal-period based"))}}));
    return tools;
}

}  // namespace qelt
