// The runtime in process: JSON-RPC dispatch, the tool table, argument rules
// and the sync-request hand-off, against a temporary warehouse.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "McpTestSupport.h"
#include "queries/QueryHelpers.h"
#include "support/MoneyFixtures.h"
#include "support/TempWarehouse.h"

namespace qelt::test {
namespace {

using nlohmann::json;

// Feeds JSON-RPC text straight into the runtime and checks what comes back and what the call left
// behind. For the fixture tests, SetUp seeds a temporary warehouse, and makeRuntime ties a runtime
// to it and to the counting waker, so a test can compare the reply with the queued sync requests
// and the wakes. Calls pass from toolResult through call and reply down to handle, and the helpers
// unwrap the answer on the way back: first the JSON, then the result, then the JSON inside its
// text. The last test stands apart: it gives the runtime its own warehouse and an opener, and
// replaces the file while threads are calling.
class RuntimeTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a test may clear the tracked apps or close
    // the warehouse without disturbing the next one.
    void SetUp() override { seedFixtureAccount(tw.warehouse()); }

    // The runtime works on the fixture's own warehouse, so what a test changes through tw after
    // this call is seen by later calls. Several runtimes with different default apps can share it
    // within one test.
    QeltMCPRuntime makeRuntime(std::optional<std::string> defaultApp = std::nullopt) {
        return QeltMCPRuntime(tw.warehouse(), std::move(defaultApp), waker);
    }
    // Returns none when the runtime stays silent, which the callers must check before use. Text
    // that is not JSON makes parse throw and so fails the test.
    std::optional<json> reply(QeltMCPRuntime& rt, const std::string& message) {
        const auto r = rt.handle(message);
        if (!r) return std::nullopt;
        // McpChild frames messages by line, so a raw line feed would split one reply in two.
        // Pretty-printed tool text passes, because its line feeds are escaped inside the JSON
        // string.
        EXPECT_EQ(r->find('\n'), std::string::npos) << "replies are compact: " << *r;
        return json::parse(*r);
    }
    // Wraps the params in a full tools/call message. The id is a parameter so that a test can
    // check that it comes back unchanged. With no reply it records a failure and returns a null
    // value, on which contains() is simply false.
    json call(QeltMCPRuntime& rt, const json& params, const json& id = 1) {
        const auto r = reply(rt, json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}}.dump());
        EXPECT_TRUE(r.has_value());
        return r.value_or(json());
    }
    // The parsed result text of a successful tool call.
    json toolResult(QeltMCPRuntime& rt, const json& params) {
        const json r = call(rt, params);
        EXPECT_TRUE(r.contains("result")) << r.dump();
        // An EXPECT does not stop the function, and operator[] on a const json must not be used
        // with a key that is absent, so this return has to come before the lookup below.
        if (!r.contains("result")) return json();
        const auto& content = r["result"]["content"];
        EXPECT_EQ(content.size(), 1u);
        EXPECT_EQ(content[0]["type"], "text");
        // The tool's record is JSON serialized into a string member of the reply, hence this
        // second parse after the one in reply.
        return json::parse(content[0]["text"].get<std::string>());
    }
    // Signed, so that it compares with int expectations without mixing signed and unsigned.
    std::int64_t pendingRequests() { return static_cast<std::int64_t>(tw->pendingSyncRequests().size()); }

    // Outlives the runtimes made from it: they are locals of a test body, and the fixture is
    // destroyed after the body ends.
    TempWarehouse tw;
    // Shared ownership lets the test read the count while a runtime holds the same waker.
    std::shared_ptr<CountingWaker> waker = std::make_shared<CountingWaker>();
};

