// The jobs against what the outside world does to them: the other program
// holding the write lock, reports with values out of range or an app's
// in-app purchases before its own row, app ids that would leave their path,
// and a ledger that cannot be read.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "JobTestQueries.h"
#include "SyncHarness.h"
#include "engine/AnalyticsMetricMapping.h"
#include "engine/FinanceRows.h"
#include "engine/SalesReportImport.h"
#include "engine/SubscriptionRows.h"
#include "support/AppleReports.h"
#include "support/SalesReportServer.h"
#include "support/SubscriptionReports.h"

namespace qelt {
namespace {

using test::FakeRequest;
using test::FakeResponse;
using test::SalesSummaryRow;
using test::salesRow;

constexpr auto kSales = DataSourceKind::salesReports;

// Empty both when the warehouse has no state for the app and kind and when the state holds no
// status, so a comparison with "ok" or "error" fails in either case.
std::optional<std::string> syncStatus(Warehouse& w, const std::string& appId, DataSourceKind kind) {
    const auto state = w.getSyncState(appId, kind);
    return state ? state->status : std::nullopt;
}

// Another program's connection to the same file holds the write lock for a
// while, starting when the job asks for the last day's report: the job's
// rows, its report days and its closing state all meet the lock.
class LockedWarehouseTest : public ::testing::Test {
protected:
    // The order of these members matters: other opens the path and secrets of h.temp, so h comes
    // first. Destruction runs in reverse, so the second connection closes before the harness takes
    // its temporary warehouse down.
    test::SyncHarness h;
    std::unique_ptr<Warehouse> other = Warehouse::open(h.temp.path(), h.temp.secrets());
    std::thread holder;

