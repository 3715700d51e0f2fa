/*
 * Reads one app's stored products and their source's sync state in a single warehouse read, then
 * works out the rest in memory. Type counts, total and note all derive from the product list just
 * read, so they agree with it without further queries. The result is a plain value whose records
 * turn themselves into JSON, nested lists included.
 */
#include "queries/IAPCatalogQuery.h"

#include <map>

#include "core/Vocabulary.h"
#include "warehouse/Database.h"
#include "warehouse/Warehouse.h"

namespace qelt {

namespace QH = QueryHelpers;
using QH::listToJson;

namespace {

// One localized value of product p: its first English row's value, else its
// first row's value of any locale. Each value is chosen on its own.
std::string chosenLocalization(const char* column, const char* alias) {
    // Both arguments go into the SQL text as they are, since identifiers cannot be bound. Pass
    // only fixed names, as kSql does.
    const std::string c(column);
    // Only NULL falls through to the second subquery; an empty text counts as a value. With rows
    // de-DE (name "Gold") and en-GB (name NULL), the name is "Gold" while the locale reads en-GB.
    // If the first row overall holds NULL too, the result is NULL, even when a later locale has a
    // value.
    return "COALESCE((SELECT l." + c + " FROM iap_localizations l WHERE l.iap_id = p.iap_id AND l.locale LIKE 'en%'"
           " ORDER BY l.locale LIMIT 1), (SELECT l." + c + " FROM iap_localizations l WHERE l.iap_id = p.iap_id"
           " ORDER BY l.locale LIMIT 1)) AS " + alias;
}

}  // namespace

// ---- records ---------------------------------------------------------------

nlohmann::json IAPCatalogResult::TypeGroup::toJson() const {
    return nlohmann::json{{"iap_type", iapType}, {"count", count}};
}

nlohmann::json IAPCatalogResult::Product::toJson() const {
    nlohmann::json j{{"iap_id", iapId}, {"family_sharable", familySharable}};
    QH::putOptional(j, "reference_name", referenceName);
    QH::putOptional(j, "product_id", productId);
    QH::putOptional(j, "iap_type", iapType);
    QH::putOptional(j, "state", state);
    QH::putOptional(j, "subscription_period", subscriptionPeriod);
    QH::putOptional(j, "display_name", displayName);
    QH::putOptional(j, "display_description", displayDescription);
    QH::putOptional(j, "locale", locale);
    return j;
}

nlohmann::json IAPCatalogResult::toJson() const {
    return nlohmann::json{
        {"app_id", appId},
        {"sync_status", syncStatus},
        {"product_count", productCount},
        {"by_type", listToJson(byType)},
        {"products", listToJson(products)},
        {"note", note},
    };
}

// ---- the query ---------------------------------------------------------------

namespace IAPCatalog {

IAPCatalogResult run(Warehouse& warehouse, const std::string& appId) {
    IAPCatalogResult r;
    r.appId = appId;

    // Built once, on the first call. The order of the select items is the contract with the column
    // indexes 0 to 9 read below, so change both together. The typeof test makes a NULL or
    // non-integer family_sharable come out as 0.
    static const std::string kSql =
        "SELECT p.iap_id, p.reference_name, p.product_id, p.iap_type, p.state, p.subscription_period,"
        " (typeof(p.family_sharable) = 'integer' AND p.family_sharable = 1) AS family_sharable, " +
        chosenLocalization("name", "display_name") + ", " +
        chosenLocalization("description", "display_description") + ", " + chosenLocalization("locale", "locale") +
        " FROM iap_products p WHERE p.app_id = ?"
        " ORDER BY p.iap_type ASC, p.reference_name ASC, p.iap_id ASC";

    // The sync state and the products in one read block: one snapshot, one transaction.
    r.products = warehouse.read([&](Db& db) {
        const auto state = Warehouse::readSyncState(db, appId, DataSourceKind::iapCatalog);
        // A missing state row and a row without a status read the same.
        r.syncStatus = state && state->status ? *state->status : std::string("never_synced");
        std::vector<IAPCatalogResult::Product> products;
        Statement& st = db.prepare(kSql);
        st.bind(1, appId);
        while (st.step()) {
            IAPCatalogResult::Product p;
            p.iapId = st.text(0);
            p.referenceName = st.optText(1);
            p.productId = st.optText(2);
            p.iapType = st.optText(3);
            p.state = st.optText(4);
            p.subscriptionPeriod = st.optText(5);
            p.familySharable = st.int64(6) == 1;
            p.displayName = st.optText(7);
            p.displayDescription = st.optText(8);
            p.locale = st.optText(9);
            products.push_back(std::move(p));
        }
        st.reset();
        return products;
    });

    // std::string orders by character code, as the type list must be.
    std::map<std::string, std::int64_t> types;
    // Products without a type are counted under "UNKNOWN" but keep their own iapType absent. Types
    // CONSUMABLE, none, CONSUMABLE give CONSUMABLE 2 and UNKNOWN 1.
    for (const auto& p : r.products) ++types[p.iapType.value_or("UNKNOWN")];
    for (const auto& [type, count] : types) r.byType.push_back({type, count});

    r.productCount = static_cast<std::int64_t>(r.products.size());
    r.note = r.products.empty() ? kNoProductsNote : kProductsNote;
    return r;
}

}  // namespace IAPCatalog
}  // namespace qelt
