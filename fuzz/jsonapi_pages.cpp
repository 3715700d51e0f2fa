// App Store Connect's JSON:API pages as the in-app purchase catalogue reads
// them: any JSON answer gives products, subscriptions and group ids, or
// none, never an exception from a member of the wrong type. Every id read
// is an "id" text of the answer, and none comes twice.

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "engine/IAPCatalogRows.h"

namespace Rows = qelt::IAPCatalogRows;

namespace {

// Every text under a member named "id", at any depth.
void collectIds(const nlohmann::json& value, std::set<std::string>& ids) {
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            if (name == "id" && member.is_string()) ids.insert(member.get<std::string>());
            collectIds(member, ids);
        }
    } else if (value.is_array()) {
        for (const auto& item : value) collectIds(item, ids);
    }
}

template <class Range, class IdOf>
void checkIds(const Range& items, IdOf idOf, const std::set<std::string>& inAnswer) {
    std::set<std::string> seen;
    for (const auto& item : items) {
        const std::string& id = idOf(item);
        QELT_FUZZ_CHECK(inAnswer.count(id) == 1, "an id that the answer does not hold");
        QELT_FUZZ_CHECK(seen.insert(id).second, "an id read twice");
    }
}

void checkProducts(const std::vector<qelt::IAPProductRow>& products, const std::set<std::string>& inAnswer) {
    checkIds(products, [](const qelt::IAPProductRow& p) -> const std::string& { return p.iapId; }, inAnswer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = qelt::fuzz::bytes(data, size);
    const nlohmann::json page = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (page.is_discarded()) return 0;

    std::set<std::string> inAnswer;
    collectIds(page, inAnswer);
    checkProducts(Rows::inAppPurchases(page), inAnswer);
    checkProducts(Rows::subscriptions(page), inAnswer);
    checkIds(Rows::groupIds(page), [](const std::string& id) -> const std::string& { return id; }, inAnswer);
    if (const auto resources = page.find("data"); resources != page.end() && resources->is_array()) {
        for (const auto& resource : *resources) {
            for (const auto& id : Rows::relationshipIds(resource, "inAppPurchaseLocalizations"))
                QELT_FUZZ_CHECK(inAnswer.count(id) == 1, "a relationship id that the answer does not hold");
            (void)Rows::relationshipIds(resource, "subscriptionLocalizations");
        }
    }
    return 0;
}
