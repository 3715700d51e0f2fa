// Two tracked apps synced end to end against the fake App Store Connect, then
// every question the MCP tools ask answered for both from the warehouse.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JobTestQueries.h"
#include "SyncHarness.h"
#include "queries/ConversionFunnelQuery.h"
#include "queries/DataCatalogQuery.h"
#include "queries/SalesMetricsQuery.h"
#include "queries/FinanceReportsQuery.h"
#include "queries/IAPCatalogQuery.h"
#include "queries/ReviewAnalysisQuery.h"
#include "queries/SubscriptionHealthQuery.h"
#include "queries/SyncStatusQuery.h"
#include "support/AnalyticsReports.h"
#include "support/AppleReports.h"
#include "support/FinanceReports.h"
#include "support/IAPReports.h"
#include "support/ReviewsFixtures.h"
#include "support/SalesReportServer.h"
#include "support/SubscriptionReports.h"

namespace qelt {
namespace {

using nlohmann::json;
using test::FakeResponse;

// Loads fake servers with reports for two apps, runs a full sync for one app and then the other on
// the same warehouse, and checks the answers the queries build from the stored rows. The servers
// share the harness's fake, so the engine fetches what SetUp registered there. Sales and
// subscriber figures differ between the apps, so rows credited to the wrong app or counted twice
// change a checked total. The expected numbers in the test follow from SetUp's, so change the two
// together.
struct App {
    std::string id;
    std::string name;
    std::string bundleId;
};
// The order matters: SetUp gives the first app factor 1 and the second factor 2, and the test
// derives the same factor from the id.
const App kApps[] = {{"111", "Alpha", "com.example.alpha"}, {"222", "Beta", "com.example.beta"}};
const char* const kDays[] = {"2026-03-12", "2026-03-13", "2026-03-14"};

class EndToEndSyncTest : public ::testing::Test {
protected:
    // Declared before the servers because their initializers use h.fake, and members are built in
    // declaration order and destroyed in reverse.
    test::SyncHarness h;
    test::VendorReportServer reports{h.fake};
    test::AnalyticsServer analytics{h.fake};
    test::IAPCatalogServer catalog{h.fake};

