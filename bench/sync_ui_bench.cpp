// The UI thread during a full sync of a large account with the dashboard on
// screen: the longest event-loop turn and the turns over 16 ms (a missed
// frame) and 50 ms (a stall a user feels), from the sync's start to its end.
//
// The fake App Store Connect on loopback serves a vendor of ten apps: a year
// of daily sales (40 territories, two devices, two prices and an in-app
// purchase per app and territory), daily subscription event and subscription
// reports for six apps, 4000 reviews per app, a month of analytics
// instances, an in-app purchase catalogue and finance reports for every
// fiscal period. The sync runs as after onboarding: every tracked app, one
// after another, each app's six jobs at once, through the real app model.
//
// Anchor: the event loop's own longest turn with the same dashboard shown and
// nothing running, measured just before the sync.
// Figure to hold: no turn over 50 ms.
//
//   sync_ui_bench [tab=overview|data|settings] [days=365] [apps=10]
//   QELT_BENCH_TRACE=1 sync_ui_bench   (prints every turn over 20 ms)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "Dashboard/MainDashboardView.h"
#include "Theme/AppTheme.h"
#include "core/CredentialStore.h"
#include "engine/ReportDates.h"
#include "lib/LargeAccount.h"
#include "lib/TurnMeter.h"
#include "model/AppModelTesting.h"
#include "support/AnalyticsReports.h"
#include "support/AppleReports.h"
#include "support/FakeAppStoreConnect.h"
#include "support/FinanceReports.h"
#include "support/IAPReports.h"
#include "support/ReviewsFixtures.h"
#include "support/SalesReportServer.h"
#include "support/SubscriptionReports.h"
#include "warehouse/Warehouse.h"

using korvani::dashboard::MainDashboardView;

using namespace qelt;
using qelt::bench::TurnMeter;
namespace t = qelt::test;

