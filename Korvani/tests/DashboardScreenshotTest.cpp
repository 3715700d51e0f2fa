// The dashboard over a generated account's warehouse: status rows rebuilt by
// the real sync engine from the stored data, the app picker over the tracked
// apps. Saves the window as a PNG in the build folder's screenshots/.
#include <gtest/gtest.h>

// Built only with the benchmark library (its account generator).
#if __has_include("lib/LargeAccount.h")

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "App/MainWindow.h"
#include "Dashboard/MainDashboardView.h"
#include "TestApp.h"
#include "Theme/AppTheme.h"
#include "core/QeltClient.h"
#include "engine/SyncEngine.h"
#include "lib/LargeAccount.h"
#include "model/AppModel.h"
#include "model/AppModelTesting.h"
#include "support/TestKeys.h"

using korvani::app::MainWindow;

namespace korvani {
namespace {

using qelt::AppModelTesting;

TEST(DashboardScreenshot, GeneratedAccountOnTheDashboard) {
    theme::applyAppTheme(test::app());
    QTemporaryDir dir;
    qelt::AppModel model(AppModelTesting::inertDependencies(dir.path().toStdString()));
    AppModelTesting::openWarehouse(model);
    ASSERT_NE(model.warehouse(), nullptr);

    qelt::bench::LargeAccountOptions options;  // a smaller account: the picture, not the volume, matters here
    options.apps = 6;
    options.days = 120;
    options.territories = 24;
    options.reviewsPerApp = 400;
    options.financeYears = 1;
    options.appsWithSubscriptions = 3;
    const qelt::bench::LargeAccount account = qelt::bench::generateLargeAccount(*model.warehouse(), options);
    std::vector<qelt::QeltAppSummary> apps = account.apps;
    std::sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    AppModelTesting::setTrackedApps(model, apps);
    AppModelTesting::setSelectedApp(model, apps.front());
    AppModelTesting::setHasCompletedOnboarding(model, true);
    AppModelTesting::setCredentialsPresent(model, true);

    // The engine rebuilds the six rows from the warehouse (no network: the
    // refresh only reads).
    qelt::QeltClientOptions clientOptions;
    clientOptions.baseURL = "http://127.0.0.1:9/";
    auto engine = std::make_shared<qelt::SyncEngine>(
        std::make_shared<qelt::QeltClient>(qelt::test::TestKeys::credentials(), clientOptions), model.warehouse(),
        &model.statusStore(), std::nullopt);
    engine->refreshAllStatuses(apps.front().id);
    ASSERT_TRUE(test::waitUntil([&] {
        return model.statusStore().status(qelt::DataSourceKind::reviews).rowCount > 0 &&
               model.statusStore().status(qelt::DataSourceKind::salesReports).rowCount > 0;
    }));

    MainWindow w(model);
    w.resize(1180, 740);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 30000));
    test::settle();
    auto* picker = w.findChild<QComboBox*>(QStringLiteral("appPicker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->count(), 6);
    EXPECT_EQ(picker->currentIndex(), 0);
    auto* headline = w.findChild<QLabel*>(QStringLiteral("syncHeadline"));
    ASSERT_NE(headline, nullptr);
    EXPECT_EQ(headline->text(), QStringLiteral("Data ready"));

    const QString folder = QStringLiteral(KORVANI_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(w.grab().save(folder + QStringLiteral("/dashboard.png"), "PNG"));
}

}  // namespace
}  // namespace korvani

#endif
