/*
 * Reads parsed JSON:API answers into catalogue rows without trusting their shape. Small readers
 * return an empty or absent value when a member is missing or has the wrong type, so a damaged
 * resource loses a field or is skipped instead of ending the whole read. Products and
 * subscriptions take their localisations by matching the ids in their relationships against the
 * answer's shared "included" list. groupIds yields the ids with which each group's subscriptions
 * can be asked for.
 */
#include "engine/IAPCatalogRows.h"

#include <optional>

namespace qelt::IAPCatalogRows {
namespace {

// Returns a reference into the given document, or to one static empty array, so callers can loop
// without a check. The document must outlive the result; a temporary passed here would leave it
// dangling.
const nlohmann::json& arrayMember(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json kEmpty = nlohmann::json::array();
    if (!object.is_object()) return kEmpty;
    auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : kEmpty;
}

const nlohmann::json& objectMember(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json kEmpty = nlohmann::json::object();
    if (!object.is_object()) return kEmpty;
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : kEmpty;
}

// An empty string counts as present here; only a missing member or one that is not a string gives
// no value.
std::optional<std::string> text(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Only a real JSON true counts: the text "true" or the number 1 reads as false.
bool flag(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::vector<IAPLocalizationRow> localizations(const nlohmann::json& resource, std::string_view key,
                                              const nlohmann::json& included) {
    std::vector<IAPLocalizationRow> out;
    const std::set<std::string> ids = relationshipIds(resource, key);
    // Without related ids nothing could match, so the pass over "included" is spared.
    if (ids.empty()) return out;
    for (const nlohmann::json& item : included) {
        const auto id = text(item, "id");
        // "included" holds the localisations of every resource in the answer; this keeps those the
        // given resource points to. The result follows the order of "included", not that of the
        // relationship.
        if (!id || ids.count(*id) == 0) continue;
        const nlohmann::json& attributes = objectMember(item, "attributes");
        auto locale = text(attributes, "locale");
        // A localisation without a locale is dropped, while a missing name or description is kept
        // as absent.
        if (!locale || locale->empty()) continue;
        out.push_back(IAPLocalizationRow{std::move(*locale), text(attributes, "name"), text(attributes, "description")});
    }
    return out;
}

// A resource appears once in a JSON:API document; a repeated id is read once
// (the first), so a product is not stored twice nor a group fetched twice.
bool firstTime(std::set<std::string>& seen, const std::string& id) { return seen.insert(id).second; }

}  // namespace

std::set<std::string> relationshipIds(const nlohmann::json& resource, std::string_view key) {
    std::set<std::string> ids;
    const nlohmann::json& relationship = objectMember(objectMember(resource, "relationships"), key);
    // objectMember always yields an object, possibly the empty one, so find is valid even when the
    // relationship is absent. A null "data" matches neither branch below and gives no ids.
    auto data = relationship.find("data");
    if (data == relationship.end()) return ids;
    if (data->is_array()) {
        for (const nlohmann::json& item : *data)
            if (auto id = text(item, "id")) ids.insert(std::move(*id));
    } else if (data->is_object()) {
        if (auto id = text(*data, "id")) ids.insert(std::move(*id));
    }
    return ids;
}

std::vector<IAPProductRow> inAppPurchases(const nlohmann::json& answer) {
    std::vector<IAPProductRow> out;
    std::set<std::string> seen;
    const nlohmann::json& included = arrayMember(answer, "included");
    for (const nlohmann::json& resource : arrayMember(answer, "data")) {
        auto id = text(resource, "id");
        // firstTime records a copy of the id, so the id can still be moved into the product
        // afterwards. A resource without a text id is skipped.
        if (!id || !firstTime(seen, *id)) continue;
        const nlohmann::json& attributes = objectMember(resource, "attributes");
        IAPProductRow product;
        product.iapId = std::move(*id);
        product.referenceName = text(attributes, "name");
        // The second attribute is read only when "name" is absent or no string; an empty "name" is
        // kept.
        if (!product.referenceName) product.referenceName = text(attributes, "referenceName");
        product.productId = text(attributes, "productId");
        product.iapType = text(attributes, "inAppPurchaseType");
        product.state = text(attributes, "state");
        product.familySharable = flag(attributes, "familySharable");
        product.localizations = localizations(resource, "inAppPurchaseLocalizations", included);
        out.push_back(std::move(product));
    }
    return out;
}

std::vector<IAPProductRow> subscriptions(const nlohmann::json& answer) {
    std::vector<IAPProductRow> out;
    std::set<std::string> seen;
    const nlohmann::json& included = arrayMember(answer, "included");
    for (const nlohmann::json& resource : arrayMember(answer, "data")) {
        auto id = text(resource, "id");
        if (!id || !firstTime(seen, *id)) continue;
        const nlohmann::json& attributes = objectMember(resource, "attributes");
        IAPProductRow product;
        product.iapId = std::move(*id);
        product.referenceName = text(attributes, "name");
        product.productId = text(attributes, "productId");
        // The type is fixed here rather than read from the attributes, so it is set even when the
        // answer names none.
        product.iapType = "AUTO_RENEWABLE_SUBSCRIPTION";
        product.state = text(attributes, "state");
        // Only subscriptions fill this field; inAppPurchases leaves it at its default.
        product.subscriptionPeriod = text(attributes, "subscriptionPeriod");
        product.familySharable = flag(attributes, "familySharable");
        product.localizations = localizations(resource, "subscriptionLocalizations", included);
        out.push_back(std::move(product));
    }
    return out;
}

std::vector<std::string> groupIds(const nlohmann::json& answer) {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    // Ids keep the order of the answer because they go into a vector; the set only tells which
    // were seen.
    for (const nlohmann::json& group : arrayMember(answer, "data"))
        if (auto id = text(group, "id"); id && firstTime(seen, *id)) ids.push_back(std::move(*id));
    return ids;
}

}  // namespace qelt::IAPCatalogRows