    // Every day is answered with one row of 2 units for app 111. The request for 2026-03-14 first
    // starts the holder thread and is answered only once the lock is held, so what the job writes
    // after that response meets the lock, whatever the thread timing. A thread may not be assigned
    // over while joinable, so one test may ask for that day only once.
    void serveAndLockAtTheLastDay(std::chrono::milliseconds howLong) {
        h.fake.route("GET", "/v1/salesReports", [this, howLong](const FakeRequest& request) {
            const std::string day = request.queryValue("filter[reportDate]").value_or("");
            if (day == "2026-03-14") {
                // Captured by reference in the holder thread, which is sound only because the
                // handler stays in the loop below until the flag is set, the thread's last use of
                // it.
                std::atomic<bool> held{false};
                holder = std::thread([this, howLong, &held] {
                    other->write([&](Db& db) {
                        db.exec("INSERT OR REPLACE INTO app_settings VALUES ('other', 'program')");
                        // Set after the INSERT, when the write lock is certainly taken. Set any
                        // earlier, the response could reach the job before the lock exists.
                        held = true;
                        // Sleeping inside the write callback keeps the transaction open, and with
                        // it the lock, for howLong.
                        std::this_thread::sleep_for(howLong);
                    });
                });
                while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return FakeResponse::gzip(test::salesSummaryText({salesRow("111", day, 2)}));
        });
    }

    // The tests join the holder themselves; this covers a test that ends early, since destroying a
    // joinable std::thread terminates the process.
    void TearDown() override {
        if (holder.joinable()) holder.join();
    }
};

TEST_F(LockedWarehouseTest, AJobWaitsOutASecondOfTheOtherProgramsLock) {
    serveAndLockAtTheLastDay(std::chrono::milliseconds(1000));
    h.run([](SyncEngine& e) { e.syncSales("111", "App", 2); });
    holder.join();
    EXPECT_EQ(syncStatus(h.warehouse(), "111", kSales), "ok");
    EXPECT_EQ(h.status(kSales).state, SyncSourceState::ok);
    // The two-day window is 2026-03-13 and 2026-03-14 with one row each, so a count of 2 shows
    // that the day that met the lock was stored as well.
    EXPECT_EQ(test::scalarInt(h.warehouse(), "SELECT COUNT(*) FROM sales_metrics WHERE app_id = '111'"), 2);
    EXPECT_EQ(test::scalarInt(h.warehouse(), "SELECT COUNT(*) FROM sync_runs WHERE finished_at IS NULL"), 0);
}

TEST_F(LockedWarehouseTest, ALockOutlastingTheWaitEndsInErrorNeverSyncing) {
    // The lock lasts 1.5 s longer than one write waits. A write begun when the response arrives
    // gives up, while one begun after that failure has only about 1.5 s left to wait, which lets
    // the error state and the end of the run still be stored.
    serveAndLockAtTheLastDay(std::chrono::milliseconds(Warehouse::kWriteBusyTimeoutMs + 1500));
    h.run([](SyncEngine& e) { e.syncSales("111", "App", 2); });
    // Waits for the other program's transaction to end, so the checks below read the warehouse
    // with no lock held.
    holder.join();
    EXPECT_EQ(syncStatus(h.warehouse(), "111", kSales), "error");
    EXPECT_EQ(h.status(kSales).state, SyncSourceState::error);
    // SQLite's own message for a busy database, passed on to the status unchanged.
    EXPECT_EQ(h.status(kSales).error, "database is locked");
    EXPECT_EQ(test::scalarInt(h.warehouse(), "SELECT COUNT(*) FROM sync_runs WHERE finished_at IS NULL"), 0);
    // The day that met the lock was not settled: the next run fetches it.
    EXPECT_FALSE(h.warehouse().hasReportDay("sales", "SALES", "2026-03-14"));
}

// ---- Values out of range -------------------------------------------------------

TEST(ValuesOutOfRangeTest, SumsThatOverflowAndAmountsThatAreNotFiniteRefuseTheReport) {
    // One such value fits, as the 64-bit maximum is 9223372036854775807, but two add up to
    // 18400000000000000000. The refusal must therefore come from the sum and not from parsing a
    // single field.
    const std::string huge = "9200000000000000000";  // two of them pass the 64-bit range
    {
        SalesSummaryRow a = salesRow("111", "2026-03-14", 1);
        a.units = huge;
        SalesSummaryRow b = a;
        b.device = "iPad";  // another slice of the same stored key
        EXPECT_THROW((void)buildSalesImport(TSVParser::parse(test::salesSummaryText({a, b})), "2026-03-14",
                                            {{"111", std::nullopt, std::nullopt}}),
                     ValueOutOfRangeError);
        // Units go back to 1 so that the integer sum passes and only the amounts can fail: 1e308
        // is finite, but 1e308 + 1e308 exceeds the largest double (about 1.8e308) and becomes
        // infinite.
        a.units = "1";
        a.customerPrice = "1e308";
        b.units = "1";
        b.customerPrice = "1e308";
        EXPECT_THROW((void)buildSalesImport(TSVParser::parse(test::salesSummaryText({a, b})), "2026-03-14",
                                            {{"111", std::nullopt, std::nullopt}}),
                     ValueOutOfRangeError);
    }
    {
        // The same overflow in the subscriber counts: the rows differ only by device and end up in
        // one sum.
        auto a = test::subscriptionRow("111", "Pro", 0);
        a.activeStandard = huge;
        auto b = a;
        b.device = "iPad";
        EXPECT_THROW((void)SubscriptionRows::subscriptionDay(TSVParser::parse(test::subscriptionText({a, b})), "111",
                                                             "2026-03-14"),
                     ValueOutOfRangeError);
        // The same event row is given twice, so its two quantities are added under one key.
        auto e = test::subscriptionEvent("111", "2026-03-14", "Subscribe", 1);
        e.quantity = huge;
        EXPECT_THROW((void)SubscriptionRows::eventRows(TSVParser::parse(test::subscriptionEventText({e, e})), "111",
                                                       "2026-03-14"),
                     ValueOutOfRangeError);
    }
    {
        FinanceEventRow a;
        // Equal rows merge into one. Each quantity is one below the maximum, so adding the two
        // overflows, while the shares of 1 + 1 stay harmless. The second half swaps the roles:
        // quantities of 1, and shares whose sum is infinite.
        a.quantity = std::numeric_limits<std::int64_t>::max() - 1;
        a.partnerShare = 1;
        FinanceEventRow b = a;
        EXPECT_THROW((void)FinanceRows::mergeRows({a, b}), ValueOutOfRangeError);
        a.quantity = 1;
        b.quantity = 1;
        a.partnerShare = std::numeric_limits<double>::max();
        b.partnerShare = std::numeric_limits<double>::max();
        EXPECT_THROW((void)FinanceRows::mergeRows({a, b}), ValueOutOfRangeError);
    }
    {
        std::optional<std::string> cursor;
        // Both lines carry the same date and metric and no other dimension, so they add up in one
        // value: each 1e308 is finite, the total is not.
        AnalyticsMetricMapping::MetricBatch batch;
        EXPECT_THROW(batch.addSegment("Date\tImpressions\n2026-03-14\t1e308\n2026-03-14\t1e308\n", std::nullopt,
                                      "2000-01-01", cursor),
                     ValueOutOfRangeError);
    }
}

// The same overflow taken through a whole job: the exception becomes the row's error text, and
// neither the rows nor the report day are stored, so the day does not count as imported.
TEST(ValuesOutOfRangeTest, ASalesJobMeetingOneStoresNothingOfThatDay) {
    test::SyncHarness h;
    test::SalesReportServer sales{h.fake};
    SalesSummaryRow a = salesRow("111", "2026-03-14", 1);
    a.units = "9200000000000000000";
    SalesSummaryRow b = a;
    b.device = "iPad";
    sales.setDay("2026-03-14", {a, b});
    h.run([](SyncEngine& e) { e.syncSales("111", "App", 1); });
    EXPECT_EQ(h.status(kSales).state, SyncSourceState::error);
    EXPECT_EQ(h.status(kSales).error, "The report holds a value out of range.");
    EXPECT_EQ(test::scalarInt(h.warehouse(), "SELECT COUNT(*) FROM sales_metrics"), 0);
    EXPECT_FALSE(h.warehouse().hasReportDay("sales", "SALES", "2026-03-14"));
}

// ---- Sales rows: currencies, in-app purchases before the app's own row ------

TEST(SalesRowsTest, ProceedsKeepTheirOwnCurrencyBesideTheCustomers) {
    // Report amounts are per unit and the import stores totals: for 2 units, proceeds are 2 x 0.70
    // = 1.40 USD and the customer price is 2 x 1.09 = 2.18 EUR. The currency field goes with the
    // proceeds.
    SalesSummaryRow row = salesRow("111", "2026-03-14", 2);
    row.customerCurrency = "EUR";
    row.customerPrice = "1.09";
    row.currencyOfProceeds = "USD";
    row.developerProceeds = "0.70";
    const SalesImport result = buildSalesImport(TSVParser::parse(test::salesSummaryText({row})), "2026-03-14",
                                                {{"111", std::nullopt, std::nullopt}});
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0].currency, "USD");
    EXPECT_DOUBLE_EQ(*result.rows[0].developerProceeds, 1.40);
    EXPECT_EQ(result.rows[0].customerCurrency, "EUR");
    EXPECT_DOUBLE_EQ(*result.rows[0].customerPrice, 2.18);
}

class FirstBackfillTest : public ::testing::Test {
protected:
    test::SyncHarness h;
    test::SalesReportServer sales{h.fake};

