// The in-app purchase catalogue job: products, subscriptions and their
// localisations replace the app's catalogue whole; failures keep the old one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JobTestQueries.h"
#include "SyncHarness.h"
#include "engine/IAPCatalogRows.h"
#include "support/IAPReports.h"

namespace qelt {
namespace {

using nlohmann::json;
using test::FakeResponse;
using test::iapResource;
using test::localization;
using test::subscriptionResource;

// The source whose sync state and status row the job tests read. The run log is keyed by the text
// "iap_catalog" instead, so a check of one doesn't cover the other.
constexpr auto kIAP = DataSourceKind::iapCatalog;

// The ids come back as a set, so the order of the links is lost and a missing "relationships"
// object gives an empty set rather than an error.
TEST(IAPCatalogRowsTest, RelationshipIds) {
    EXPECT_EQ(IAPCatalogRows::relationshipIds(json::object(), "x"), std::set<std::string>{});
    // A to-many link is an array. The numeric id 5 is skipped without giving up its neighbours,
    // which leaves a and b.
    const json many = {{"relationships", {{"x", {{"data", {{{"id", "a"}}, {{"id", 5}}, {{"id", "b"}}}}}}}}};
    EXPECT_EQ(IAPCatalogRows::relationshipIds(many, "x"), (std::set<std::string>{"a", "b"}));
    // A to-one link carries one object instead of an array and must give the same kind of set.
    const json one = {{"relationships", {{"x", {{"data", {{"id", "only"}}}}}}}};
    EXPECT_EQ(IAPCatalogRows::relationshipIds(one, "x"), (std::set<std::string>{"only"}));
    // A null "data" is how an empty to-one link is written. It must read as no ids, not as a
    // malformed answer.
    const json none = {{"relationships", {{"x", {{"data", nullptr}}}}}};
    EXPECT_TRUE(IAPCatalogRows::relationshipIds(none, "x").empty());
}

// Feeds hand-built answers to the two readers, with no server or warehouse involved. The products
// cover a full resource, a single linked localisation, a resource without attributes, one with
// only a reference name, and one whose id is no string.
TEST(IAPCatalogRowsTest, ProductsAndSubscriptions) {
    json bare = {{"type", "inAppPurchases"}, {"id", "p3"}};  // no attributes
    json referenceOnly = {{"type", "inAppPurchases"}, {"id", "p4"}, {"attributes", {{"referenceName", "Ref"}}}};
    json single = iapResource("p2", "Gems", {});
    // Overwrites the link list with a single object, so this product goes through the to-one form
    // of relationshipIds.
    single["relationships"]["inAppPurchaseLocalizations"] = {{"data", {{"type", "inAppPurchaseLocalizations"}, {"id", "l3"}}}};
    // p1 links l1 and l2, but "included" lists l2 first. The id l3 occurs twice: once with an
    // empty locale, and once under an unrelated type with a usable locale.
    const json answer = {
        {"data", {iapResource("p1", "Coins", {"l1", "l2"}), single, bare, referenceOnly, {{"id", 9}}}},
        {"included",
         {localization("l2", "de-DE", "Münzen", "Viele Münzen"), localization("l1", "en-US", "Coins"),
          localization("l3", "", "dropped"), {{"type", "somethingElse"}, {"id", "l3"}, {"attributes", {{"locale", "fr-FR"}}}}}}};
    const auto products = IAPCatalogRows::inAppPurchases(answer);
    // Five elements go in and four come out, because the one with the numeric id 9 is left out.
    ASSERT_EQ(products.size(), 4u);
    EXPECT_EQ(products[0].iapId, "p1");
    EXPECT_EQ(products[0].referenceName, "Coins");
    EXPECT_EQ(products[0].productId, "com.example.p1");
    EXPECT_EQ(products[0].iapType, "CONSUMABLE");
    EXPECT_EQ(products[0].state, "APPROVED");
    EXPECT_EQ(products[0].subscriptionPeriod, std::nullopt);
    ASSERT_EQ(products[0].localizations.size(), 2u);  // in "included" order
    EXPECT_EQ(products[0].localizations[0].locale, "de-DE");
    EXPECT_EQ(products[0].localizations[0].description, "Viele Münzen");
    // This is l1, made without a description. The field must stay empty rather than become an
    // empty text.
    EXPECT_EQ(products[0].localizations[1].description, std::nullopt);
    // One linked object; an empty locale is dropped; the type is not compared.
    ASSERT_EQ(products[1].localizations.size(), 1u);
    EXPECT_EQ(products[1].localizations[0].locale, "fr-FR");
    // A product without attributes is still kept under its id. Its optional fields stay empty, and
    // family sharing falls back to false.
    EXPECT_EQ(products[2], (IAPProductRow{"p3", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, {}}));
    EXPECT_EQ(products[3].referenceName, "Ref");

    // s2 has neither a type nor a "name" attribute, so what its row holds beyond the id shows what
    // the reader fills in by itself.
    const json subs = {{"data", {subscriptionResource("s1", "Pro", {"sl1"}), {{"id", "s2"}, {"attributes", {{"referenceName", "Ref"}}}}}},
                       {"included", {localization("sl1", "en-US", "Pro", "All features", "subscriptionLocalizations")}}};
    const auto subscriptions = IAPCatalogRows::subscriptions(subs);
    ASSERT_EQ(subscriptions.size(), 2u);
    EXPECT_EQ(subscriptions[0].iapType, "AUTO_RENEWABLE_SUBSCRIPTION");
    EXPECT_EQ(subscriptions[0].subscriptionPeriod, "ONE_MONTH");
    EXPECT_TRUE(subscriptions[0].familySharable);
    EXPECT_EQ(subscriptions[0].localizations.size(), 1u);
    EXPECT_EQ(subscriptions[1].referenceName, std::nullopt);  // no fallback for subscriptions
    // The answer gives s2 no type, so this value is set by the reader for subscriptions.
    EXPECT_EQ(subscriptions[1].iapType, "AUTO_RENEWABLE_SUBSCRIPTION");
}

// A resource repeated in one answer is read once, the first time.
TEST(IAPCatalogRowsTest, RepeatedIdsAreReadOnce) {
    // The two p1 entries differ in name, so the result tells which one was kept: Coins, the
    // earlier. The repeat doesn't stop the reading either, as p2 still follows.
    const json products = {{"data", {iapResource("p1", "Coins", {}), iapResource("p1", "Other", {}), iapResource("p2", "Gems", {})}}};
    const auto read = IAPCatalogRows::inAppPurchases(products);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].referenceName, "Coins");
    EXPECT_EQ(read[1].iapId, "p2");
    const json subs = {{"data", {subscriptionResource("s1", "Pro", {}), subscriptionResource("s1", "Pro", {})}}};
    EXPECT_EQ(IAPCatalogRows::subscriptions(subs).size(), 1u);
    // Group ids come back as a list in answer order, unlike relationship ids: g1, g2, g1 becomes
    // g1, g2.
    const json groups = {{"data", {{{"id", "g1"}}, {{"id", "g2"}}, {{"id", "g1"}}}}};
    EXPECT_EQ(IAPCatalogRows::groupIds(groups), (std::vector<std::string>{"g1", "g2"}));
}