// Messages and their replies: what goes back, and what never does.
TEST_F(RuntimeTest, DispatchTable) {
    struct Case {
        const char* message;
        const char* expected;  // compact JSON, or nullptr for no reply
    };
    // The rows fix when silence is right. A ping is answered even without an id, and then the
    // reply has no id member; an id of null comes back as null. An unknown method is an error only
    // with an id that is not null. The two initialized notifications stay silent even with an id,
    // and so does input that does not parse, is no object or has no text as its method.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
        {R"({"id":0,"method":"ping"})", R"({"jsonrpc":"2.0","id":0,"result":{}})"},
        {R"({"id":{"a":[1,2]},"method":"ping"})", R"({"jsonrpc":"2.0","id":{"a":[1,2]},"result":{}})"},
        {R"({"id":[1,"x"],"method":"ping"})", R"({"jsonrpc":"2.0","id":[1,"x"],"result":{}})"},
        {R"({"id":"abc","method":"resources/list"})",
         R"({"jsonrpc":"2.0","id":"abc","error":{"code":-32601,"message":"Method not found: resources/list"}})"},
        {R"({"id":2,"method":"PING"})",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: PING"}})"},
        // A method name is shown whole and escaped: a NUL cannot cut it short.
        {R"({"id":3,"method":"ping\u0000x"})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: ping\\u0000x"}})"},
        {R"({"method":"resources/list"})", nullptr},
        {R"({"id":null,"method":"resources/list"})", nullptr},
        {R"({"id":5,"method":"notifications/initialized"})", nullptr},
        {R"({"id":5,"method":"initialized"})", nullptr},
        {R"({"id":1})", nullptr},
        {R"({"id":1,"method":7})", nullptr},
        {R"([{"id":1,"method":"ping"}])", nullptr},
        {"42", nullptr},
        {"not json", nullptr},
        {"", nullptr},
        {"{\"id\":1,\"method\":\"ping\",\"x\":\"\xff\xfe\"}", nullptr},  // invalid UTF-8
        {R"({"id":1,"method":"ping"} trailing)", nullptr},
    };
    auto rt = makeRuntime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto r = reply(rt, c.message);
        // The streamed text of an expectation is evaluated only when it fails, so r is not
        // dereferenced here while it is empty.
        if (!c.expected) {
            EXPECT_FALSE(r.has_value()) << r->dump();
        } else {
            ASSERT_TRUE(r.has_value());
            // Compares parsed values, so the order of keys does not matter, but a missing id and
            // an id of null still differ.
            EXPECT_EQ(*r, json::parse(c.expected));
        }
    }
}

TEST_F(RuntimeTest, DeepNestingIsRefusedAndTheNextMessageIsServed) {
    auto rt = makeRuntime();
    std::string deep = R"({"id":1,"method":"ping","params":)";
    // Each bracket opens one more array level, 100000 in all and none closed. A parser that
    // recursed without a limit could exhaust the stack here instead of returning no reply.
    for (int i = 0; i < 100000; ++i) deep += '[';
    EXPECT_FALSE(rt.handle(deep).has_value());
    // Uses the same runtime on purpose: the refused message must leave no state behind that spoils
    // the next one.
    EXPECT_TRUE(rt.handle(R"({"id":1,"method":"ping"})").has_value());
}

TEST_F(RuntimeTest, InitializeAlwaysAnswersItsOwnProtocolVersion) {
    auto rt = makeRuntime();
    // The client asks for 2099-01-01 and still gets 2024-11-05: the requested version is neither
    // echoed nor refused.
    const auto r = reply(rt, R"({"id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})");
    ASSERT_TRUE(r);
    // The whole result is compared, so a capability or server field added to the handshake has to
    // be added here too.
    EXPECT_EQ((*r)["result"], json::parse(R"({"protocolVersion":"2024-11-05","capabilities":{"tools":{}},
        "serverInfo":{"name":"korvani","version":"1.0.0"}})"));
    // Also for a notification: the handshake has no side effects.
    EXPECT_TRUE(rt.handle(R"({"method":"initialize"})").has_value());
}

