/*
 * Builds JSON:API resources for in-app purchases, subscriptions, groups and localisations, and
 * registers GET routes on the fake server that answer with them. A product names its localisations
 * by type and id under "relationships", while the localisation bodies travel in "included", so
 * both sides must be given the same ids and types for a reader to join them. Each setter fixes its
 * answer when it is called.
 */
#include "support/IAPReports.h"

namespace qelt::test {
namespace {

nlohmann::json linkage(const std::string& type, const std::vector<std::string>& ids) {
    // Starting from an explicit array keeps "data" an empty list, not null, when there are no ids.
    // It also makes push_back append each braced pair list as one object.
    nlohmann::json data = nlohmann::json::array();
    for (const auto& id : ids) data.push_back({{"type", type}, {"id", id}});
    return {{"data", data}};
}

}  // namespace

// The product id follows from the id, so "p1" becomes "com.example.p1". The relationship is
// present even without localisations, with an empty list.
nlohmann::json iapResource(const std::string& id, const std::string& name,
                           const std::vector<std::string>& localizationIds, const std::string& type) {
    return {{"type", "inAppPurchases"},
            {"id", id},
            {"attributes",
             {{"name", name},
              {"productId", "com.example." + id},
              {"inAppPurchaseType", type},
              {"state", "APPROVED"},
              {"reviewNote", nullptr},
              {"familySharable", false},
              {"contentHosting", false}}},
            {"relationships",
             {{"inAppPurchaseLocalizations", linkage("inAppPurchaseLocalizations", localizationIds)}}}};
}

nlohmann::json subscriptionResource(const std::string& id, const std::string& name,
                                    const std::vector<std::string>& localizationIds, const std::string& period) {
    return {{"type", "subscriptions"},
            {"id", id},
            {"attributes",
             {{"name", name},
              {"productId", "com.example." + id},
              {"familySharable", true},
              {"state", "APPROVED"},
              {"subscriptionPeriod", period},
              {"reviewNote", nullptr},
              {"groupLevel", 1}}},
            {"relationships",
             {{"subscriptionLocalizations", linkage("subscriptionLocalizations", localizationIds)}}}};
}

// The default type suits in-app purchases. For a subscription pass "subscriptionLocalizations", or
// the type will not match the link that subscriptionResource writes.
nlohmann::json localization(const std::string& id, const std::string& locale, const std::string& name,
                            const std::optional<std::string>& description, const std::string& type) {
    nlohmann::json attributes = {{"locale", locale}, {"name", name}, {"state", "APPROVED"}};
    // Without a description the key is left out altogether, unlike "reviewNote" above, which is
    // present as null.
    if (description) attributes["description"] = *description;
    return {{"type", type}, {"id", id}, {"attributes", attributes}};
}

nlohmann::json groupResource(const std::string& id, const std::string& referenceName) {
    // The double braces round referenceName matter: with a single pair nlohmann::json would build
    // a two-element array instead of an object.
    return {{"type", "subscriptionGroups"}, {"id", id}, {"attributes", {{"referenceName", referenceName}}}};
}

// Keeps only a reference, so the fake must outlive the setter calls. The handlers capture their
// answers and not this object, which may go away once the routes are set.
IAPCatalogServer::IAPCatalogServer(FakeAppStoreConnect& fake) : m_fake(fake) {}

void IAPCatalogServer::setInAppPurchases(const std::string& appId, const std::vector<nlohmann::json>& data,
                                         const std::vector<nlohmann::json>& included) {
    const nlohmann::json body = {{"data", nlohmann::json(data)}, {"included", nlohmann::json(included)}};
    // The handler owns a copy of the body, so the caller's vectors may change or die afterwards
    // without altering the answer.
    m_fake.route("GET", "/v1/apps/" + appId + "/inAppPurchasesV2",
                 [body](const FakeRequest&) { return FakeResponse::json(body); });
}

void IAPCatalogServer::setGroups(const std::string& appId, const std::vector<nlohmann::json>& groups) {
    const nlohmann::json body = {{"data", nlohmann::json(groups)}};
    m_fake.route("GET", "/v1/apps/" + appId + "/subscriptionGroups",
                 [body](const FakeRequest&) { return FakeResponse::json(body); });
}

void IAPCatalogServer::setSubscriptions(const std::string& groupId, const std::vector<nlohmann::json>& data,
                                        const std::vector<nlohmann::json>& included) {
    const nlohmann::json body = {{"data", nlohmann::json(data)}, {"included", nlohmann::json(included)}};
    m_fake.route("GET", "/v1/subscriptionGroups/" + groupId + "/subscriptions",
                 [body](const FakeRequest&) { return FakeResponse::json(body); });
}

// Registers the same path as setSubscriptions but returns the response as given, with no "data" or
// "included" built around it. Use one or the other for a group.
void IAPCatalogServer::setSubscriptionsResponse(const std::string& groupId, FakeResponse response) {
    m_fake.route("GET", "/v1/subscriptionGroups/" + groupId + "/subscriptions",
                 [response](const FakeRequest&) { return response; });
}

}  // namespace qelt::test