    // The first day holds only an in-app purchase of app 111 (named by the
    // app's SKU); the app's own row shows up the day after.
    void serveInAppPurchaseBeforeTheApp() {
        // The purchase has an id of its own, 555. Its only link to app 111 is the parent
        // identifier, which holds a SKU, so the row cannot be claimed until the SKU of app 111 is
        // known.
        SalesSummaryRow iap = salesRow("555", "2026-03-13", 3);
        iap.sku = "coins";
        iap.productTypeIdentifier = "IA1";
        iap.parentIdentifier = "sku.111";
        iap.title = "Coins";
        sales.setDay("2026-03-13", {iap});
        sales.setDay("2026-03-14", {salesRow("111", "2026-03-14", 1)});
    }
    // SUM over no rows is NULL, so COALESCE turns an unclaimed purchase into 0.
    std::int64_t inAppUnits() {
        return test::scalarInt(h.warehouse(),
                               "SELECT COALESCE(SUM(units), 0) FROM sales_metrics WHERE app_id = '111' AND "
                               "product_type = 'IA1' AND report_date = '2026-03-13'");
    }
};

// The app listing supplies the SKU before the first day is imported, so one pass over both days is
// enough to claim the 3 units.
TEST_F(FirstBackfillTest, TheListedSkuClaimsInAppPurchasesFromTheFirstDay) {
    h.fake.route("GET", "/v1/apps", [](const FakeRequest&) {
        return FakeResponse::page(nlohmann::json::array(
            {{{"type", "apps"}, {"id", "111"}, {"attributes", {{"name", "App"}, {"bundleId", "com.app"}, {"sku", "sku.111"}}}}}));
    });
    serveInAppPurchaseBeforeTheApp();
    h.run([](SyncEngine& e) { e.syncSales("111", std::nullopt, 2); });
    EXPECT_EQ(inAppUnits(), 3);
    EXPECT_EQ(test::scalarText(h.warehouse(), "SELECT sku FROM apps WHERE app_id = '111'"), "sku.111");
}

TEST_F(FirstBackfillTest, WithoutTheListingTheDayIsFetchedAgainOnceTheSkuIsKnown) {
    // The failed listing must not fail the job: the SKU is then learned only from the app's own
    // row on the second day, after the first day has been read.
    h.fake.route("GET", "/v1/apps", [](const FakeRequest&) { return FakeResponse::appleError(500); });
    serveInAppPurchaseBeforeTheApp();
    h.run([](SyncEngine& e) { e.syncSales("111", std::nullopt, 2); });
    EXPECT_EQ(inAppUnits(), 0);  // unclaimed on the first pass...
    // Drops the first pass's requests, so the list below shows the second pass alone: the day with
    // the unclaimed purchase is asked for again, the settled 2026-03-14 is not.
    sales.clearRequests();
    h.run([](SyncEngine& e) { e.syncSales("111", std::nullopt, 2); });
    EXPECT_EQ(sales.requestedDays(), std::vector<std::string>{"2026-03-13"});
    EXPECT_EQ(inAppUnits(), 3);  // ...not lost
}

// ---- Subscriptions: every active column, rows that name no app -------------------

TEST(SubscriptionSummaryTest, OfferSubscribersAreActiveTooEachColumnOnce) {
    // Ten standard subscribers plus 1 to 9 in the other active columns give 10 + 45 = 55. Distinct
    // values make a column that is missed or counted twice change the total.
    auto row = test::subscriptionRow("111", "Pro", 10);
    row.activeFreeTrial = "1";
    row.activePayUpFront = "2";
    row.activePayAsYouGo = "3";
    row.freeTrialPromotional = "4";
    row.payUpFrontPromotional = "5";
    row.payAsYouGoPromotional = "6";
    row.freeTrialOfferCode = "7";
    row.payUpFrontOfferCode = "8";
    row.payAsYouGoOfferCode = "9";
    row.billingRetry = "100";  // not active: no access while Apple retries
    row.customerPrice = "1";
    row.developerProceeds = "0.5";
    const auto day = SubscriptionRows::subscriptionDay(TSVParser::parse(test::subscriptionText({row})), "111", "2026-03-14");
    ASSERT_EQ(day.summaries.size(), 1u);
    EXPECT_EQ(day.summaries[0].activeCount, 55);
    // Free trials (1 + 4 + 7) pay nothing.
    EXPECT_DOUBLE_EQ(*day.summaries[0].customerPrice, 43);
    // Paying subscribers are 55 - 12 = 43, so proceeds are 43 x 0.5 = 21.5.
    EXPECT_DOUBLE_EQ(*day.summaries[0].proceeds, 21.5);
    ASSERT_EQ(day.snapshots.size(), 1u);
    EXPECT_EQ(day.snapshots[0].activeCount, 55);
}

// One event row and one subscription row have an empty app id. The job's detail counts rows, not
// their quantities, hence 2 and not 5 + 9.
TEST(SubscriptionJobNoAppTest, RowsThatNameNoAppAreStoredNowhereAndCounted) {
    test::SyncHarness h;
    test::VendorReportServer reports{h.fake};
    h.warehouse().setTrackedApps({{"111", "Alpha", "com.alpha", std::nullopt}, {"222", "Beta", "com.beta", std::nullopt}});
    reports.setReport("SUBSCRIPTION_EVENT", "2026-03-14",
                      test::subscriptionEventText({test::subscriptionEvent("111", "2026-03-14", "Subscribe", 2),
                                                   test::subscriptionEvent("", "2026-03-14", "Subscribe", 5)}));
    reports.setReport("SUBSCRIPTION", "2026-03-14",
                      test::subscriptionText({test::subscriptionRow("", "Pro", 9), test::subscriptionRow("222", "Pro", 1)}));
    h.run([](SyncEngine& e) { e.syncSubscriptionEvents("111", 1); });
    EXPECT_EQ(test::scalarInt(h.warehouse(), "SELECT COALESCE(SUM(quantity), 0) FROM subscription_events"), 2);
    // The one subscriber left belongs to app 222: the job was started for app 111, yet it stores
    // the rows of the other tracked app too.
    EXPECT_EQ(test::scalarInt(h.warehouse(), "SELECT COALESCE(SUM(active_count), 0) FROM subscription_summary"), 1);
    const std::string detail = h.status(DataSourceKind::subscriptionEvents).detail.value_or("");
    EXPECT_NE(detail.find("2 report row(s) named no app"), std::string::npos) << detail;
}

// ---- The ledger and app paths ---------------------------------------------------

TEST(LedgerTest, AnUnreadableLedgerFailsTheJobInsteadOfDownloadingEverythingAgain) {
    test::SyncHarness h;
    test::SalesReportServer sales{h.fake};
    // With the table renamed, reading the ledger is an SQL error rather than an empty result.
    // Taken as empty, it would make every day look missing.
    h.warehouse().write([](Db& db) { db.exec("ALTER TABLE report_day_imports RENAME TO hidden"); });
    h.run([](SyncEngine& e) { e.syncSales("111", "App", 5); });
    EXPECT_EQ(h.status(kSales).state, SyncSourceState::error);
    // No day was requested, so the ledger is read before the first download.
    EXPECT_TRUE(sales.requestedDays().empty());
}

TEST(AppPathTest, EveryJobRefusesAnAppIdThatWouldLeaveItsPath) {
    // An id with an extra path segment, one that climbs to the parent, and an empty one. Each gets
    // a fresh harness, so statuses and requests cannot carry over.
    for (const std::string bad : {"111/appStoreVersions", "..", ""}) {
        test::SyncHarness h;
        h.run([&](SyncEngine& e) {
            e.syncAnalytics(bad);
            e.syncIAPCatalog(bad);
            e.syncReviews(bad, std::nullopt, std::nullopt);
        });
        for (DataSourceKind kind : {DataSourceKind::analytics, DataSourceKind::iapCatalog, DataSourceKind::reviews}) {
            EXPECT_EQ(h.status(kind).state, SyncSourceState::error) << bad;
            EXPECT_EQ(h.status(kind).error, "Invalid app id: \"" + bad + "\".") << bad;
        }
        // rfind with position 0 matches only at the start of the path, so npos means that the
        // request did not go to an apps path.
        for (const FakeRequest& r : h.fake.requests()) EXPECT_EQ(r.path.rfind("/v1/apps", 0), std::string::npos) << r.path;
    }
}

}  // namespace
}  // namespace qelt