    void SetUp() override {
        // Matches the three entries of kDays, which the request counts and the unit totals in the
        // test rely on.
        h.engine->setHistoryDaysCap(3);
        std::vector<QeltAppSummary> tracked;
        for (const App& app : kApps) tracked.push_back({app.id, app.name, app.bundleId, std::nullopt});
        // Both apps have to be tracked before the first sync: a vendor report's rows are kept for
        // the tracked apps only, so an app added later would have to fetch the settled reports
        // again.
        h.warehouse().setTrackedApps(tracked);

        // One vendor: every daily and monthly report holds both apps' rows.
        for (const char* day : kDays) {
            std::vector<test::SalesSummaryRow> sales;
            std::vector<test::SubscriptionEventRow> events;
            std::vector<test::SubscriptionRow> subs;
            int n = 1;
            for (const App& app : kApps) {
                // Units per day: 10 for 111 and 20 for 222, which over the three days make 30 and
                // 60.
                test::SalesSummaryRow sale = test::salesRow(app.id, day, 10 * n);
                sale.title = app.name;
                sales.push_back(sale);
                events.push_back(test::subscriptionEvent(app.id, day, "Subscribe", n));
                events.push_back(test::subscriptionEvent(app.id, day, "Cancel", 1));
                // A level repeated on each day, not an amount to add up: the test expects 20 and
                // 40 active subscribers, not three times that.
                subs.push_back(test::subscriptionRow(app.id, app.name + " Pro", 20 * n));
                ++n;
            }
            reports.setReport("SALES", day, test::salesSummaryText(sales));
            reports.setReport("SUBSCRIPTION_EVENT", day, test::subscriptionEventText(events));
            reports.setReport("SUBSCRIPTION", day, test::subscriptionText(subs));
        }
        std::vector<test::FinanceReportRow> finance;
        for (const App& app : kApps) finance.push_back(test::financeRow(app.id, app.name, 30, 0.7));
        // Fiscal periods, not calendar months: 2026-05 is February 2026 and 2026-04 is January.
        // Each holds one row per app, hence two finance rows for either app.
        reports.setReport("FINANCIAL", "2026-05", test::financeReportText(finance));
        reports.setReport("FINANCIAL", "2026-04", test::financeReportText(finance));

        for (const App& app : kApps) {
            // The handler runs later, during the sync, so it holds its own copy of the app.
            h.fake.route("GET", "/v1/apps/" + app.id + "/customerReviews", [app](const test::FakeRequest&) {
                json reviews = json::array();
                reviews.push_back(test::reviewResource(app.id + "-r1", 5, "Love it", "Great", "USA", "a",
                                                       "2026-03-10T10:00:00-07:00"));
                reviews.push_back(test::reviewResource(app.id + "-r2", 2, "Meh", "Crashes", "DEU", "b",
                                                       "2026-03-08T10:00:00-07:00"));
                return FakeResponse::page(reviews);
            });
            h.fake.route("GET", "/v1/apps/" + app.id + "/customerReviewSummarizations", [](const test::FakeRequest&) {
                return FakeResponse::json({{"data", json::array({test::reviewSummaryResource("IOS", "USA", "Liked.")})}});
            });

            const std::string ongoing = app.id + "-ongoing";
            // Request, report, instance and segment are linked by these ids alone. They start with
            // the app id because both apps' chains live in one fake server. Only the ongoing
            // request gets a report.
            analytics.addRequest(app.id, ongoing, "ONGOING");
            analytics.addRequest(app.id, app.id + "-snapshot", "ONE_TIME_SNAPSHOT");
            analytics.addReport(ongoing, app.id + "-eng", "APP_STORE_ENGAGEMENT",
                                "App Store Discovery and Engagement Standard");
            // The instance is dated 14 March while its rows are for 13 March, so the two dates
            // can't stand in for each other.
            analytics.addInstance(app.id + "-eng", app.id + "-i1", "2026-03-14");
            std::vector<test::EngagementRow> rows;
            for (const char* event : {"Impression", "Page view"}) {
                test::EngagementRow row;
                row.date = "2026-03-13";
                row.appAppleId = app.id;
                row.event = event;
                // Total and unique counts differ on purpose of the check: the funnel has to report
                // 120, so reading the unique column would give 100 and fail.
                row.counts = "120";
                row.uniqueCounts = "100";
                rows.push_back(row);
            }
            analytics.addSegment(app.id + "-i1",
                                 test::engagementText(rows) + "");
            // A second segment of the same instance with different columns. Its 12 units are the
            // downloads expected of the funnel, distinct from the 30 or 60 units in the sales
            // reports.
            analytics.addSegment(app.id + "-i1", "Date\tTerritory\tUnits\n2026-03-13\tUS\t12\n");

            // The product refers to its localization by id, so the "-l1" in both lists has to stay
            // the same.
            catalog.setInAppPurchases(app.id, {test::iapResource(app.id + "-coins", "Coins", {app.id + "-l1"})},
                                      {test::localization(app.id + "-l1", "en-US", "Coins", "A pile of coins")});
            catalog.setGroups(app.id, {test::groupResource(app.id + "-g", "Plans")});
        }
        // Keyed by group id, so "111-g" and "222-g" must equal the app id plus "-g" used for the
        // groups in the loop above.
        catalog.setSubscriptions("111-g", {test::subscriptionResource("111-pro", "Alpha Pro", {})}, {});
        catalog.setSubscriptions("222-g", {test::subscriptionResource("222-pro", "Beta Pro", {})}, {});
    }
};

TEST_F(EndToEndSyncTest, EveryToolAnswersForBothApps) {
    // One run after the other, so the second app starts from the warehouse the first one filled;
    // the request counts below depend on that.
    for (const App& app : kApps) h.run([&](SyncEngine& e) { e.syncApp(app.id, app.name, app.bundleId); });

    for (DataSourceKind kind : kAllDataSourceKinds) {
        EXPECT_EQ(h.status(kind).state, SyncSourceState::ok) << rawValue(kind) << ": " << h.status(kind).error.value_or("");
    }
    // The second app's run found every vendor-wide report settled and its
    // rows already stored by the first app's run.
    EXPECT_EQ(reports.requestedDates("SALES").size(), 3u);
    // One request per day of the cap. If the second app fetched the reports again, there would be
    // six.
    EXPECT_EQ(reports.requestedDates("SUBSCRIPTION_EVENT").size(), 3u);

    Warehouse& w = h.warehouse();
    for (const App& app : kApps) {
        SCOPED_TRACE(app.id);
        const json downloads = SalesMetrics::run(w, app.id, 30).toJson();
        const json finance = FinanceReports::run(w, app.id, 30).toJson();
        const json reviews = ReviewAnalysis::run(w, app.id, 30).toJson();
        const json funnel = ConversionFunnel::run(w, app.id, 30).toJson();
        const json iap = IAPCatalog::run(w, app.id).toJson();
        const json subs = SubscriptionHealth::run(w, app.id, 30).toJson();
        const json status = SyncStatusQuery::run(w, app.id).toJson();
        const json catalogue = DataCatalog::run(w, app.id).toJson();
        // The same factor SetUp used for this app's sales and subscribers.
        const int n = app.id == "111" ? 1 : 2;

        // The default of -1 can't be a real count, so a missing key fails the comparison instead
        // of throwing.
        EXPECT_EQ(finance.value("row_count", -1), 2) << finance.dump(2);
        // 30 units at 0.7 make 21.0 per period, and two periods make 42.0. The comparison allows a
        // tolerance because 0.7 has no exact binary form.
        EXPECT_NEAR(finance.value("total_partner_share", 0.0), 2 * 21.0, 1e-9) << finance.dump(2);
        EXPECT_EQ(funnel.value("impressions", 0.0), 120) << funnel.dump(2);
        EXPECT_EQ(funnel.value("page_views", 0.0), 120) << funnel.dump(2);
        EXPECT_EQ(funnel.value("downloads", 0.0), 12) << funnel.dump(2);
        EXPECT_EQ(subs["lifetime"].value("active_subscribers_latest", -1), 20 * n) << subs.dump(2);
        // The subscription report's daily value; the sales here hold no
        // subscription rows, so no money was received for them.
        EXPECT_FALSE(subs["latest_recurring_proceeds_by_currency"].empty()) << subs.dump(2);
        // Searches the whole JSON text, so the check doesn't depend on where the product is
        // nested. The app id in the product id keeps the other app's product from matching.
        EXPECT_EQ(iap.dump().find(app.id + "-coins") != std::string::npos, true) << iap.dump(2);
        EXPECT_EQ(iap.dump().find(app.id + "-pro") != std::string::npos, true) << iap.dump(2);
        EXPECT_NE(reviews.dump().find("Crashes"), std::string::npos) << reviews.dump(2);
        EXPECT_EQ(SalesMetrics::run(w, app.id, 30).totalUnits, 30 * n) << downloads.dump(2);
        // With its quotes, the pattern matches a key or value that is exactly "error", not a
        // longer text containing the word.
        EXPECT_EQ(status.dump().find("\"error\""), std::string::npos) << status.dump(2);
        // A dataset without the "available" key counts as unavailable, so SetUp has to supply data
        // for each one listed.
        for (const json& dataset : catalogue["datasets"])
            EXPECT_TRUE(dataset.value("available", false)) << dataset.dump(2);
    }
}

}  // namespace
}  // namespace qelt