// GoogleTest builds a new fixture for each test, so no catalogue or sync state carries over. The
// harness must stay declared before the catalogue server, which is constructed from its fake and
// would otherwise refer to a member not yet built.
class IAPCatalogJobTest : public ::testing::Test {
protected:
    test::SyncHarness h;
    test::IAPCatalogServer catalog{h.fake};

    // The tests query the warehouse right after this returns, so they depend on the job being over
    // by then.
    void sync(const std::string& appId = "111") {
        h.run([&](SyncEngine& e) { e.syncIAPCatalog(appId); });
    }
    std::int64_t count(const std::string& sql) { return test::scalarInt(h.warehouse(), sql); }
};

// Follows two snapshots through the job: one with a product and two groups, then an empty one.
TEST_F(IAPCatalogJobTest, ReplacesTheCatalogueWhole) {
    catalog.setInAppPurchases("111", {iapResource("p1", "Coins", {"l1"})}, {localization("l1", "en-US", "Coins")});
    // The third group has the number 3 as its id, which can't name a group to ask for. The run
    // must still end ok with the other two groups read.
    catalog.setGroups("111", {test::groupResource("g1", "Plans"), test::groupResource("g2", "More"), {{"id", 3}}});
    catalog.setSubscriptions("g1", {subscriptionResource("s1", "Pro", {"sl1"})},
                             {localization("sl1", "en-US", "Pro", "All", "subscriptionLocalizations")});
    catalog.setSubscriptions("g2", {subscriptionResource("s2", "Max", {})}, {});
    sync();

    const auto inApp = h.fake.requestsTo("/v1/apps/111/inAppPurchasesV2");
    ASSERT_EQ(inApp.size(), 1u);
    // The query is compared as a list of pairs, so the order of the parameters counts as well as
    // their values.
    EXPECT_EQ(inApp[0].query,
              (std::vector<std::pair<std::string, std::string>>{{"include", "inAppPurchaseLocalizations"}, {"limit", "200"}}));
    EXPECT_EQ(h.fake.requestsTo("/v1/apps/111/subscriptionGroups")[0].query,
              (std::vector<std::pair<std::string, std::string>>{{"limit", "50"}}));
    EXPECT_EQ(h.fake.requestsTo("/v1/subscriptionGroups/g1/subscriptions")[0].query,
              (std::vector<std::pair<std::string, std::string>>{{"include", "subscriptionLocalizations"}, {"limit", "50"}}));

    // Products and subscriptions share one table: p1, s1 and s2 make 3. The localisations are l1
    // and sl1, as s2 has none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM iap_products WHERE app_id = '111'"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iap_localizations"), 2);
    EXPECT_EQ(count("SELECT family_sharable FROM iap_products WHERE iap_id = 's1'"), 1);
    const auto state = h.warehouse().getSyncState("111", kIAP);
    EXPECT_EQ(state->status, "ok");
    // For this source the cursor holds the number of rows in the snapshot as text, not a place to
    // resume from.
    EXPECT_EQ(state->lastCursor, "3");
    EXPECT_EQ(test::lastRun(h.warehouse(), "iap_catalog")->rows, 3);
    EXPECT_EQ(h.status(kIAP).state, SyncSourceState::ok);
    EXPECT_EQ(h.status(kIAP).detail, "3 products (current catalog snapshot).");

    // The next snapshot replaces the old one whole, localisations included.
    catalog.setInAppPurchases("111", {}, {});
    // The fake still has subscriptions for g1 and g2, but with no group listed nothing leads to
    // them, so s1 and s2 must go as well.
    catalog.setGroups("111", {});
    sync();
    EXPECT_EQ(count("SELECT COUNT(*) FROM iap_products"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iap_localizations"), 0);
    EXPECT_EQ(h.warehouse().getSyncState("111", kIAP)->lastCursor, "0");
    EXPECT_EQ(h.status(kIAP).detail, "No IAPs or subscriptions found");
}

// Stores a good catalogue of one product first, then makes the second run fail at its last group,
// after other parts of the new catalogue could be read.
TEST_F(IAPCatalogJobTest, AFailedGroupKeepsTheStoredCatalogue) {
    catalog.setInAppPurchases("111", {iapResource("p1", "Coins", {})}, {});
    catalog.setGroups("111", {});
    sync();
    ASSERT_EQ(count("SELECT COUNT(*) FROM iap_products"), 1);

    // The new answer holds p9 and s1, so a job that stored parts as they arrived would leave one
    // of them behind or lose p1.
    catalog.setInAppPurchases("111", {iapResource("p9", "Gems", {})}, {});
    catalog.setGroups("111", {test::groupResource("g1", "Plans"), test::groupResource("g2", "More")});
    catalog.setSubscriptions("g1", {subscriptionResource("s1", "Pro", {})}, {});
    catalog.setSubscriptionsResponse("g2", FakeResponse::appleError(500, "Server error"));
    sync();

    EXPECT_EQ(count("SELECT COUNT(*) FROM iap_products WHERE iap_id = 'p1'"), 1);
    // Together with the check for p1, a total of 1 proves that neither p9 nor s1 was written.
    EXPECT_EQ(count("SELECT COUNT(*) FROM iap_products"), 1);
    const auto state = h.warehouse().getSyncState("111", kIAP);
    EXPECT_EQ(state->status, "error");
    // Still the count from the first run: a failure changes the status but leaves the cursor
    // describing the catalogue that is really stored.
    EXPECT_EQ(state->lastCursor, "1");
    const auto run = test::lastRun(h.warehouse(), "iap_catalog");
    EXPECT_EQ(run->rows, 0);
    EXPECT_EQ(run->error, state->lastError);
    EXPECT_EQ(h.status(kIAP).state, SyncSourceState::error);
    // The progress text of the step that failed stays in the status row, next to the error.
    EXPECT_EQ(h.status(kIAP).detail, "Fetching subscription groups…");
    // A search limited to position 0 is a prefix test, which leaves the rest of the message open.
    EXPECT_EQ(h.status(kIAP).error->rfind("HTTP 500", 0), 0u);
}

}  // namespace
}  // namespace qelt
