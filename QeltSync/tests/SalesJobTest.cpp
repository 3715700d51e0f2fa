/*
 * Checks the daily sales sync against a scripted report server, then the row import and the date
 * reading on their own. The fixture tests script an answer per day, run SyncEngine::syncSales
 * through the harness and read the outcome back from the server's request log, the warehouse
 * tables, the app's sync state and the status rows gathered in history. Days settled in
 * report_days are shared by the apps of one warehouse, so tests with several runs depend on their
 * order and clear the request log in between. The last tests call buildSalesImport and
 * normalizedReportDate directly, without engine or server.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

#include "JobTestQueries.h"
#include "SyncHarness.h"
#include "engine/SalesReportImport.h"
#include "support/SalesReportServer.h"

namespace qelt {
namespace {

using test::FakeResponse;
using test::SalesSummaryRow;
using test::salesRow;

constexpr auto kSales = DataSourceKind::salesReports;
// The days a five-day sync walks at the harness clock's starting time, 2026-03-15, with yesterday
// last. Tests slice it by position (begin() + 2 is 2026-03-12), so its order and length matter to
// them.
const std::vector<std::string> kWindow = {"2026-03-10", "2026-03-11", "2026-03-12", "2026-03-13", "2026-03-14"};

// Filled by position from the SELECT in stored(), so the fields must keep the order of the
// selected columns.
struct StoredSale {
    std::string day, sku, productType, territory;
    std::int64_t units;
    // Totals for the stored row, not unit prices: 4 units at 0.70 are expected as proceeds of
    // 2.80.
    double customerPrice, proceeds;
    std::optional<std::string> appleId, title, currency;
};

// How one day was settled: the tests expect "ok", "empty" or "gone", with detail carrying the
// server's text for a gone day. A day that is still open has no row at all.
struct ReportDayRow {
    std::string status;
    std::optional<std::string> detail;
};

class SalesJobTest : public ::testing::Test {
protected:
    // Must be declared before sales: members are initialised in declaration order, and sales is
    // built from h.fake.
    test::SyncHarness h;
    test::SalesReportServer sales{h.fake};
    std::vector<SourceStatus> history;  // every sales row the store took, in order

    // The connection has no receiver object, so the lambda runs directly in the thread that emits
    // the signal. It copies the status at that moment, which is why history keeps the intermediate
    // steps that later updates overwrite in the store.
    void SetUp() override {
        QObject::connect(&h.store, &SyncStatusStore::statusesChanged,
                         [this] { history.push_back(h.store.status(kSales)); });
    }

    // The default of 5 days matches the length of kWindow; tests that need a shorter walk pass
    // their own count.
    void syncSales(const std::string& appId, const std::optional<std::string>& name, int days = 5) {
        h.run([&](SyncEngine& e) { e.syncSales(appId, name, days); });
    }

    // Returns one app's rows in a fixed order, so tests can pick them by index. Territory sorts
    // last: for the same day, SKU and product type, "DE" comes before "US".
    std::vector<StoredSale> stored(const std::string& appId) {
        return h.warehouse().read([&](Db& db) {
            std::vector<StoredSale> rows;
            auto& s = db.prepare(
                "SELECT report_date, sku, product_type, territory, units, customer_price, developer_proceeds,"
                " apple_identifier, title, currency FROM sales_metrics WHERE app_id = ?1"
                " ORDER BY report_date, sku, product_type, territory");
            s.bind(1, appId);
            while (s.step()) {
                rows.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.int64(4), s.real(5), s.real(6),
                                s.optText(7), s.optText(8), s.optText(9)});
            }
            return rows;
        });
    }

    // Keyed by day alone, since settled days carry no app. Prove that a day is unsettled with
    // size() or count(): operator[] on the returned map would insert a blank entry for a missing
    // day and hide the difference.
    std::map<std::string, ReportDayRow> reportDays() {
        return h.warehouse().read([&](Db& db) {
            std::map<std::string, ReportDayRow> days;
            auto& s = db.prepare(
                "SELECT report_date, status, detail FROM report_days WHERE source = 'sales' AND report_type = 'SALES'");
            while (s.step()) days[s.text(0)] = {s.text(1), s.optText(2)};
            return days;
        });
    }

    // Every day of the window has one download of each app.
    void serveTwoApps() {
        // The two apps get different units, 2 and 3, so rows stored under the wrong app show up in
        // the unit checks.
        for (const std::string& day : kWindow) sales.setDay(day, {salesRow("111", day, 2), salesRow("222", day, 3)});
    }

    // A status without detail becomes an empty text instead of being dropped, so index i here and
    // history[i] describe the same update.
    std::vector<std::string> details() const {
        std::vector<std::string> texts;
        for (const SourceStatus& row : history) texts.push_back(row.detail.value_or(""));
        return texts;
    }
};

// Three runs on one warehouse, each building on the last: five days fetched, then one after the
// clock moves, then none.
TEST_F(SalesJobTest, FirstRunBackfillsTheWindowThenOnlyNewDaysAreRequested) {
    for (const std::string& day : kWindow) sales.setDay(day, {salesRow("111", day, 4)});

    syncSales("111", "App 111");

    EXPECT_EQ(sales.requestedDays(), kWindow) << "oldest first, ending yesterday (GMT texts of local days)";
    // Compared as an ordered list, so a parameter that is added, dropped or moved fails the test.
    // The date is that of the last day walked.
    const std::vector<std::pair<std::string, std::string>> query = {
        {"filter[frequency]", "DAILY"},  {"filter[reportDate]", "2026-03-14"},
        {"filter[reportType]", "SALES"}, {"filter[reportSubType]", "SUMMARY"},
        {"filter[vendorNumber]", h.client->vendorNumber()}, {"filter[version]", "1_0"}};
    EXPECT_EQ(sales.lastQuery(), query);

    const auto rows = stored("111");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.front().day, "2026-03-10");
    EXPECT_EQ(rows.front().units, 4);
    // The report gives amounts per unit and the table holds them multiplied by the units, here 4 *
    // 0.70 = 2.80. The tolerance absorbs floating-point rounding.
    EXPECT_NEAR(rows.front().proceeds, 4 * 0.70, 1e-9);
    EXPECT_NEAR(rows.front().customerPrice, 4 * 0.99, 1e-9);
    EXPECT_EQ(rows.front().appleId, "111");
    for (const auto& [day, row] : reportDays()) EXPECT_EQ(row.status, "ok") << day;

    const auto state = h.warehouse().getSyncState("111", kSales);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, "ok");
    EXPECT_EQ(state->lastCursor, "2026-03-14");
    EXPECT_EQ(state->lastSyncedAt, "2026-03-15T20:00:00Z");
    EXPECT_FALSE(state->lastError);

    const SourceStatus& row = h.status(kSales);
    EXPECT_EQ(row.state, SyncSourceState::ok);
    EXPECT_EQ(row.rowCount, 5);
    EXPECT_EQ(row.coverageFrom, "2026-03-10");
    EXPECT_EQ(row.coverageTo, "2026-03-14");
    // Progress is reset once the run ends; the 5 of 5 reached on the way is visible only in
    // history below.
    EXPECT_EQ(row.progressTotal, 0);
    EXPECT_EQ(row.detail, "5 days with sales · Apple keeps ~365 days; we keep what we downloaded forever. "
                          "Fetched 5 new day(s) within the last 5 day(s).");
    const auto texts = details();
    // One opening text, five day texts and at least one closing status make 7. Stopping here also
    // protects the fixed indexes into texts and history that follow.
    ASSERT_GE(texts.size(), 7u);
    EXPECT_EQ(texts[0], "Backfilling up to 5 day(s)…");
    EXPECT_EQ(texts[1], "Scanning 2026-03-10…");
    EXPECT_EQ(history[1].progressCurrent, 1);
    EXPECT_EQ(history[5].progressCurrent, 5);
    EXPECT_EQ(history[5].progressTotal, 5);

    // A day later: one new day, the rest settled.
    sales.clearRequests();
    // Without this, details().front() below would still be the opening text of the first run.
    history.clear();
    // Makes 2026-03-15 yesterday and moves the five-day window to 2026-03-11 through 2026-03-15.
    // The detail still speaks of 6 days with sales, because that figure counts the stored days,
    // including 2026-03-10, which has left the window.
    h.clock->advance(std::chrono::hours(24));
    sales.setDay("2026-03-15", {salesRow("111", "2026-03-15", 1)});
    syncSales("111", "App 111");
    EXPECT_EQ(sales.requestedDays(), std::vector<std::string>{"2026-03-15"});
    EXPECT_EQ(details().front(), "Updating sales — only days not already downloaded…");
    EXPECT_EQ(h.status(kSales).detail, "6 days with sales · Apple keeps ~365 days; we keep what we downloaded "
                                       "forever. Fetched 1 new day(s) within the last 5 day(s).");
    EXPECT_EQ(h.warehouse().getSyncState("111", kSales)->lastCursor, "2026-03-15");

    // Nothing new: no request at all.
    sales.clearRequests();
    // The clock has not moved since the previous run, so the whole window is settled already.
    syncSales("111", "App 111");
    EXPECT_TRUE(sales.requestedDays().empty());
    EXPECT_EQ(h.status(kSales).detail, "6 days with sales · Apple keeps ~365 days; we keep what we downloaded "
                                       "forever. Up to date within the last 5 day(s) (no new days to fetch).");
}

TEST_F(SalesJobTest, NotFoundAndGoneDays) {
    // Older days: 404 settles "empty", 410 settles "gone" with the client's text; yesterday's 404 ends the walk.
    sales.setDayResponse("2026-03-10", FakeResponse::appleError(410, "Report expired."));
    sales.setDayResponse("2026-03-11", FakeResponse::appleError(404, "No sales."));
    sales.setDay("2026-03-12", {salesRow("111", "2026-03-12", 1)});
    sales.setDay("2026-03-13", {salesRow("999", "2026-03-13", 1)});  // another vendor app only
    sales.setDayResponse("2026-03-14", FakeResponse::appleError(404));

    syncSales("111", "App 111");

    EXPECT_EQ(sales.requestedDays(), kWindow);
    auto days = reportDays();
    // Checked before the lookups below, because operator[] would add missing days to this local
    // map.
    ASSERT_EQ(days.size(), 4u) << "yesterday stays unsettled";
    EXPECT_EQ(days["2026-03-10"].status, "gone");
    EXPECT_EQ(days["2026-03-10"].detail, "Gone: Report expired.");
    EXPECT_EQ(days["2026-03-11"].status, "empty");
    EXPECT_FALSE(days["2026-03-11"].detail);
    EXPECT_EQ(days["2026-03-12"].status, "ok");
    EXPECT_EQ(days["2026-03-13"].status, "empty") << "no row of a tracked app";

    const auto texts = details();
    ASSERT_GE(texts.size(), 2u);
    // The retry notice is the last update but one: the closing "ok" status follows it, so a day
    // not yet published is no error.
    EXPECT_EQ(texts[texts.size() - 2], "2026-03-14 not published yet; will retry later");
    EXPECT_EQ(h.status(kSales).state, SyncSourceState::ok);
    // The two figures count different things. Fetched covers the days whose report was downloaded,
    // 2026-03-12 and 2026-03-13; days with sales covers only 2026-03-12, as the other report held
    // no row for this app. The 410 and 404 days count in neither.
    EXPECT_EQ(h.status(kSales).detail, "1 days with sales · Apple keeps ~365 days; we keep what we downloaded "
                                       "forever. Fetched 2 new day(s) within the last 5 day(s).");
    // The cursor is the last settled day, even though that day was empty; the unpublished
    // 2026-03-14 does not move it.
    EXPECT_EQ(h.warehouse().getSyncState("111", kSales)->lastCursor, "2026-03-13");

    // Next run: only yesterday again, now published.
    sales.clearRequests();
    sales.setDay("2026-03-14", {salesRow("111", "2026-03-14", 2)});
    syncSales("111", "App 111");
    // Also shows that the "gone" and "empty" days are final: neither 2026-03-10 nor 2026-03-11 is
    // requested again.
    EXPECT_EQ(sales.requestedDays(), std::vector<std::string>{"2026-03-14"});
    EXPECT_EQ(reportDays()["2026-03-14"].status, "ok");
}

// A 404 is read by the age of the day. In the test above the one for 2026-03-11 settles the day as
// empty, while here 2026-03-13 is recent enough to count as not published, so it stays open and
// the walk stops before 2026-03-14.
TEST_F(SalesJobTest, NotFoundForTheDayBeforeYesterdayEndsTheWalkToo) {
    sales.setDayResponse("2026-03-13", FakeResponse::appleError(404));
    syncSales("111", "App 111");
    const std::vector<std::string> expected(kWindow.begin(), kWindow.begin() + 4);
    EXPECT_EQ(sales.requestedDays(), expected) << "yesterday is not requested in that run";
    EXPECT_EQ(reportDays().count("2026-03-13"), 0u);
}

// Each case fails on the third day of the window. The two days before it must stay settled, the
// failing day must stay open, and the following run must resume there.
TEST_F(SalesJobTest, FailuresEndInTheErrorStateKeepingSettledDays) {
    struct Case {
        const char* name;
        std::vector<FakeResponse> answers;  // for 2026-03-12
        // Left empty when the exact wording is not checked; an error text must be present all the
        // same.
        std::string message;
        // No value means the status must carry no hint, not that the hint goes unchecked.
        std::optional<std::string> fixHint;
    };
    const std::string hint401 =
        "Re-check Issuer ID, Key ID, and .p8 from the same Team key row. Confirm Access is Admin — not Developer or "
        "App Manager.";
    std::vector<Case> cases = {
        {"401", {FakeResponse::appleError(401, "Bad key.")}, "HTTP 401: Bad key.", hint401},
        {"403",
         {FakeResponse::appleError(403, "No access.")},
         "Forbidden: No access.. Developer and App Manager keys are too limited — use an Admin Team key for "
         "analytics, sales, and finance.",
         "Under Access, choose Admin — not Developer or App Manager. Generate a new Team key, then replace the Key "
         "ID and .p8 in Korvani. The Issuer ID stays the same."},
        {"500", {FakeResponse::appleError(500, "Boom.")}, "HTTP 500: Boom.", std::nullopt},
        {"429", {FakeResponse::rateLimited("1")}, "Rate limited by App Store Connect. Retrying…", std::nullopt},
        {"cut-off body", {FakeResponse::cutGzip(test::salesSummaryText({salesRow("111", "2026-03-12", 1)}))}, "",
         std::nullopt},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A harness per case instead of the fixture's h, so days settled in one case cannot be
        // skipped in the next.
        test::SyncHarness local;
        test::SalesReportServer server(local.fake);
        for (const std::string& day : kWindow) server.setDay(day, {salesRow("111", day, 1)});
        // Must follow the loop that serves the whole window, as it replaces the good answer for
        // 2026-03-12.
        server.setDaySequence("2026-03-12", c.answers);
        local.run([](SyncEngine& e) { e.syncSales("111", "App 111", 5); });

        const SourceStatus& row = local.status(kSales);
        EXPECT_EQ(row.state, SyncSourceState::error);
        ASSERT_TRUE(row.error);
        if (!c.message.empty()) {
            EXPECT_EQ(*row.error, c.message);
        }
        EXPECT_EQ(row.fixHint, c.fixHint);
        const auto state = local.warehouse().getSyncState("111", kSales);
        EXPECT_EQ(state->status, "error");
        // The stored error and the shown one must agree, which also covers the case whose wording
        // is not checked.
        EXPECT_EQ(state->lastError, row.error);
        EXPECT_EQ(state->lastCursor, "2026-03-11") << "the cursor reached is written";
        EXPECT_TRUE(local.warehouse().hasReportDay("sales", "SALES", "2026-03-11"));
        EXPECT_FALSE(local.warehouse().hasReportDay("sales", "SALES", "2026-03-12"));
        EXPECT_TRUE(local.engine->running().empty());

        // The next run picks up where this one failed.
        server.setDay("2026-03-12", {salesRow("111", "2026-03-12", 1)});
        server.clearRequests();
        local.run([](SyncEngine& e) { e.syncSales("111", "App 111", 5); });
        // Position 2 is the failed 2026-03-12, so the run asks for three days and leaves the first
        // two alone.
        EXPECT_EQ(server.requestedDays(), std::vector<std::string>(kWindow.begin() + 2, kWindow.end()));
        EXPECT_EQ(local.status(kSales).state, SyncSourceState::ok);
        EXPECT_FALSE(local.status(kSales).error);
    }
}

// A report may hold several lines for the same day, SKU, product type and territory, differing in
// device or price. They must be merged into one stored row by adding units and unit price times
// units.
TEST_F(SalesJobTest, RowsSplitByDeviceAndPriceAddUpToTheReportTotals) {
    const std::string day = "2026-03-14";
    // Takes the cells as text, as they stand in a report, and overwrites the 0 units given to
    // salesRow.
    auto row = [&](const char* device, const char* units, const char* proceeds, const char* price) {
        SalesSummaryRow r = salesRow("111", day, 0);
        r.device = device;
        r.units = units;
        r.developerProceeds = proceeds;
        r.customerPrice = price;
        return r;
    };
    // Here units and customer price are both negative, so plainly multiplying them would add 0.99.
    // The refund has to lower the total by 0.99 instead, as the sum in check() expects. Its
    // proceeds are positive, and -1 * 0.70 gives the -0.70 directly.
    SalesSummaryRow refund = row("iPhone", "-1", "0.70", "-0.99");
    sales.setDay(day, {row("iPhone", "3", "0.70", "0.99"), row("iPad", "2", "0.70", "0.99"),
                       row("iPhone", "1", "1.40", "1.99"), refund, salesRow("111", day, 7, "DE")});

    // Runs after both imports. A failed ASSERT_EQ leaves only this lambda, not the test around it.
    auto check = [&] {
        const auto rows = stored("111");
        ASSERT_EQ(rows.size(), 2u);
        const StoredSale& de = rows[0];
        const StoredSale& us = rows[1];
        EXPECT_EQ(de.territory, "DE");
        EXPECT_EQ(de.units, 7);
        EXPECT_EQ(us.territory, "US");
        // The four US lines give 5 units, proceeds of 2.10 + 1.40 + 1.40 - 0.70 = 4.20 and a
        // customer price of 2.97 + 1.98 + 1.99 - 0.99 = 5.95.
        EXPECT_EQ(us.units, 3 + 2 + 1 - 1);
        EXPECT_NEAR(us.proceeds, 3 * 0.70 + 2 * 0.70 + 1.40 - 0.70, 1e-9);
        EXPECT_NEAR(us.customerPrice, 3 * 0.99 + 2 * 0.99 + 1.99 - 0.99, 1e-9);
    };
    h.run([](SyncEngine& e) { e.syncSales("111", "App 111", 1); });
    check();
    EXPECT_EQ(h.status(kSales).rowCount, 2);

    // Importing the same report again leaves the same rows (no doubling).
    h.warehouse().write([](Db& db) { db.exec("DELETE FROM report_days; DELETE FROM report_day_imports;"); });
    sales.clearRequests();
    h.run([](SyncEngine& e) { e.syncSales("111", "App 111", 1); });
    // Proves that the report really was fetched a second time; without a fetch, check() would pass
    // on the old rows. The sales_metrics rows were kept, so an import that added to them would
    // give 10 US units instead of 5.
    EXPECT_EQ(sales.requestedDays().size(), 1u);
    check();
}

TEST_F(SalesJobTest, TwoTrackedAppsSyncedOneAfterTheOtherBothGetTheirRows) {
    // Both apps are tracked before the first run, which is what lets one download store rows for
    // the two of them.
    h.warehouse().setTrackedApps({{"111", "App 111", "com.example.one", std::nullopt},
                                  {"222", "App 222", "com.example.two", std::nullopt}});
    serveTwoApps();

    syncSales("111", "App 111");
    EXPECT_EQ(sales.requestedDays().size(), 5u);
    sales.clearRequests();
    syncSales("222", "App 222");
    EXPECT_TRUE(sales.requestedDays().empty()) << "days settled by the first app are skipped";

    EXPECT_EQ(stored("111").size(), 5u);
    ASSERT_EQ(stored("222").size(), 5u);
    EXPECT_EQ(stored("222").front().units, 3);
    // Counts the rows of the app just synced: the table holds ten by now, five for each app.
    EXPECT_EQ(h.status(kSales).rowCount, 5);
    // The cursor is kept per app and is written even though this run requested nothing.
    EXPECT_EQ(h.warehouse().getSyncState("222", kSales)->lastCursor, "2026-03-14");
}

// A settled day is skipped only if its report was imported with the app already known. When an app
// is added later, days that had a report are fetched again, while "gone" and "empty" days have
// nothing to offer and stay as they are.
TEST_F(SalesJobTest, AnAppTrackedAfterTheDaysWereSettledStillGetsItsRows) {
    h.warehouse().setTrackedApps({{"111", "App 111", "com.example.one", std::nullopt}});
    serveTwoApps();
    // These two answers must come after serveTwoApps(), which sets a report for every day of the
    // window.
    sales.setDayResponse("2026-03-10", FakeResponse::appleError(410));
    sales.setDayResponse("2026-03-11", FakeResponse::appleError(404));

    syncSales("111", "App 111");
    EXPECT_EQ(stored("111").size(), 3u);
    EXPECT_TRUE(stored("222").empty());
    const auto settledBefore = reportDays();

    h.warehouse().addTrackedApp({"222", "App 222", "com.example.two", std::nullopt});
    sales.clearRequests();
    syncSales("222", "App 222");
    const std::vector<std::string> refetched(kWindow.begin() + 2, kWindow.end());
    EXPECT_EQ(sales.requestedDays(), refetched) << "the days with reports are fetched again, once";
    EXPECT_EQ(stored("222").size(), 3u);
    EXPECT_EQ(stored("111").size(), 3u);
    // Fetching a day again updates its entry instead of adding one, and the days without a report
    // keep theirs.
    EXPECT_EQ(reportDays().size(), settledBefore.size());
    EXPECT_EQ(reportDays()["2026-03-10"].status, "gone");
    EXPECT_EQ(h.status(kSales).detail, "3 days with sales · Apple keeps ~365 days; we keep what we downloaded "
                                       "forever. Fetched 3 new day(s) within the last 5 day(s).");

    sales.clearRequests();
    syncSales("222", "App 222");
    // The refetch made for 222 must not reopen the days for 111.
    syncSales("111", "App 111");
    EXPECT_TRUE(sales.requestedDays().empty());
}

// The synced app's name, "Chess", is part of the title "Chess Clock", but the row carries the
// identifier 200. The identifier decides, even though the run was started for 100.
TEST_F(SalesJobTest, ARowIsStoredOnlyForTheAppItNamesNotForAnAppWhoseNameIsInItsTitle) {
    h.warehouse().setTrackedApps({{"100", "Chess", "com.example.chess", std::nullopt},
                                  {"200", "Chess Clock", "com.example.clock", std::nullopt}});
    SalesSummaryRow clock = salesRow("200", "2026-03-14", 4);
    clock.title = "Chess Clock";
    clock.developerProceeds = "0.70";
    sales.setDay("2026-03-14", {clock});

    syncSales("100", "Chess", 1);

    EXPECT_TRUE(stored("100").empty());
    ASSERT_EQ(stored("200").size(), 1u);
    EXPECT_NEAR(stored("200")[0].proceeds, 2.80, 1e-9);
    // Sums over all apps, so a second copy of the row under any app would give 8.
    EXPECT_EQ(test::scalarInt(h.warehouse(), "SELECT SUM(units) FROM sales_metrics"), 4) << "counted once";
}

TEST_F(SalesJobTest, InAppPurchasesAreRecognisedByTheirAppsSku) {
    // Apple names an in-app purchase's app by the app's SKU in "Parent Identifier".
    auto iap = [](const std::string& day) {
        SalesSummaryRow row = salesRow("555", day, 2);
        row.sku = "coins";
        row.title = "Coins";
        row.productTypeIdentifier = "IA1";
        row.parentIdentifier = "sku.111";
        return row;
    };
    sales.setDay("2026-03-13", {salesRow("111", "2026-03-13", 1), iap("2026-03-13")});
    // This day can be matched only through the SKU learnt from the app's own row on 2026-03-13, so
    // it relies on the days being walked oldest first.
    sales.setDay("2026-03-14", {iap("2026-03-14")});  // no row of the app itself that day

    syncSales("111", "Example", 2);

    const auto rows = stored("111");
    // The app's own row and the purchase on 2026-03-13, then the purchase alone on 2026-03-14.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].day, "2026-03-14");
    EXPECT_EQ(rows[2].productType, "IA1");
    EXPECT_EQ(rows[2].appleId, "555");
    EXPECT_EQ(h.warehouse().read([](Db& db) {
        auto& s = db.prepare("SELECT sku FROM apps WHERE app_id = '111'");
        return s.step() ? s.optText(0) : std::nullopt;
    }),
              "sku.111")
        << "the SKU is kept for later days";
}

TEST_F(SalesJobTest, EmptyVendorNumberRequestsNothing) {
    // Credentials are handed over when a client is built, so this test makes its own client and
    // engine. They share the harness's store and warehouse, which keeps the results readable
    // through h.
    QeltCredentials credentials = h.fake.credentials();
    credentials.vendorNumber = "";
    auto client = std::make_shared<QeltClient>(credentials, h.fake.clientOptions());
    // The aliasing constructor with an empty owner gives a shared_ptr that points at the harness's
    // warehouse without owning it. The harness still destroys the warehouse, so the engine must
    // not outlive h.
    auto engine = std::make_shared<SyncEngine>(client, std::shared_ptr<Warehouse>(std::shared_ptr<void>(), &h.warehouse()),
                                               &h.store, h.store.epoch(), h.clock);
    test::runOffMainThread([&] { engine->syncSales("111", "App 111", 5); });

    EXPECT_TRUE(sales.requestedDays().empty());
    const SourceStatus& row = h.status(kSales);
    EXPECT_EQ(row.state, SyncSourceState::error);
    EXPECT_EQ(row.error, "Vendor number is required.");
    EXPECT_EQ(row.fixHint, "Find it under Payments and Financial Reports in App Store Connect.");
    const auto state = h.warehouse().getSyncState("111", kSales);
    EXPECT_EQ(state->status, "error") << "the stored status does not stay syncing";
    EXPECT_TRUE(engine->running().empty());
}

// An empty window is a success, not an error, and closes with the same wording as a run that found
// nothing new.
TEST_F(SalesJobTest, ZeroDaysWalksNothing) {
    syncSales("111", "App 111", 0);
    EXPECT_TRUE(sales.requestedDays().empty());
    EXPECT_EQ(h.status(kSales).state, SyncSourceState::ok);
    EXPECT_EQ(h.status(kSales).detail, "0 days with sales · Apple keeps ~365 days; we keep what we downloaded "
                                       "forever. Up to date within the last 0 day(s) (no new days to fetch).");
}

// Row recognition and the column mapping, on parsed report rows.
TEST(SalesReportImportTest, RecognisesRowsAndMapsColumns) {
    // Sets just the cells listed, so a column left out is absent from the row, which is a
    // different input from a column that is present but blank.
    auto row = [](std::map<std::string, std::string> cells) {
        TSVRow r;
        for (auto& [k, v] : cells) r[k] = v;
        return r;
    };
    const std::vector<TSVRow> rows = {
        row({{"Apple Identifier", "111"}, {"SKU", "a"}, {"Units", "1,234"}, {"Begin Date", "03/14/2025"},
             {"Product Type Identifier", "1F"}, {"Country Code", "US"}, {"Title", "Foo"}}),
        row({{"Apple Identifier", "555"}, {"Parent Identifier", "111"}, {"SKU", "iap"}, {"Units", "2"},
             {"Begin Date", "2025-03-14T00:00:00"}, {"Title", "Coins"}}),
        row({{"Apple Identifier", "777"}, {"SKU", "b"}, {"Title", " FOO "}, {"Units", ""},
             {"Begin Date", "garbage"}}),
        row({{"Apple Identifier", ""}, {"SKU", "c"}, {"Title", "Foo"}, {"Units", "1"}, {"Country Of Sale", ""},
             {"Territory", "JP"}}),
        row({{"Apple Identifier", "888"}, {"SKU", "d"}, {"Title", "Unrelated"}, {"Units", "9"}}),
    };
    const SalesImport result = buildSalesImport(rows, "2025-03-15", {{"111", "foo", std::nullopt}, {"888", std::nullopt, std::nullopt}});
    // One count per target, in target order: the first four rows go to 111 by identifier, parent
    // identifier and title (twice), the fifth to 888 by identifier.
    ASSERT_EQ(result.matchedPerTarget, (std::vector<std::int64_t>{4, 1}));
    ASSERT_EQ(result.rows.size(), 5u);
    const SalesMetricRow& app = result.rows[0];
    EXPECT_EQ(app.reportDate, "2025-03-14");
    // The thousands separator is dropped: "1,234" is read as 1234.
    EXPECT_EQ(app.units, 1234);
    EXPECT_EQ(app.territory, "US");
    const SalesMetricRow& iap = result.rows[1];
    EXPECT_EQ(iap.appId, "111") << "recognised by the parent identifier";
    EXPECT_EQ(iap.reportDate, "2025-03-14");
    EXPECT_EQ(iap.appleIdentifier, "555");
    const SalesMetricRow& byTitle = result.rows[2];
    EXPECT_EQ(byTitle.appleIdentifier, "777") << "stored with its own Apple identifier";
    EXPECT_EQ(byTitle.reportDate, "2025-03-15") << "an unreadable begin date gives the walked day";
    // Blank units count as 0, and the row is still kept.
    EXPECT_EQ(byTitle.units, 0);
    // The fallback when a row has none of the territory columns.
    EXPECT_EQ(byTitle.territory, "WW");
    const SalesMetricRow& noId = result.rows[3];
    // A blank identifier is stored as no value, not as an empty text.
    EXPECT_FALSE(noId.appleIdentifier);
    // Country Of Sale is present but blank, so the next candidate column, Territory, supplies the
    // value.
    EXPECT_EQ(noId.territory, "JP");
    EXPECT_EQ(result.rows[4].appId, "888");
}

// A row naming an app of the account by id or SKU is that app's only; the
// title rule takes only rows that name no app, and only the whole title.
TEST(SalesReportImportTest, ATitleClaimsOnlyRowsThatNameNoAppOfTheAccount) {
    const std::vector<ImportTarget> targets = {{"100", "Chess", std::nullopt}, {"200", "Chess Clock", std::nullopt}};
    AccountApps account;  // 300 is an app of the account that is not tracked
    // The targets belong to the account as well. What sets 300 apart is that it is in account but
    // not in targets: a row naming it is recognised as another app's, and no target takes it.
    for (const ImportTarget& t : targets) account.add(t.appId, t.sku);
    account.add("300", std::string("sku.notes"));
    struct Case {
        const char* name;
        std::map<std::string, std::string> cells;
        // Expected matches for 100 and 200, in the order of targets.
        std::vector<std::int64_t> matched;
    };
    const Case cases[] = {
        {"another app's title holds the name", {{"Apple Identifier", "200"}, {"Title", "Chess Clock"}}, {0, 1}},
        {"an untracked app of the account", {{"Apple Identifier", "300"}, {"Title", "Chess"}}, {0, 0}},
        {"its in-app purchase, by SKU",
         {{"Apple Identifier", "555"}, {"Parent Identifier", "sku.notes"}, {"Title", "Chess"}},
         {0, 0}},
        {"no app named: the whole title", {{"Apple Identifier", "999"}, {"Title", " cHESS "}}, {1, 0}},
        {"no app named: a longer title", {{"Apple Identifier", "999"}, {"Title", "Chess Pro"}}, {0, 0}},
        {"no app named: the other whole title", {{"Apple Identifier", ""}, {"Title", "chess clock"}}, {0, 1}},
    };
    for (const Case& c : cases) {
        TSVRow row;
        for (const auto& [k, v] : c.cells) row[k] = v;
        row["Units"] = "4";
        const SalesImport result = buildSalesImport({row}, "2025-03-15", targets, account);
        EXPECT_EQ(result.matchedPerTarget, c.matched) << c.name;
        // One input row goes in, so the total also shows that two targets do not both store it.
        EXPECT_EQ(result.rows.size(), static_cast<std::size_t>(c.matched[0] + c.matched[1])) << c.name;
    }
}

TEST(SalesReportImportTest, NormalizedReportDate) {
    // Blanks around the date are dropped. The slash form is month first and accepts single digits
    // ("3/4/2025" is 4 March), while the dashed form needs two digits for month and day and may
    // carry a time after a "T". The calendar is checked too: 29 February passes for 2024 and fails
    // for 2025.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"03/14/2025", "2025-03-14"},  {"2025-03-14T00:00:00", "2025-03-14"}, {" 2025-03-14\n", "2025-03-14"},
        {"3/4/2025", "2025-03-04"},    {"02/30/2025", std::nullopt},          {"2025/03/14", std::nullopt},
        {"", std::nullopt},            {std::nullopt, std::nullopt},           {"02/29/2024", "2024-02-29"},
        // Only real days in Apple's two forms; nothing is cut or guessed.
        {"2025-13-45", std::nullopt},  {"abcd-efghij", std::nullopt},          {"11/30/25", std::nullopt},
        {"30.11.2025", std::nullopt},  {"Nov 30, 2025", std::nullopt},         {"2025-02-29", std::nullopt},
        {"2024-02-29", "2024-02-29"},  {"2025-03-14garbage", std::nullopt},    {"2025-3-14", std::nullopt},
        {"0025-03-14", std::nullopt},  {"13/01/2025", std::nullopt},
    };
    for (const auto& [in, out] : cases) {
        // The view points into the text held by the table entry, which outlives the call; a
        // missing date is passed on as missing, not as an empty text.
        EXPECT_EQ(normalizedReportDate(in ? std::optional<std::string_view>(*in) : std::nullopt), out)
            << in.value_or("<none>");
    }
}

}  // namespace
}  // namespace qelt
