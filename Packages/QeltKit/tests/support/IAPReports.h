#pragma once
// App Store Connect's in-app purchase and subscription answers for tests, in
// JSON:API form: resources with attributes and relationships, localisations
// in the answer's "included" array.
//
//   IAPCatalogServer iap(fake);
//   iap.setInAppPurchases("111", {iapResource("p1", "Coins", {"l1"})}, {localization("l1", "en-US", "Coins")});

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/FakeAppStoreConnect.h"

namespace qelt::test {

// An inAppPurchases resource linked to the given localisations.
[[nodiscard]] nlohmann::json iapResource(const std::string& id, const std::string& name,
                                         const std::vector<std::string>& localizationIds,
                                         const std::string& type = "CONSUMABLE");
// A subscriptions resource linked to the given localisations.
[[nodiscard]] nlohmann::json subscriptionResource(const std::string& id, const std::string& name,
                                                  const std::vector<std::string>& localizationIds,
                                                  const std::string& period = "ONE_MONTH");
// A localisation resource ("inAppPurchaseLocalizations" or "subscriptionLocalizations").
[[nodiscard]] nlohmann::json localization(const std::string& id, const std::string& locale, const std::string& name,
                                          const std::optional<std::string>& description = std::nullopt,
                                          const std::string& type = "inAppPurchaseLocalizations");
[[nodiscard]] nlohmann::json groupResource(const std::string& id, const std::string& referenceName);

// Serves the three catalogue listings of apps on a FakeAppStoreConnect.
class IAPCatalogServer final {
public:
    explicit IAPCatalogServer(FakeAppStoreConnect& fake);

    void setInAppPurchases(const std::string& appId, const std::vector<nlohmann::json>& data,
                           const std::vector<nlohmann::json>& included);
    void setGroups(const std::string& appId, const std::vector<nlohmann::json>& groups);
    void setSubscriptions(const std::string& groupId, const std::vector<nlohmann::json>& data,
                           const std::vector<nlohmann::json>& included);
    // Any answer for a group's subscriptions (an error, say).
    void setSubscriptionsResponse(const std::string& groupId, FakeResponse response);

private:
    FakeAppStoreConnect& m_fake;
};

}  // namespace qelt::test
