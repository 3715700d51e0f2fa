#pragma once
// App Store Connect's JSON:API answers for in-app purchases and subscriptions,
// turned into the warehouse's catalogue records. Pure code.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "warehouse/WarehouseRecords.h"

namespace qelt::IAPCatalogRows {

// The ids under resource.relationships.<key>.data (an array of objects or one
// object); objects without a text id are skipped. Empty when absent.
[[nodiscard]] std::set<std::string> relationshipIds(const nlohmann::json& resource, std::string_view key);

// The products of an "inAppPurchasesV2" answer ({"data": [...], "included": [...]}),
// in answer order, with their localisations from "included".
[[nodiscard]] std::vector<IAPProductRow> inAppPurchases(const nlohmann::json& answer);

// The subscriptions of one group's "subscriptions" answer, with their
// localisations from that answer's own "included".
[[nodiscard]] std::vector<IAPProductRow> subscriptions(const nlohmann::json& answer);

// The ids of a "subscriptionGroups" answer's groups, in order.
[[nodiscard]] std::vector<std::string> groupIds(const nlohmann::json& answer);

}  // namespace qelt::IAPCatalogRows
