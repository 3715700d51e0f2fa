// The in-app purchase catalogue job: reads the app's in-app purchases and its
// auto-renewable subscriptions with their localisations and replaces the
// app's stored catalogue with that one snapshot.

#include <string>
#include <vector>

#include "core/QeltClient.h"
#include "engine/IAPCatalogRows.h"
#include "engine/SyncEngine.h"
#include "warehouse/Warehouse.h"

namespace qelt {

void SyncEngine::syncIAPCatalog(const std::string& appId) {
    constexpr DataSourceKind kind = DataSourceKind::iapCatalog;
    JobFrame frame(*this, kind, appId);
    if (!frame.acquired()) return;
    frame.openRun();
    publishSyncing(kind, "Fetching in-app purchases…", true);
    frame.writeSyncing();

    try {
        // One page each: at most 200 in-app purchases, 50 groups and 50
        // subscriptions per group enter the catalogue.
        const JSONObject purchases = client().getJSON(
            appResourcePath(appId, "inAppPurchasesV2"), {{"include", "inAppPurchaseLocalizations"}, {"limit", "200"}},
            stopToken());
        std::vector<IAPProductRow> products = IAPCatalogRows::inAppPurchases(purchases.value);

        publishDetail(kind, "Fetching subscription groups…");
        const JSONObject groups =
            client().getJSON(appResourcePath(appId, "subscriptionGroups"), {{"limit", "50"}}, stopToken());
        for (const std::string& groupId : IAPCatalogRows::groupIds(groups.value)) {
            throwIfStopped();
            const JSONObject subs = client().getJSON("v1/subscriptionGroups/" + groupId + "/subscriptions",
                                                     {{"include", "subscriptionLocalizations"}, {"limit", "50"}},
                                                     stopToken());
            for (IAPProductRow& product : IAPCatalogRows::subscriptions(subs.value)) products.push_back(std::move(product));
        }

        warehouse().replaceIAPCatalog(appId, products);
        frame.cursor() = std::to_string(products.size());
        frame.succeed(static_cast<std::int64_t>(products.size()), std::nullopt);
    } catch (...) {
        frame.fail(std::current_exception(), 0, false);
    }
}

}  // namespace qelt
