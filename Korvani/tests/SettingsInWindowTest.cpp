// The Data and Settings tabs inside the real main window: the Data tab's
// empty state opens Settings, clearing the credentials from Settings sends
// the window back to onboarding without tripping over the tab that asked for
// it, and a failed reset shows in the tab that asked for it.
#include <gtest/gtest.h>

#include <fstream>

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include "App/MainWindow.h"
#include "App/RootView.h"
#include "Dashboard/MainDashboardView.h"
#include "Overview/OverviewTab.h"
#include "Settings/SettingsTab.h"
#include "TestApp.h"
#include "Theme/AppTheme.h"
#include "core/CredentialStore.h"
#include "model/AppModelTesting.h"
#include "model/UserDefaults.h"
#include "support/TestKeys.h"

using korvani::app::MainWindow;
using korvani::dashboard::MainDashboardView;
using korvani::overview::OverviewTab;
using korvani::settings::SettingsTab;

namespace korvani {
namespace {

using qelt::AppModel;
using qelt::AppModelTesting;

TEST(SettingsInWindow, DataEmptyStateOpensSettingsAndClearingReturnsToOnboarding) {
    test::app();
    QTemporaryDir dir;
    AppModel model(AppModelTesting::inertDependencies(dir.path().toStdString()));
    AppModelTesting::setHasCompletedOnboarding(model, true);
    AppModelTesting::setCredentialsPresent(model, true);
    MainWindow w(model);
    w.resize(1100, 760);
    w.show();
    auto* dashboard = w.findChild<MainDashboardView*>();
    ASSERT_NE(dashboard, nullptr);

    auto* overview = qobject_cast<OverviewTab*>(dashboard->detailView());
    ASSERT_NE(overview, nullptr);
    Q_EMIT overview->openDataRequested();
    ASSERT_EQ(dashboard->detailView()->objectName(), QStringLiteral("dataTab"));
    auto* manage = dashboard->detailView()->findChild<QPushButton*>(QStringLiteral("emptyButton"));
    ASSERT_NE(manage, nullptr);
    EXPECT_EQ(manage->text(), u"Manage tracked apps…");
    manage->click();
    ASSERT_EQ(dashboard->detailView()->objectName(), QStringLiteral("settingsTab"));

    QWidget* settings = dashboard->detailView();
    settings->findChild<QPushButton*>(QStringLiteral("clearButton"))->click();
    auto* alert = settings->findChild<QMessageBox*>(QStringLiteral("confirmAlert"));
    ASSERT_NE(alert, nullptr);
    alert->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(test::waitUntil([&] {
        QWidget* current = w.rootView()->current();
        return current && current->objectName() == QStringLiteral("onboardingFlowView");
    }));
    EXPECT_FALSE(model.credentialsPresent());
    EXPECT_FALSE(model.hasCompletedOnboarding());
}

// A reset that fails says why in the Settings tab that asked for it, and the
// window never leaves that tab (no "Opening…", no Overview): a reset the
// settings file refused (its file cannot be written: nothing stops, the apps
// stay), and one whose new file cannot be made (the recovery's start-up runs
// behind the tab and fails too, so the tab then says the apps are unknown).
TEST(SettingsInWindow, AFailedResetSaysWhyWhereItWasAsked) {
    // Its screenshots show the window as the app draws it.
    theme::applyAppTheme(test::app());
    for (const bool refusedBySettings : {true, false}) {
        SCOPED_TRACE(refusedBySettings ? "settings file refused" : "new file not made");
        QTemporaryDir dir;
        auto deps = AppModelTesting::inertDependencies(dir.path().toStdString());
        auto broken = std::make_shared<bool>(false);
        if (refusedBySettings) {
            // A folder where the settings file would go: it is never written.
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
            ASSERT_TRUE(QDir().mkpath(
                QSettings(qelt::settingsOrganizationName(), qelt::settingsApplicationName()).fileName()));
            deps.defaults = qelt::makeSystemUserDefaults();
        } else {
            deps.warehousePath = [good = deps.warehousePath, broken, folder = dir.path().toStdString()] {
                return *broken ? std::filesystem::path(folder) / "not-a-folder" / "warehouse.sqlite" : good();
            };
            std::ofstream(dir.filePath(QStringLiteral("not-a-folder")).toStdString()) << "x";
        }
        // Stored credentials: the recovery's start-up reads them again.
        qelt::CredentialStore(deps.secrets).save(qelt::test::TestKeys::credentials());
        AppModel model(std::move(deps));
        AppModelTesting::openWarehouse(model);
        const qelt::QeltAppSummary app{"100", "Alpha", "com.example.alpha", std::nullopt};
        model.saveTrackedApps({app});
        AppModelTesting::setHasCompletedOnboarding(model, true);
        AppModelTesting::setCredentialsPresent(model, true);
        const auto warehouse = model.warehouse();
        MainWindow w(model);
        w.resize(1100, 760);
        w.show();
        auto* dashboard = w.findChild<MainDashboardView*>();
        ASSERT_NE(dashboard, nullptr);
        const QPointer<QWidget> root = w.rootView()->current();
        dashboard->setTab(korvani::dashboard::DashboardTab::settings);
        const QPointer<SettingsTab> settings = qobject_cast<SettingsTab*>(dashboard->detailView());
        ASSERT_NE(settings, nullptr);
        int announced = 0;
        QObject::connect(&model, &AppModel::startingUpChanged, [&] { ++announced; });

        *broken = true;
        settings->findChild<QPushButton*>(QStringLiteral("resetButton"))->click();
        auto* alert = settings->findChild<QMessageBox*>(QStringLiteral("confirmAlert"));
        ASSERT_NE(alert, nullptr);
        alert->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
        ASSERT_TRUE(test::waitUntil([&] { return !model.isResettingWarehouse() && (!settings || settings->message()); }));
        ASSERT_TRUE(settings) << "the tab that asked for the reset is gone";
        EXPECT_EQ(w.rootView()->current(), root.data());
        EXPECT_EQ(dashboard->detailView(), settings.data());
        EXPECT_EQ(announced, 0);
        EXPECT_TRUE(settings->messageIsError());
        EXPECT_TRUE(settings->findChild<QWidget*>(QStringLiteral("messageRow"))->isVisibleTo(settings));
        if (refusedBySettings) {
            test::saveScreenshot(w, QStringLiteral("reset-refused.png"));
            EXPECT_TRUE(settings->message()->startsWith(
                u"The warehouse was not reset, and nothing was deleted: Korvani could not save the tracked apps"))
                << settings->message()->toStdString();
            EXPECT_EQ(model.warehouse(), warehouse);
            EXPECT_EQ(model.trackedApps(), std::vector<qelt::QeltAppSummary>{app});
            EXPECT_FALSE(model.bootstrapError());
        } else {
            EXPECT_FALSE(settings->message()->isEmpty());
            ASSERT_TRUE(model.bootstrapError());
            EXPECT_TRUE(settings->findChild<QWidget*>(QStringLiteral("appsUnknownLabel")));
        }
    }
}

}  // namespace
}  // namespace korvani
