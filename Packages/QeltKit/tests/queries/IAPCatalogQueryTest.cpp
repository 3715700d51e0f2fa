// The in-app purchase catalogue on a hand-made catalogue.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/Vocabulary.h"
#include "queries/IAPCatalogQuery.h"
#include "queries/QueryHelpers.h"
#include "support/QueryFixture.h"

namespace qelt {
namespace {

using OptText = std::optional<std::string>;

// Brings the expected JSON into the encoder's own form, so the literals below can list keys in
// reading order.
std::string canonical(const char* expected) { return QueryHelpers::encode(nlohmann::json::parse(expected)); }

// Sets only what most cases vary. Product id, state, subscription period and family sharing keep
// their defaults unless a test sets them on the returned row.
IAPProductRow product(const std::string& id, OptText ref, OptText type, std::vector<IAPLocalizationRow> locs = {}) {
    IAPProductRow p;
    p.iapId = id;
    p.referenceName = std::move(ref);
    p.iapType = std::move(type);
    p.localizations = std::move(locs);
    return p;
}

TEST(IAPCatalogTest, EmptyCatalogue) {
    QueryFixture tw;
    // A product stored for another app shows that the empty result comes from filtering by app and
    // not from an empty table.
    tw.warehouse().replaceIAPCatalog("other", {product("x1", std::string("Elsewhere"), std::string("CONSUMABLE"))});
    EXPECT_EQ(QueryHelpers::jsonString(IAPCatalog::run(tw.warehouse(), "777")), canonical(R"json({
      "app_id": "777",
      "sync_status": "never_synced",
      "product_count": 0,
      "by_type": [],
      "products": [],
      "note": "No IAP or subscription products in warehouse. Sync IAP Catalog, or this app has none configured."
    })json"));
}

// Order by type (missing first) then reference name; localization values
// chosen one by one (first English locale, case ignored, else first locale);
// family sharing only for a stored 1; types counted and sorted by text.
TEST(IAPCatalogTest, ProductsLocalizationsAndTypes) {
    QueryFixture tw;
    // Both locales are English and en-US is stored first, yet en-GB is expected: the first locale
    // is the first in text order, not in insertion order.
    auto gems = product("1", std::string("Gems 100"), std::string("CONSUMABLE"),
                        {{"en-US", std::string("100 Gems"), std::string("A pile")},
                         {"en-GB", std::string("100 Gems (UK)"), std::string("A heap")}});
    gems.productId = "com.example.gems100";
    gems.state = "APPROVED";
    // The upper-case EN-US must still count as English and win over fr-FR; its spelling is
    // returned as stored.
    auto pro = product("2", std::string("Pro Monthly"), std::string("AUTO_RENEWABLE_SUBSCRIPTION"),
                       {{"fr-FR", std::string("Pro mensuel"), std::string("Mensuel")},
                        {"EN-US", std::string("Pro Monthly"), std::string("Monthly")}});
    pro.subscriptionPeriod = "ONE_MONTH";
    pro.familySharable = true;
    // Name and description are picked separately. The English en-AU has no name, so the name falls
    // back to de-DE, the first locale of all, and not to en-US; the description and the reported
    // locale still come from en-AU.
    auto coins = product("4", std::string("Coins"), std::string("CONSUMABLE"),
                         {{"de-DE", std::string("Münzen"), std::string("Viele")},
                          {"en-AU", std::nullopt, std::string("Lots of coins")},
                          {"en-US", std::string("Coins"), std::string("Coins desc")}});
    // Without an English locale the first in text order is used, so de-DE wins although fr-FR is
    // listed first. Neither has a description, so that key is left out.
    auto zed = product("5", std::string("Zed"), std::string("NON_CONSUMABLE"),
                       {{"fr-FR", std::string("Zède"), std::nullopt}, {"de-DE", std::string("Zett"), std::nullopt}});
    // The products are passed out of order so that the sorting shows. Products 3 and 6 have no
    // type and lead the list, with 3 first because it also lacks a reference name.
    tw.warehouse().replaceIAPCatalog("777", {gems, pro, product("3", std::nullopt, std::nullopt), coins, zed,
                                  product("6", std::string("Another"), std::nullopt)});
    // These updates must follow replaceIAPCatalog, which writes the rows they change. Both 2 and
    // NULL have to read as not shared.
    tw.sql("UPDATE iap_products SET family_sharable = 2 WHERE iap_id = '4';"
           "UPDATE iap_products SET family_sharable = NULL WHERE iap_id = '5';");
    tw.warehouse().setSyncState("777", DataSourceKind::iapCatalog, std::string("2024-03-15T00:00:00Z"), std::nullopt,
                     std::string("ok"), std::nullopt);

    // Missing types are counted as UNKNOWN and sorted under that word, so they come last in
    // by_type although the same products come first in the list. Within CONSUMABLE, Coins precedes
    // Gems 100 by reference name.
    EXPECT_EQ(QueryHelpers::jsonString(IAPCatalog::run(tw.warehouse(), "777")), canonical(R"json({
      "app_id": "777",
      "sync_status": "ok",
      "product_count": 6,
      "by_type": [
        {"iap_type": "AUTO_RENEWABLE_SUBSCRIPTION", "count": 1},
        {"iap_type": "CONSUMABLE", "count": 2},
        {"iap_type": "NON_CONSUMABLE", "count": 1},
        {"iap_type": "UNKNOWN", "count": 2}
      ],
      "products": [
        {"iap_id": "3", "family_sharable": false},
        {"iap_id": "6", "reference_name": "Another", "family_sharable": false},
        {"iap_id": "2", "reference_name": "Pro Monthly", "iap_type": "AUTO_RENEWABLE_SUBSCRIPTION",
         "subscription_period": "ONE_MONTH", "family_sharable": true,
         "display_name": "Pro Monthly", "display_description": "Monthly", "locale": "EN-US"},
        {"iap_id": "4", "reference_name": "Coins", "iap_type": "CONSUMABLE", "family_sharable": false,
         "display_name": "Münzen", "display_description": "Lots of coins", "locale": "en-AU"},
        {"iap_id": "1", "reference_name": "Gems 100", "product_id": "com.example.gems100", "iap_type": "CONSUMABLE",
         "state": "APPROVED", "family_sharable": false,
         "display_name": "100 Gems (UK)", "display_description": "A heap", "locale": "en-GB"},
        {"iap_id": "5", "reference_name": "Zed", "iap_type": "NON_CONSUMABLE", "family_sharable": false,
         "display_name": "Zett", "locale": "de-DE"}
      ],
      "note": "Includes inAppPurchasesV2 and auto-renewable subscriptions from subscriptionGroups."
    })json"));
}

}  // namespace
}  // namespace qelt