namespace {

// Also the bound for indexing largeAccountTerritories() without a check, so that list must hold at
// least 40 entries.
constexpr int kTerritories = 40;
constexpr int kReviewsPerApp = 4000;
constexpr int kAnalyticsDays = 30;
// The apps with index 0 to 5 get subscription data; a run with fewer than six apps gives it to
// every app.
constexpr int kAppsWithSubscriptions = 6;

// App ids start at 1500000000 and the in-app purchases below at 1600000000, so the two ranges stay
// apart for the ten apps main allows.
std::string appId(int a) { return std::to_string(1500000000 + a); }
std::string appName(int a) { return "Large App " + std::to_string(a + 1); }

// Runs a nested event loop for `ms` milliseconds. Unlike a sleep, it keeps timers, queued signals
// and painting going on the UI thread while the caller waits.
void serve(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Serves the whole vendor on `fake`.
struct LargeVendor {
    t::VendorReportServer reports;
    t::AnalyticsServer analytics;
    t::IAPCatalogServer catalog;
    // Counts sales, event, subscription, review and engagement rows. The finance rows and the
    // catalogue are left out.
    long long reportRows = 0;

    // Generates every report up front, before main creates the model, so none of this work falls
    // inside a measured span. All three servers are built on the same fake, which therefore has to
    // exist first.
    LargeVendor(t::FakeAppStoreConnect& fake, const std::vector<std::string>& days, int apps)
        : reports(fake), analytics(fake), catalog(fake) {
        const auto& territories = bench::largeAccountTerritories();
        // The fixed seed repeats the same figures from run to run for the same arguments. One
        // generator feeds all the rows in turn, so an added or removed draw shifts every figure
        // after it.
        std::mt19937 rng(20261216);
        std::uniform_int_distribution<int> units(1, 40);
        for (const std::string& day : days) {
            std::vector<t::SalesSummaryRow> sales;
            std::vector<t::SubscriptionEventRow> events;
            std::vector<t::SubscriptionRow> subs;
            for (int a = 0; a < apps; ++a) {
                for (int k = 0; k < kTerritories; ++k) {
                    const std::string& territory = territories[static_cast<std::size_t>(k)];
                    // Two devices at two prices make four rows, and the purchase below a fifth: 40
                    // territories give 200 sales rows per app and day, so ten apps over 365 days
                    // make 730,000.
                    for (const char* device : {"iPhone", "iPad"}) {
                        for (const char* price : {"0.99", "1.99"}) {
                            t::SalesSummaryRow row = t::salesRow(appId(a), day, units(rng), territory);
                            row.title = appName(a);
                            row.sku = "com.example.large" + std::to_string(a);
                            row.device = device;
                            row.customerPrice = price;
                            // The first character tells the two prices apart: "0.99" yields 0.70
                            // and "1.99" yields 1.40.
                            row.developerProceeds = price[0] == '0' ? "0.70" : "1.40";
                            sales.push_back(std::move(row));
                        }
                    }
                    t::SalesSummaryRow iap = t::salesRow(std::to_string(1600000000 + a), day, units(rng), territory);
                    // The parent is named by the SKU set on the app's own rows above, not by its
                    // numeric id. The finance rows and the tracked apps in main build the same
                    // string, so change them together.
                    iap.parentIdentifier = "com.example.large" + std::to_string(a);
                    iap.productTypeIdentifier = "IA1";
                    iap.title = "Coins";
                    sales.push_back(std::move(iap));
                    // Twelve territories with two events and one subscription row each add 36 rows
                    // per app and day, or 216 for six apps.
                    if (a < kAppsWithSubscriptions && k < 12) {
                        events.push_back(t::subscriptionEvent(appId(a), day, "Subscribe", units(rng), territory));
                        events.push_back(t::subscriptionEvent(appId(a), day, "Cancel", 1, territory));
                        t::SubscriptionRow sub = t::subscriptionRow(appId(a), appName(a) + " Pro", units(rng), territory);
                        sub.appName = appName(a);
                        subs.push_back(std::move(sub));
                    }
                }
            }
            reportRows += static_cast<long long>(sales.size() + events.size() + subs.size());
            reports.setReport("SALES", day, t::salesSummaryText(sales));
            if (!events.empty()) reports.setReport("SUBSCRIPTION_EVENT", day, t::subscriptionEventText(events));
            if (!subs.empty()) reports.setReport("SUBSCRIPTION", day, t::subscriptionText(subs));
        }

        // Every fiscal period holds the same month of proceeds.
        std::vector<t::FinanceReportRow> finance;
        // Twenty territories per app, so ten apps make a report of 200 rows, compressed once and
        // registered without a day.
        for (int a = 0; a < apps; ++a) {
            for (int k = 0; k < 20; ++k) {
                t::FinanceReportRow row = t::financeRow(appId(a), appName(a), units(rng), 0.7);
                row.countryOfSale = territories[static_cast<std::size_t>(k)];
                row.vendorIdentifier = "com.example.large" + std::to_string(a);
                finance.push_back(std::move(row));
            }
        }
        reports.setDefault("FINANCIAL", t::FakeResponse::gzip(t::financeReportText(finance)));

        for (int a = 0; a < apps; ++a) {
            const std::string id = appId(a);
            // 4000 reviews at 200 a page make 20 pages per app.
            fake.routePaged("/v1/apps/" + id + "/customerReviews", t::reviewResources(kReviewsPerApp, "r" + id), 200);
            reportRows += kReviewsPerApp;

            const std::string ongoing = id + "-ongoing";
            // Both kinds of request exist for the app, but the report and its instances hang on
            // the ongoing one alone.
            analytics.addRequest(id, ongoing, "ONGOING");
            analytics.addRequest(id, id + "-snapshot", "ONE_TIME_SNAPSHOT");
            analytics.addReport(ongoing, id + "-eng", "APP_STORE_ENGAGEMENT",
                                "App Store Discovery and Engagement Standard");
            // Takes the last 30 entries of `days`: with 365 days the loop runs from 335 to 364. A
            // shorter list starts at 0, since the unsigned subtraction would otherwise wrap round.
            const std::size_t first = days.size() > kAnalyticsDays ? days.size() - kAnalyticsDays : 0;
            for (std::size_t d = first; d < days.size(); ++d) {
                // The app id and day index make the instance name unique; the same name ties the
                // segment below to this instance.
                const std::string instance = id + "-i" + std::to_string(d);
                analytics.addInstance(id + "-eng", instance, days[d]);
                std::vector<t::EngagementRow> rows;
                // Ten territories with three events each give 30 rows per instance, so 900 per app
                // over a full 30 days.
                for (int k = 0; k < 10; ++k) {
                    for (const char* event : {"Impression", "Page view", "Tap"}) {
                        t::EngagementRow row;
                        row.date = days[d];
                        row.appName = appName(a);
                        row.appAppleId = id;
                        row.event = event;
                        row.territory = territories[static_cast<std::size_t>(k)];
                        row.counts = std::to_string(units(rng) * 10);
                        row.uniqueCounts = std::to_string(units(rng) * 8);
                        rows.push_back(row);
                    }
                }
                reportRows += static_cast<long long>(rows.size());
                analytics.addSegment(instance, t::engagementText(rows));
            }

            catalog.setInAppPurchases(id, {t::iapResource(id + "-coins", "Coins", {id + "-l1"})},
                                      {t::localization(id + "-l1", "en-US", "Coins", "A pile of coins")});
            // The group id is the link: the subscription is registered under the same id + "-g" as
            // the group.
            catalog.setGroups(id, {t::groupResource(id + "-g", "Plans")});
            catalog.setSubscriptions(id + "-g", {t::subscriptionResource(id + "-pro", appName(a) + " Pro", {})}, {});
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string tab = argc > 1 ? argv[1] : "overview";
    // atoi returns 0 for text that is not a number, which the clamp turns into 1, here and for
    // `apps`. An argument of 20 apps becomes 10.
    const int days = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 365) : 365;
    const int apps = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 10) : 10;

    // Declared ahead of the application and the model, so it is destroyed after them and the
    // folder outlives everything that writes into it.
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const std::filesystem::path home = dir.path().toStdString();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // A platform already chosen in the environment is kept, so the bench can also run on a real
    // screen. This has to come before QApplication, which picks its platform plugin when
    // constructed.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("KORVANI_ANIMATIONS", "0", 1);

    QApplication app(argc, argv);
    korvani::theme::applyAppTheme(app);
    // Must precede the first QSettings object below, because the path applies only to objects
    // created afterwards.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    {
        // The inner scope destroys this object before the model is built, which writes the value
        // out first.
        QSettings settings(qelt::settingsOrganizationName(), qelt::settingsApplicationName());
        // Keeps the App Store lookup on the loopback interface, so it does not leave the machine.
        settings.setValue(QStringLiteral("appStoreLookupBaseURL"), QStringLiteral("http://127.0.0.1:9"));
    }

    std::printf("preparing the fake vendor (%d apps, %d days)...\n", apps, days);
    // Generating the vendor takes a while, and a piped stdout would otherwise hold this line back.
    std::fflush(stdout);
    t::FakeAppStoreConnect fake;
    std::vector<std::string> dayTexts;
    for (const ReportDay& day : reportWindow(*systemClock(), days)) dayTexts.push_back(day.text);
    LargeVendor vendor(fake, dayTexts, apps);

    AppModelDependencies deps = AppModelTesting::inertDependencies(home / "model");
    deps.clientOptions = fake.clientOptions();
    AppModel model(std::move(deps));
    model.setUserFlag(UserFlag::completedGettingStarted, true);
    AppModelTesting::openWarehouse(model);
    std::vector<QeltAppSummary> tracked;
    for (int a = 0; a < apps; ++a)
        tracked.push_back({appId(a), appName(a), "com.example.large" + std::to_string(a), "com.example.large" + std::to_string(a)});
    // Saved before the dashboard is built, so it is created with the apps already in the model.
    model.saveTrackedApps(tracked);

    // Has no parent and is owned by this function. It refers to the model, so it is deleted by
    // hand at the end, before the model goes out of scope.
    auto* dashboard = new MainDashboardView(model);
    dashboard->resize(1280, 900);
    dashboard->show();
    // Any other name, "overview" included, leaves the dashboard on the tab it opens with.
    if (tab == "data") dashboard->setTab(korvani::dashboard::DashboardTab::data);
    if (tab == "settings") dashboard->setTab(korvani::dashboard::DashboardTab::settings);
    // Lets the first layout and paint pass, so that they do not count towards the idle anchor.
    serve(1500);

    TurnMeter meter;
    meter.start();
    serve(3000);
    meter.stop();
    // Read now because the same meter is started again for the sync.
    const double idleLongest = meter.longestMs();

    bool finished = false;
    // Connected before the sync starts, so that its end cannot be missed.
    QObject::connect(&model, &AppModel::syncRunFinished, [&] { finished = true; });
    // Started ahead of completeOnboarding, so the elapsed time includes what that call does before
    // it returns.
    meter.start();
    model.completeOnboarding(fake.credentials(), tracked);
    {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Polling a flag also works if the run ends before loop.exec(), when a direct quit()
            // would be lost. It adds up to about 50 ms to the measured time. After 15 minutes the
            // wait is given up and the figures are still printed, marked as not finished.
            if (finished || meter.elapsedMs() > 15 * 60 * 1000) loop.quit();
        });
        poll.start(50);
        loop.exec();
    }
    meter.stop();
    const double seconds = meter.elapsedMs() / 1000.0;

    // Sales rows only, summed over the tracked apps, while the served count spans several kinds of
    // report, so the two numbers are not meant to match.
    long long stored = 0;
    for (const QeltAppSummary& a : tracked) stored += model.warehouse()->salesMetricCount(a.id);
    std::printf("full sync of %d apps with the %s tab shown: %.1f s, %lld report rows served, %lld sales rows "
                "stored%s\n",
                apps, tab.c_str(), seconds, vendor.reportRows, stored, finished ? "" : " (did not finish)");
    std::printf("  UI turns: %ld, longest %.1f ms, over 16 ms: %ld, over 50 ms: %ld\n", meter.turns(),
                meter.longestMs(), meter.countOver16(), meter.countOver50());
    // The ratio prints as 0.0 when the idle span recorded no turn length, which avoids dividing by
    // zero.
    std::printf("  idle anchor (same dashboard, nothing running, 3 s): longest turn %.2f ms; ratio %.1f\n",
                idleLongest, idleLongest > 0 ? meter.longestMs() / idleLongest : 0.0);
    // The result is only printed: the exit status is 0 whether the figure is held or missed.
    std::printf("  figure to hold: no turn over 50 ms (%s)\n", meter.countOver50() == 0 ? "held" : "missed");
    delete dashboard;
    return 0;
}