TEST_F(RuntimeTest, ToolsListIsTheFixedTable) {
    auto rt = makeRuntime();
    // The cursor is ignored: the full table comes back in one page.
    const auto r = reply(rt, R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})");
    ASSERT_TRUE(r);
    const json& tools = (*r)["result"]["tools"];
    // Fatal on a mismatch, because the loop below indexes the first eight entries without a
    // further check.
    ASSERT_EQ(tools.size(), 8u);
    // The order is part of the check: index i picks the same tool from the reply, from these names
    // and from props.
    const char* names[] = {"qelt_review_analysis", "qelt_subscription_health", "qelt_conversion_funnel",
                           "qelt_sync_status",     "qelt_data_catalog",        "qelt_downloads",
                           "qelt_iap_catalog",     "qelt_finance_reports"};
    // Property names with their type and description ("" for none).
    const std::vector<std::vector<std::array<const char*, 3>>> props = {
        {{"appId", "string", "App ID or omit for default"},
         {"periodDays", "number", "Lookback days (default 30)"},
         {"minRating", "number", ""},
         {"maxRating", "number", ""},
         {"territory", "string", "e.g. IND"}},
        {{"appId", "string", ""}, {"periodDays", "number", ""}},
        {{"appId", "string", ""}, {"periodDays", "number", ""}, {"territory", "string", ""}},
        {{"appId", "string", ""}, {"forceSync", "boolean", "Queue a sync request for the desktop app"}},
        {{"appId", "string", ""}},
        {{"appId", "string", ""},
         {"periodDays", "number", "Lookback days (default 30)"},
         {"territory", "string", "e.g. IND, US"}},
        {{"appId", "string", ""}},
        {{"appId", "string", ""}, {"periodDays", "number", "Informational; finance is fiscal-period based"}},
    };
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(names[i]);
        const json& t = tools[i];
        EXPECT_EQ(t["name"], names[i]);
        // Exactly name, description and inputSchema, so an extra member fails.
        EXPECT_EQ(t.size(), 3u);
        EXPECT_EQ(t["inputSchema"]["type"], "object");
        // No argument is declared as required, not even appId, since a call without it falls back
        // to a tracked app or the start-up default.
        EXPECT_FALSE(t["inputSchema"].contains("required"));
        const json& p = t["inputSchema"]["properties"];
        // The equal size together with the lookup of each name below proves that the two sets of
        // properties are the same, with nothing extra in the schema.
        EXPECT_EQ(p.size(), props[i].size());
        for (const auto& [name, type, description] : props[i]) {
            ASSERT_TRUE(p.contains(name)) << name;
            EXPECT_EQ(p[name]["type"], type);
            // Tests the first character: an empty text means that the schema must have no
            // description key at all, rather than an empty one.
            if (*description) EXPECT_EQ(p[name]["description"], description);
            else EXPECT_FALSE(p[name].contains("description")) << name;
        }
    }
    EXPECT_EQ(tools[0]["description"],
              "Analyze App Store written reviews: lifetime + period histogram, territories, negatives, Apple AI "
              "summaries.");
    EXPECT_EQ(tools[5]["description"], "Daily downloads/units and proceeds from SALES SUMMARY reports (day-old).");
    // The non-ASCII characters travel as UTF-8 bytes, not escapes.
    const std::string raw = *rt.handle(R"({"id":1,"method":"tools/list"})");
    // Searches the raw reply, because parsing would turn escapes and UTF-8 bytes into the same
    // text. The literal is split before "Device" because a hex escape takes in all hex digits that
    // follow, and D and e would be read as part of \x97.
    EXPECT_NE(raw.find("Impressions (Counts + undimensioned Unique) \xE2\x86\x92 page views \xE2\x86\x92 downloads. "
                       "impressions_unique matches ASC UI Impressions (overview Unique Counts only \xE2\x80\x94 "
                       "never SUM unique by Source Type\xC3\x97" "Device)."),
              std::string::npos);
}

TEST_F(RuntimeTest, PeriodDaysIsReadAsAWholeNumberAndClamped) {
    auto rt = makeRuntime();
    // The fraction is dropped and the result held within 1 to 365: 7.9 gives 7, 365.99 gives 365,
    // and 0 or -5 gives 1. Text goes by the same rule, so "7.9" is 7 and "400" is 365. Without the
    // argument it is 30.
    const std::pair<json, int> cases[] = {
        {json::object(), 30},          {{{"periodDays", 0}}, 1},      {{{"periodDays", -5}}, 1},
        {{{"periodDays", 400}}, 365},  {{{"periodDays", 7.9}}, 7},    {{{"periodDays", 365.99}}, 365},
        {{{"periodDays", -2.5}}, 1},   {{{"periodDays", 12}}, 12},
        // A number written as text reads like the number.
        {{{"periodDays", "7"}}, 7},    {{{"periodDays", "30"}}, 30},  {{{"periodDays", "7.9"}}, 7},
        {{{"periodDays", "-5"}}, 1},   {{{"periodDays", "400"}}, 365}, {{{"periodDays", "+14"}}, 14},
    };
    for (const auto& [args, days] : cases) {
        SCOPED_TRACE(args.dump());
        const json result = toolResult(rt, {{"name", "qelt_downloads"}, {"arguments", args}});
        // The tool reports the period it used, which makes the clamped value visible without
        // looking at rows.
        EXPECT_EQ(result["period"]["days"], days);
    }
}

