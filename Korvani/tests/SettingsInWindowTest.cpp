// The Data and Settings tabs inside the real main window: the Data tab's
// empty state opens Settings, and clearing the credentials from Settings
// sends the window back to onboarding without tripping over the tab that
// asked for it.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include "App/MainWindow.h"
#include "App/RootView.h"
#include "Dashboard/MainDashboardView.h"
#include "Overview/OverviewTab.h"
#include "TestApp.h"
#include "model/AppModelTesting.h"

using korvani::app::MainWindow;
using korvani::dashboard::MainDashboardView;
using korvani::overview::OverviewTab;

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

}  // namespace
}  // namespace korvani
