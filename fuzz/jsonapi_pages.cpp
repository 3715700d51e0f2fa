// App Store Connect's JSON:API pages as the in-app purchase catalogue reads
// them: any JSON answer gives products, subscriptions and group ids, or
// none, never an exception from a member of the wrong type.

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "engine/IAPCatalogRows.h"

namespace Rows = qelt::IAPCatalogRows;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = qelt::fuzz::bytes(data, size);
    const nlohmann::json page = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (page.is_discarded()) return 0;

    (void)Rows::inAppPurchases(page);
    (void)Rows::subscriptions(page);
    (void)Rows::groupIds(page);
    if (const auto resources = page.find("data"); resources != page.end() && resources->is_array()) {
        for (const auto& resource : *resources) {
            (void)Rows::relationshipIds(resource, "inAppPurchaseLocalizations");
            (void)Rows::relationshipIds(resource, "subscriptionLocalizations");
        }
    }
    return 0;
}