// Arguments of the wrong type are errors that name the argument and the type
// it must have, never silently replaced by a default; the id of an app that
// is neither tracked nor in the warehouse is an error naming the tracked apps.
TEST_F(RuntimeTest, WrongArgumentTypesAndUnknownAppsAreErrors) {
    auto rt = makeRuntime();
    // The common start of the messages; a case adds what was passed instead, so [7] ends in "not
    // an array.".
    const std::string number = "periodDays must be a number (or a decimal number written as text, such as \"7\"), ";
    const std::string appIdType = "appId must be a text or a whole number, ";
    const std::string unknown999 =
        "No app with the id \"999\" is tracked or has data in the warehouse. Tracked apps: 100 (alpha app), "
        "200 (Beta App). Pass one of these ids as appId.";
    struct Case {
        const char* tool;
        json args;
        std::string message;
    };
    // The order of checks shows in two rows. The unknown app with forceSync set must fail before
    // anything is queued, and qelt_iap_catalog refuses a wrong periodDays although its schema does
    // not list that argument. The explicit length 5 keeps the NUL and the x after "100", which a
    // plain C string would lose.
    const Case cases[] = {
        {"qelt_downloads", {{"appId", json::array({200})}}, appIdType + "not an array."},
        {"qelt_downloads", {{"appId", {{"id", 200}}}}, appIdType + "not an object."},
        {"qelt_downloads", {{"appId", true}}, appIdType + "not the boolean true."},
        {"qelt_downloads", {{"appId", 200.5}}, appIdType + "not the number 200.5."},
        {"qelt_downloads", {{"appId", nullptr}}, appIdType + "not null."},
        {"qelt_downloads", {{"appId", 999}}, unknown999},
        {"qelt_sync_status", {{"appId", "999"}, {"forceSync", true}}, unknown999},
        // Shown whole and escaped: not cut at the NUL, not taken for 100.
        {"qelt_downloads", {{"appId", std::string("100\0x", 5)}},
         "No app with the id \"100\\u0000x\" is tracked or has data in the warehouse. Tracked apps: 100 (alpha app), "
         "200 (Beta App). Pass one of these ids as appId."},
        {"qelt_data_catalog", {{"appId", ""}},
         "No app with the id \"\" is tracked or has data in the warehouse. Tracked apps: 100 (alpha app), 200 (Beta "
         "App). Pass one of these ids as appId."},
        {"qelt_downloads", {{"periodDays", "abc"}}, number + "not the text \"abc\"."},
        {"qelt_downloads", {{"periodDays", "7days"}}, number + "not the text \"7days\"."},
        {"qelt_downloads", {{"periodDays", " 7"}}, number + "not the text \" 7\"."},
        {"qelt_downloads", {{"periodDays", "1e3"}}, number + "not the text \"1e3\"."},
        {"qelt_downloads", {{"periodDays", ""}}, number + "not the text \"\"."},
        {"qelt_downloads", {{"periodDays", nullptr}}, number + "not null."},
        {"qelt_downloads", {{"periodDays", json::object()}}, number + "not an object."},
        {"qelt_downloads", {{"periodDays", json::array({7})}}, number + "not an array."},
        {"qelt_iap_catalog", {{"periodDays", false}}, number + "not the boolean false."},
        {"qelt_review_analysis", {{"minRating", "high"}},
         "minRating must be a number (or a decimal number written as text, such as \"7\"), not the text \"high\"."},
        {"qelt_review_analysis", {{"minRating", 5}, {"maxRating", "2"}},
         "minRating (5) must not be greater than maxRating (2)."},
        {"qelt_review_analysis", {{"territory", 91}}, "territory must be a text, not the number 91."},
        {"qelt_downloads", {{"territory", nullptr}}, "territory must be a text, not null."},
        {"qelt_sync_status", {{"forceSync", "yes"}}, "forceSync must be true or false, not the text \"yes\"."},
        {"qelt_sync_status", {{"forceSync", "true"}}, "forceSync must be true or false, not the text \"true\"."},
        {"qelt_sync_status", {{"forceSync", 1}}, "forceSync must be true or false, not the number 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
        // A text id, unlike the default 1, shows that the error carries the caller's id and its
        // type.
        const json r = call(rt, {{"name", c.tool}, {"arguments", c.args}}, "req");
        ASSERT_TRUE(r.contains("error")) << r.dump();
        EXPECT_EQ(r["error"], json({{"code", -32000}, {"message", c.message}}));
        EXPECT_EQ(r["id"], "req");
    }
    // Covers the row that asked for forceSync with an unknown app: a refused call leaves neither a
    // queued request nor a wake.
    EXPECT_EQ(pendingRequests(), 0);
    EXPECT_EQ(waker->count, 0);

    // Well-typed ratings in either form pass; equal bounds are no crossing.
    for (const json& args : {json{{"minRating", "4"}, {"maxRating", 5}}, json{{"minRating", 3}, {"maxRating", 3.9}}}) {
        SCOPED_TRACE(args.dump());
        EXPECT_TRUE(call(rt, {{"name", "qelt_review_analysis"}, {"arguments", args}}).contains("result"));
    }
    // A long text is cut in the message.
    const json longText = call(rt, {{"name", "qelt_downloads"}, {"arguments", {{"periodDays", std::string(500, 'x')}}}});
    // The 500 characters alone would pass this bound, so at most a part of the value can be
    // quoted.
    EXPECT_LT(longText["error"]["message"].get<std::string>().size(), 200u);

    // Stored names are shown whole too.
    tw->setTrackedApps({{"100", std::string("alpha\0\napp", 10), "com.alpha", std::nullopt}});
    EXPECT_EQ(call(rt, {{"name", "qelt_downloads"}, {"arguments", {{"appId", "999"}}}})["error"]["message"],
              "No app with the id \"999\" is tracked or has data in the warehouse. Tracked apps: 100 "
              "(alpha\\u0000\\u000aapp). Pass one of these ids as appId.");

    // With no app tracked, the message says so.
    tw->setTrackedApps({});
    EXPECT_EQ(call(rt, {{"name", "qelt_downloads"}, {"arguments", {{"appId", "999"}}}})["error"]["message"],
              "No app with the id \"999\" is tracked or has data in the warehouse. No app is tracked yet: add the app "
              "in Korvani and sync it first.");
}

TEST_F(RuntimeTest, OutOfRangeNumbersFailEveryToolNamingTheArgument) {
    auto rt = makeRuntime();
    // All of these lie outside the signed 64-bit range, whose limits are -2^63 and 2^63 - 1.
    // 18446744073709551615 fits an unsigned integer but not a signed one, and the text
    // "9223372036854775808" is just one too large. Such values are errors, not clamped to 1 or 365
    // like 400 or -5.
    const std::pair<const char*, json> cases[] = {
        {"qelt_data_catalog", {{"periodDays", 1e300}}},
        {"qelt_iap_catalog", {{"periodDays", -1e19}}},
        {"qelt_sync_status", {{"periodDays", 18446744073709551615ULL}}},
        {"qelt_review_analysis", {{"minRating", 9.3e18}}},
        {"qelt_review_analysis", {{"maxRating", -9.3e18}}},
        {"qelt_data_catalog", {{"periodDays", "9223372036854775808"}}},
        {"qelt_review_analysis", {{"minRating", "-99999999999999999999.5"}}},
    };
    for (const auto& [tool, args] : cases) {
        SCOPED_TRACE(args.dump());
        const json r = call(rt, {{"name", tool}, {"arguments", args}}, "req");
        ASSERT_TRUE(r.contains("error")) << r.dump();
        EXPECT_EQ(r["error"]["code"], -32000);
        EXPECT_EQ(r["id"], "req");
        // Each case has a single argument, so the first key is the one the message has to name.
        EXPECT_NE(r["error"]["message"].get<std::string>().find(args.begin().key()), std::string::npos);
    }
    // -2^63 itself is still a number of the range, as a number and as text.
    EXPECT_TRUE(call(rt, {{"name", "qelt_data_catalog"}, {"arguments", {{"periodDays", -9223372036854775808.0}}}})
                    .contains("result"));
    // The range is lopsided: -2^63 fits while 2^63 does not, so a check by absolute value would
    // wrongly refuse this one.
    EXPECT_TRUE(call(rt, {{"name", "qelt_data_catalog"}, {"arguments", {{"periodDays", "-9223372036854775808"}}}})
                    .contains("result"));
    EXPECT_EQ(pendingRequests(), 0);
}

TEST_F(RuntimeTest, AppResolution) {
    // Tracked apps come by name, case ignored: "alpha app" (100) before "Beta App" (200).
    auto rt = makeRuntime("999");
    // Not tracked, but with rows: sales under its id, or finance rows naming it.
    tw->upsertSalesMetric("300", "2024-01-01", "S", "1", "US", 1, std::nullopt, std::nullopt, std::string("USD"),
                          std::nullopt, std::nullopt);
    // App 400 appears here as a column of a finance row, while sales rows are stored under the
    // app's id. Either kind is enough for an untracked app to be accepted.
    tw->upsertFinanceEvent("V", "2025", "01", "US", std::nullopt, std::nullopt, std::string("400"), std::nullopt, 1,
                           1.0, std::string("USD"), std::nullopt, std::nullopt, std::nullopt);
    // The empty arguments resolve to 100, not to the start-up default 999: the first tracked app
    // goes before it. The number 200.0 has no fraction and reads as "200", whereas 200.5 is
    // refused as a type error.
    const std::pair<json, const char*> cases[] = {
        {json::object(), "100"},
        {{{"appId", 200}}, "200"},  // App Store ids are numbers: read as their decimal text
        {{{"appId", 200.0}}, "200"},
        {{{"appId", 200u}}, "200"},
        {{{"appId", "200"}}, "200"},
        {{{"appId", "300"}}, "300"},
        {{{"appId", 400}}, "400"},
    };
    for (const auto& [args, app] : cases) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(toolResult(rt, {{"name", "qelt_sync_status"}, {"arguments", args}})["app_id"], app);
    }
    // Apps tracked after start-up count; with none, the start-up default.
    tw->setTrackedApps({});
    // This is the runtime made before the list was cleared, so the tracked apps are looked up
    // again on each call and not remembered from its construction.
    EXPECT_EQ(toolResult(rt, {{"name", "qelt_sync_status"}})["app_id"], "999");
    // With neither a tracked app nor a default there is nothing to fall back on, and a call
    // without appId has to fail.
    auto bare = makeRuntime();
    const json r = call(bare, {{"name", "qelt_downloads"}});
    EXPECT_EQ(r["error"], json({{"code", -32000}, {"message", "appId is required (no tracked app configured)."}}));
    // The tool is looked up before the app, and arguments that are no object are no arguments.
    const std::pair<json, std::string> first[] = {
        {{{"name", "nope"}}, "Unknown tool: nope"},
        {{{"name", "nope"}, {"arguments", {{"appId", "999"}}}}, "Unknown tool: nope"},
        {{{"name", "qelt_downloads"}, {"arguments", R"({"appId":"100"})"}},
         R"(arguments must be an object, not the text "{\"appId\":\"100\"}".)"},
        {{{"name", "qelt_downloads"}, {"arguments", 7}}, "arguments must be an object, not the number 7."},
        {{{"name", "qelt_downloads"}, {"arguments", json::array()}}, "arguments must be an object, not an array."},
    };
    // Both runtimes must give the same message. The bare one could not resolve an app, so this
    // shows that the tool name and the shape of the arguments are checked first.
    for (const auto& [params, message] : first) {
        EXPECT_EQ(call(rt, params)["error"]["message"], message) << params.dump();
        EXPECT_EQ(call(bare, params)["error"]["message"], message) << params.dump();
    }
    // Null counts as no arguments, unlike the text, number and array above. The app is then the
    // default 999, which answers although it is not tracked.
    EXPECT_TRUE(call(rt, {{"name", "qelt_downloads"}, {"arguments", nullptr}}).contains("result"));
}

TEST_F(RuntimeTest, UnknownToolsAndOddParams) {
    auto rt = makeRuntime();
    // Names must match exactly: another case, a trailing space or an invisible character makes a
    // different tool. The length 18 is the 16 characters of the name, the NUL and the x. A name
    // that is no text, or is missing, is reported as an empty one.
    const std::pair<json, const char*> cases[] = {
        {{{"name", "QELT_DOWNLOADS"}}, "Unknown tool: QELT_DOWNLOADS"},
        // The name is shown whole, as a JSON string: nothing in it cuts the
        // text short or passes for a tool's name.
        {{{"name", "qelt_downloads "}}, "Unknown tool: qelt_downloads "},
        {{{"name", std::string("qelt_sync_status\0x", 18)}}, "Unknown tool: qelt_sync_status\\u0000x"},
        {{{"name", "qelt_downloads\xE2\x80\x8B"}}, "Unknown tool: qelt_downloads\\u200b"},
        {{{"name", "qelt_downloads\"\n"}}, "Unknown tool: qelt_downloads\\\"\\n"},
        {{{"name", 7}}, "Unknown tool: "},
        {json::object(), "Unknown tool: "},
        {"text params", "Unknown tool: "},
    };
    for (const auto& [params, message] : cases) {
        SCOPED_TRACE(params.dump());
        EXPECT_EQ(call(rt, params)["error"], json({{"code", -32000}, {"message", message}}));
    }
    // A failing call that is a notification gets nothing; a successful one still runs and answers.
    EXPECT_FALSE(rt.handle(R"({"method":"tools/call","params":{"name":"nope"}})").has_value());
    // Success and failure differ without an id: the failed call above is dropped, while this
    // result is sent.
    EXPECT_TRUE(rt.handle(R"({"method":"tools/call","params":{"name":"qelt_iap_catalog"}})").has_value());
}

TEST_F(RuntimeTest, EveryToolAnswersWithTheQueryRecordAsSortedPrettyJson) {
    auto rt = makeRuntime();
    const char* tools[] = {"qelt_review_analysis", "qelt_subscription_health", "qelt_conversion_funnel",
                           "qelt_sync_status",     "qelt_data_catalog",        "qelt_downloads",
                           "qelt_iap_catalog",     "qelt_finance_reports"};
    for (const char* name : tools) {
        SCOPED_TRACE(name);
        // All eight tools get the same arguments, so those whose schema has no periodDays must
        // accept it too.
        const json r = call(rt, {{"name", name}, {"arguments", {{"appId", "100"}, {"periodDays", 7}}}});
        ASSERT_TRUE(r.contains("result")) << r.dump();
        const std::string text = r["result"]["content"][0]["text"];
        // A json object keeps its keys sorted, so encoding this value again gives sorted output.
        // Equal bytes below therefore prove the key order of the original text as well as its
        // layout.
        const json parsed = json::parse(text);
        EXPECT_TRUE(parsed.is_object());
        // Pretty-printed with the shared encoder: same bytes as encoding the parse again.
        EXPECT_EQ(text, QueryHelpers::encode(parsed));
        EXPECT_NE(text.find("\n  \""), std::string::npos);
    }
    // Gives no appId, so the territory filter must not disturb the fallback to the first tracked
    // app.
    const json downloads = toolResult(rt, {{"name", "qelt_downloads"}, {"arguments", {{"territory", "IN"}}}});
    EXPECT_EQ(downloads["app_id"], "100");
}

// What an agent reads: downloads apart from updates and in-app purchases,
// money per currency, and a week of a steady subscriber base whose proceeds
// are the renewals received, not seven days of the daily stock added up.
TEST_F(RuntimeTest, FiguresAgentsReadAddUp) {
    auto rt = makeRuntime();
    // App 300 is not tracked; the calls below find it through its rows.
    seedMixedSales(tw.warehouse(), "300");
    const json downloads = toolResult(rt, {{"name", "qelt_downloads"}, {"arguments", {{"appId", 300}}}});
    EXPECT_EQ(downloads["app_id"], "300");
    // The total covers all kinds of units: 25 downloads, 500 updates and 5 in-app purchases make
    // 530. The 25 are in turn 21 first-time downloads and 4 redownloads.
    EXPECT_EQ(downloads["total_units"], 530);
    EXPECT_EQ(downloads["downloads"], 25);
    EXPECT_EQ(downloads["first_time_downloads"], 21);
    EXPECT_EQ(downloads["redownloads"], 4);
    EXPECT_EQ(downloads["updates"], 500);
    EXPECT_EQ(downloads["in_app_purchases"], 5);
    // Amounts in GBP, JPY and USD cannot be added up, so no single total may appear.
    EXPECT_FALSE(downloads.contains("total_proceeds"));
    EXPECT_EQ(downloads["proceeds_by_currency"], json::parse(R"([{"currency":"GBP","amount":21},
        {"currency":"JPY","amount":3703},{"currency":"USD","amount":35}])"));

    seedSteadySubscribers(tw.warehouse(), "300");
    const json subs =
        toolResult(rt, {{"name", "qelt_subscription_health"}, {"arguments", {{"appId", "300"}, {"periodDays", "7"}}}});
    EXPECT_EQ(subs["period"]["days"], 7);
    // Fatal, because the next lines read index 1.
    ASSERT_EQ(subs["proceeds_by_currency"].size(), 2u);
    EXPECT_EQ(subs["proceeds_by_currency"][1]["currency"], "USD");
    // One renewal of 6.99 a day over 7 days gives 48.93. Adding up the daily stock of 699 would
    // give 4893 instead.
    EXPECT_NEAR(subs["proceeds_by_currency"][1]["developer_proceeds"].get<double>(), 7 * 6.99, 1e-9);
    // The stock of the latest day: 100 active subscribers at 6.99 each make 699. The tolerance
    // absorbs floating-point rounding.
    EXPECT_NEAR(subs["latest_recurring_proceeds_by_currency"][0]["developer_proceeds"].get<double>(), 699, 1e-9);
    EXPECT_EQ(subs["period_stats"]["active_subscribers_latest"], 100);
}

TEST_F(RuntimeTest, ForceSyncQueuesOneRequestAndWakesTheApp) {
    auto rt = makeRuntime();
    // The counts are running totals, since the cases share one warehouse and one waker: 0, then 1,
    // then 2. Changing the order of the rows changes the expected numbers.
    const std::pair<json, int> cases[] = {
        {{{"forceSync", false}}, 0},
        {{{"forceSync", true}}, 1},
        {{{"forceSync", true}, {"appId", "200"}}, 2},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args.dump());
        toolResult(rt, {{"name", "qelt_sync_status"}, {"arguments", args}});
        EXPECT_EQ(pendingRequests(), expected);
        EXPECT_EQ(waker->count, expected);
    }
    // forceSync on any other tool is ignored.
    toolResult(rt, {{"name", "qelt_data_catalog"}, {"arguments", {{"forceSync", true}}}});
    const auto rows = tw->pendingSyncRequests();
    // Still two rows, so the forceSync given to qelt_data_catalog added none. Fatal, because the
    // rows are indexed next.
    ASSERT_EQ(rows.size(), 2u);
    // The first request named no app and was queued for the resolved one, 100.
    EXPECT_EQ(rows[0].appId, "100");
    EXPECT_EQ(rows[1].appId, "200");
    EXPECT_FALSE(rows[0].source.has_value());
}

