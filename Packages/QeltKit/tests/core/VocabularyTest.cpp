/*
 * Pins the text forms of the vocabulary enums and of the app summary record: raw words, display
 * texts and JSON. Tables pair enum values with literal strings, and loops send them through the
 * conversions in one or both directions. An unknown word gives an empty optional when parsed from
 * plain text, but throws DataCorruptedError when decoded from JSON. The tests share no state, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "core/Vocabulary.h"

using namespace qelt;
using nlohmann::json;

TEST(VocabularyTest, DataSourceKindsInOrderWithRawValuesAndNames) {
    struct Row {
        DataSourceKind kind;
        const char* raw;
        const char* display;
    };
    const Row rows[] = {
        {DataSourceKind::reviews, "reviews", "Reviews"},
        {DataSourceKind::subscriptionEvents, "subscription_events", "Subscriptions"},
        {DataSourceKind::analytics, "analytics", "Analytics"},
        {DataSourceKind::salesReports, "sales_reports", "Downloads / Sales"},
        {DataSourceKind::iapCatalog, "iap_catalog", "IAP Catalog"},
        {DataSourceKind::financeReports, "finance_reports", "Finance"},
    };
    // ASSERT stops the test on a length mismatch, before the loop indexes both lists by the same
    // position; a new kind therefore needs a row here, in the same place.
    ASSERT_EQ(kAllDataSourceKinds.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(kAllDataSourceKinds[i], rows[i].kind) << i;
        EXPECT_EQ(rawValue(rows[i].kind), rows[i].raw);
        EXPECT_EQ(id(rows[i].kind), rows[i].raw);
        EXPECT_EQ(displayName(rows[i].kind), rows[i].display);
        // The parser returns an optional, and comparing it with a plain kind also fails when it is
        // empty.
        EXPECT_EQ(dataSourceKindFromRaw(rows[i].raw), rows[i].kind);
        EXPECT_EQ(json(rows[i].kind), json(rows[i].raw));
    }
}

// Matching does no trimming, case folding or prefix search: "sales" is not taken for
// "sales_reports", nor the display name "Reviews" for "reviews".
TEST(VocabularyTest, ConstructionFromTextIsExact) {
    for (const char* text : {"Reviews", "reviews ", " reviews", "subscriptions", "", "REVIEWS", "sales"}) {
        EXPECT_FALSE(dataSourceKindFromRaw(text).has_value()) << '"' << text << '"';
    }
    EXPECT_EQ(dataSourceKindFromRaw("subscription_events"), DataSourceKind::subscriptionEvents);

    // Stored state words are snake_case; readiness words are lower camel case.
    EXPECT_EQ(syncSourceStateFromRaw("waiting_on_apple"), SyncSourceState::waitingOnApple);
    // Both enums have a waitingOnApple value but spell it differently, so each parser must refuse
    // the other's word.
    EXPECT_FALSE(promptReadinessFromRaw("waiting_on_apple").has_value());
    EXPECT_EQ(promptReadinessFromRaw("waitingOnApple"), PromptReadiness::waitingOnApple);
    EXPECT_FALSE(syncSourceStateFromRaw("waitingOnApple").has_value());
    EXPECT_FALSE(reportDayStatusFromRaw("OK").has_value());
}

TEST(VocabularyTest, StateWordsRoundTrip) {
    const std::pair<SyncSourceState, const char*> states[] = {
        {SyncSourceState::neverSynced, "never_synced"}, {SyncSourceState::idle, "idle"},
        {SyncSourceState::syncing, "syncing"},          {SyncSourceState::waitingOnApple, "waiting_on_apple"},
        {SyncSourceState::error, "error"},              {SyncSourceState::ok, "ok"},
    };
    for (auto [state, raw] : states) {
        EXPECT_EQ(rawValue(state), raw);
        EXPECT_EQ(syncSourceStateFromRaw(raw), state);
        // This loop covers decoding from JSON, while the report day loop below covers encoding to
        // it.
        EXPECT_EQ(json(raw).get<SyncSourceState>(), state);
    }
    const std::pair<ReportDayStatus, const char*> days[] = {
        {ReportDayStatus::ok, "ok"},         {ReportDayStatus::empty, "empty"}, {ReportDayStatus::gone, "gone"},
        {ReportDayStatus::pending, "pending"}, {ReportDayStatus::error, "error"},
    };
    for (auto [status, raw] : days) {
        EXPECT_EQ(rawValue(status), raw);
        EXPECT_EQ(reportDayStatusFromRaw(raw), status);
        EXPECT_EQ(json(status), json(raw));
    }
    const std::tuple<PromptReadiness, const char*, const char*> readiness[] = {
        {PromptReadiness::ready, "ready", "Ready"},
        {PromptReadiness::waitingOnApple, "waitingOnApple", "Waiting on Apple"},
        {PromptReadiness::empty, "empty", "Not synced yet"},
        {PromptReadiness::unknown, "unknown", "Unknown"},
    };
    for (auto [r, raw, text] : readiness) {
        EXPECT_EQ(rawValue(r), raw);
        // The label can't be derived from the raw word: empty is shown as "Not synced yet".
        EXPECT_EQ(label(r), text);
        EXPECT_EQ(promptReadinessFromRaw(raw), r);
    }
    EXPECT_EQ(WarehouseSettingKey::selectedAppId, "selected_app_id");
    EXPECT_EQ(WarehouseSettingKey::mcpEnabled, "mcp_enabled");
}

TEST(VocabularyTest, DecodingRejectsUnknownWordsAndNonStrings) {
    EXPECT_EQ(json("sales_reports").get<DataSourceKind>(), DataSourceKind::salesReports);
    // Wrong words, numbers and null must all surface as DataCorruptedError, so callers have one
    // error type to catch for bad input.
    EXPECT_THROW((void)json("sales").get<DataSourceKind>(), DataCorruptedError);
    EXPECT_THROW((void)json(3).get<DataSourceKind>(), DataCorruptedError);
    EXPECT_THROW((void)json(nullptr).get<SyncSourceState>(), DataCorruptedError);
    EXPECT_THROW((void)json("Ok").get<ReportDayStatus>(), DataCorruptedError);
    // Inside a larger document too.
    auto list = json::parse(R"(["reviews","analytics"])").get<std::vector<DataSourceKind>>();
    // The outer parentheses are needed because the preprocessor would otherwise split the macro
    // arguments at the comma inside the braces.
    EXPECT_EQ(list, (std::vector{DataSourceKind::reviews, DataSourceKind::analytics}));
}

TEST(VocabularyTest, AppSummaryJsonKeepsAbsentSkuApartFromEmpty) {
    const QeltAppSummary noSku{"123", "Focus", "com.example.focus", std::nullopt};
    const QeltAppSummary emptySku{"123", "Focus", "com.example.focus", ""};
    EXPECT_NE(noSku, emptySku);
    // Unequal values may share a hash in general; this pins that the hash tells a missing sku from
    // an empty one for this pair.
    EXPECT_NE(std::hash<QeltAppSummary>{}(noSku), std::hash<QeltAppSummary>{}(emptySku));

    const json j = noSku;
    // A missing sku leaves the key out instead of writing null, which is what lets the round trips
    // below keep nullopt and "" apart.
    EXPECT_FALSE(j.contains("sku"));
    EXPECT_EQ(j, json::parse(R"({"id":"123","name":"Focus","bundleId":"com.example.focus"})"));
    EXPECT_EQ(json(emptySku)["sku"], "");
    EXPECT_EQ(j.get<QeltAppSummary>(), noSku);
    EXPECT_EQ(json(emptySku).get<QeltAppSummary>(), emptySku);

    // Key order as written: id, name, bundleId, sku.
    const nlohmann::ordered_json ordered = QeltAppSummary{"1", "A", "b", "SKU1"};
    // Only ordered_json can show the writing order, since plain json sorts its keys and would put
    // bundleId first.
    EXPECT_EQ(ordered.dump(), R"({"id":"1","name":"A","bundleId":"b","sku":"SKU1"})");
    EXPECT_EQ(ordered.get<QeltAppSummary>().sku, "SKU1");

    // A null sku reads as absent; unknown keys are ignored.
    auto withNull = json::parse(R"({"id":"9","name":"N","bundleId":"b","sku":null,"extra":1})").get<QeltAppSummary>();
    EXPECT_FALSE(withNull.sku.has_value());

    // The repeated noSku collapses only if equality and hash agree: three insertions, two
    // elements.
    std::unordered_set<QeltAppSummary> set{noSku, emptySku, noSku};
    EXPECT_EQ(set.size(), 2u);
}

// Each text has a single flaw: one of the three required keys missing, a number as id, a number as
// sku, or an array instead of an object. The sku may be absent or null, but a value of the wrong
// type is still an error.
TEST(VocabularyTest, AppSummaryDecodingRequiresItsTexts) {
    for (const char* text : {
             R"({"name":"N","bundleId":"b"})",
             R"({"id":"1","bundleId":"b"})",
             R"({"id":"1","name":"N"})",
             R"({"id":1,"name":"N","bundleId":"b"})",
             R"({"id":"1","name":"N","bundleId":"b","sku":5})",
             R"(["1","N","b"])",
         }) {
        EXPECT_THROW((void)json::parse(text).get<QeltAppSummary>(), DataCorruptedError) << text;
    }
}