TEST_F(RuntimeTest, AFailingWarehouseIsAnErrorAndTheRuntimeGoesOn) {
    auto rt = makeRuntime();
    // Closes the warehouse that the runtime is still using, so the failure arises inside the tool
    // call and has to be turned into an error reply.
    tw->close();
    const json r = call(rt, {{"name", "qelt_downloads"}});
    EXPECT_EQ(r["error"]["code"], -32000);
    EXPECT_EQ(r["error"]["message"], "The warehouse is closed.");
    // Ping needs no warehouse and must still be answered after the failed call.
    EXPECT_EQ(reply(rt, R"({"id":1,"method":"ping"})")->at("result"), json::object());
}


// Files moved over the warehouse's path while calls run on several threads:
// a call in flight on the old file finishes (or is answered again), every
// call after the swap reads the new file, and no call fails on the way.
TEST(RuntimeWarehouseSwap, AFileReplacedUnderCallsInFlightIsReopenedOnce) {
    const auto dir = makeUniqueTempDir("qelt-runtime-swap");
    const auto path = dir / "warehouse.sqlite";
    // One store serves all the files, so each open, including those made by the runtime, works
    // with the same secrets.
    const auto secrets = makeInMemorySecretStore();
    // Builds a file whose one tracked app carries the given id, so the app that a call reports
    // tells which file it read. The file is closed before it returns, so the later rename moves a
    // finished file.
    auto makeFile = [&](const std::filesystem::path& file, const std::string& appId) {
        auto w = Warehouse::open(file, secrets);
        w->setTrackedApps({{appId, "App " + appId, "com.app" + appId, std::nullopt}});
        w->upsertReviews({{"r" + appId, appId, 5, "t", "b", "US", "n", "2026-01-01"}});
        w->close();
    };
    makeFile(path, "1");
    // Counts the calls of the opener alone; the first warehouse is opened directly. It is atomic
    // because any calling thread may be the one that reopens.
    std::atomic<int> opens{0};
    {
        // The enclosing block ends the runtime before the path is opened again for the final
        // check. The opener captures opens and secrets by reference, so both are declared outside
        // the block.
        QeltMCPRuntime rt(
            Warehouse::open(path, secrets),
            [&](const std::filesystem::path& file) {
                ++opens;
                return Warehouse::open(file, secrets);
            },
            std::nullopt, std::make_shared<CountingWaker>());
        // Used by the four caller threads and by the test's own thread at once. It names no app,
        // so the answer follows the tracked app of the current file.
        auto appOfCall = [&rt] {
            return json::parse(rt.callTool("qelt_data_catalog", json::object()))["app_id"].get<std::string>();
        };

        std::atomic<bool> stop{false};
        std::mutex failureMutex;
        std::vector<std::string> failures;
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; ++t) {
            callers.emplace_back([&] {
                while (!stop.load()) {
                    // An exception that left a thread function would end the whole process, so a
                    // failed call is kept as text and reported after the join.
                    try {
                        (void)appOfCall();
                    } catch (const std::exception& e) {
                        // Several callers may fail at the same time, and a vector does not allow
                        // concurrent push_back.
                        std::lock_guard lock(failureMutex);
                        failures.push_back(e.what());
                    }
                }
            });
        }
        // Four swaps, to apps 2 to 5. Each one is waited for before the next, so no file is
        // replaced unseen and the number of reopens can be checked exactly.
        for (int n = 2; n <= 5; ++n) {
            const std::string app = std::to_string(n);
            // Built in the same directory, so the rename stays on one file system and puts the new
            // file in place in one step.
            makeFile(dir / "next.sqlite", app);
            std::filesystem::rename(dir / "next.sqlite", path);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            std::string seen;
            // Calls until the answer comes from the new file. On a time-out the old app stays in
            // seen, and the expectation below fails with both values.
            while ((seen = appOfCall()) != app && std::chrono::steady_clock::now() < deadline) {
            }
            EXPECT_EQ(seen, app);
        }
        stop.store(true);
        // After the join no caller is left, so failures can be read below without the lock.
        for (auto& t : callers) t.join();
        EXPECT_TRUE(failures.empty()) << failures.size() << " failed calls, first: " << failures.front();
        // One reopen for each of the four swaps, although five threads may notice the same swap.
        EXPECT_EQ(opens.load(), 4);
    }
    // The old connections left nothing at the path for the last file to take in.
    auto last = Warehouse::open(path, secrets);
    EXPECT_EQ(last->trackedApps().at(0).id, "5");
    EXPECT_EQ(last->reviewCount("5"), 1);
    // Lets go of the last warehouse before its directory is deleted.
    last.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qelt::test
