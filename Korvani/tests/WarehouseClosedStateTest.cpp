// While start-up could not open the warehouse the tracked apps are unknown,
// not none: under the start-up error line (with Try again) no view says "No
// tracked apps" or offers "Manage tracked apps…", the Data tab does not say
// "Not synced yet", and no sync button is left enabled to do nothing; each
// says the warehouse is not open, the tray menu included. Once a warehouse is
// open, an empty list is "No tracked apps".
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include "App/MainWindow.h"
#include "App/TrayMenu.h"
#include "Dashboard/DashboardLogic.h"
#include "Dashboard/MainDashboardView.h"
#include "Data/DataTabLogic.h"
#include "Settings/SettingsLogic.h"
#include "TestApp.h"
#include "Theme/AppTheme.h"
#include "model/AppModelTesting.h"
#include "warehouse/Warehouse.h"

namespace korvani {
namespace {

using dashboard::AppSectionForm;
using dashboard::DashboardTab;
using dashboard::MainDashboardView;
using shared::TrackedAppsState;
using qelt::AppModel;
using qelt::AppModelTesting;

const qelt::QeltAppSummary kApp{"100", "Alpha", "com.example.alpha", std::nullopt};

TEST(WarehouseClosedState, TrackedAppsAreUnknownOnlyWhileTheWarehouseIsNotOpen) {
    struct Case {
        std::size_t count;
        std::optional<std::string> bootstrapError;
        bool opening;  // start-up or a reset opens the warehouse
        TrackedAppsState state;
        AppSectionForm form;
        std::string dataSummary;  // with no status rows
        std::string dataSyncTooltip;
        bool settingsSyncEnabled;
        bool settingsManageEnabled;
        // The tray menu, with why the model would not sync: "Warehouse not
        // open" in place of the status lines, and the sync command disabled
        // with its reason unless that line says it.
        std::optional<qelt::SyncRefusal> refusal;
        std::size_t trayStatusLines;
        std::optional<std::string> trayClosedLine;
        bool traySyncEnabled;
        std::optional<std::string> traySyncReason;
    };
    const std::optional<std::string> full(qelt::kWarehouseFullMessage);
    const Case cases[] = {
        {0, std::nullopt, false, TrackedAppsState::none, AppSectionForm::noApps, "Not synced yet",
         "Add a tracked app in Settings before syncing.", true, true, qelt::SyncRefusal::noTrackedApps, 6, std::nullopt,
         false, "Add a tracked app in Settings before syncing."},
        {0, full, false, TrackedAppsState::unknown, AppSectionForm::unknown, "Warehouse not open",
         "Not available while the warehouse is not open.", false, true, qelt::SyncRefusal::warehouseNotOpen, 0,
         "Warehouse not open", false, std::nullopt},
        {1, std::nullopt, false, TrackedAppsState::some, AppSectionForm::card, "Not synced yet", "", true, true,
         std::nullopt, 6, std::nullopt, true, std::nullopt},
        // While the warehouse opens nothing of it is read: what the model
        // holds (no app during a reset, the last list before it) is not shown.
        {0, std::nullopt, true, TrackedAppsState::opening, AppSectionForm::opening, "Opening…",
         "Not synced: Korvani is still opening the warehouse.", false, false, qelt::SyncRefusal::opening, 0, "Opening…",
         false, std::nullopt},
        {1, std::nullopt, true, TrackedAppsState::opening, AppSectionForm::opening, "Opening…",
         "Not synced: Korvani is still opening the warehouse.", false, false, qelt::SyncRefusal::opening, 0, "Opening…",
         false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " apps, error " << c.bootstrapError.value_or("none")
                                        << (c.opening ? ", opening" : ""));
        EXPECT_EQ(shared::trackedAppsState(c.count, c.bootstrapError, c.opening), c.state);
        const std::vector<qelt::QeltAppSummary> apps(c.count, kApp);
        const auto selected = c.count > 0 ? std::optional(kApp) : std::nullopt;
        EXPECT_EQ(dashboard::appSectionState(apps, selected, c.state).form, c.form);
        EXPECT_EQ(data::syncSummary(c.state, {}, false, std::nullopt).toStdString(), c.dataSummary);
        EXPECT_EQ(data::syncAllTooltip(c.state).toStdString(), c.dataSyncTooltip);
        EXPECT_EQ(settings::settingsSyncEnabled(c.state), c.settingsSyncEnabled);
        EXPECT_EQ(settings::settingsManageEnabled(c.state), c.settingsManageEnabled);

        qelt::SyncStatusStore store;
        const app::TrayMenuState tray = app::trayMenuState(apps, selected, store, c.state, c.refusal);
        EXPECT_EQ(tray.statusLines.size(), c.trayStatusLines);
        auto text = [](const std::optional<QString>& q) {
            return q ? std::optional(q->toStdString()) : std::nullopt;
        };
        EXPECT_EQ(text(tray.closedLine), c.trayClosedLine);
        EXPECT_EQ(tray.syncEnabled, c.traySyncEnabled);
        EXPECT_EQ(text(tray.syncReason), c.traySyncReason);
    }
    const auto closed = shared::warehouseClosedState();
    EXPECT_EQ(closed.title, u"Tracked apps not available");
    EXPECT_EQ(closed.text, u"Korvani keeps your tracked apps and their data in the warehouse, which it could not open. "
                           u"The line above says why; choose Try again there once that is dealt with.");
}

bool shown(QWidget* root, const QString& name) {
    auto* w = root->findChild<QWidget*>(name);
    return w != nullptr && w->isVisibleTo(root);
}

std::string labelText(QWidget* root, const QString& name) {
    auto* label = root->findChild<QLabel*>(name);
    return label != nullptr ? label->text().toStdString() : "<no " + name.toStdString() + ">";
}

bool enabled(QWidget* root, const QString& name) {
    auto* w = root->findChild<QWidget*>(name);
    return w != nullptr && w->isEnabled();
}

// The disk-full line at start-up over every tab, then the same window once
// a warehouse with no apps opened.
TEST(WarehouseClosedState, NoViewSaysNoTrackedAppsBehindAStartUpError) {
    // Its screenshots show the window as the app draws it.
    theme::applyAppTheme(test::app());
    QTemporaryDir dir;
    AppModel model(AppModelTesting::inertDependencies(dir.path().toStdString()));
    AppModelTesting::setHasCompletedOnboarding(model, true);
    AppModelTesting::setCredentialsPresent(model, true);
    AppModelTesting::setBootstrapError(model, std::string(qelt::kWarehouseFullMessage),
                                       qelt::StartupErrorKind::diskFull);
    app::MainWindow w(model);
    app::TrayMenu tray(model, &w);
    w.resize(1100, 760);
    w.show();
    auto* dashboard = w.findChild<MainDashboardView*>();
    ASSERT_NE(dashboard, nullptr);
    // The tray reads as the window does: no source "Pending", no live sync command.
    auto trayAction = [&](const char* name) { return tray.menu()->findChild<QAction*>(QLatin1String(name)); };
    ASSERT_NE(trayAction("trayWarehouseClosed"), nullptr);
    EXPECT_EQ(trayAction("trayWarehouseClosed")->text(), u"Warehouse not open");
    EXPECT_EQ(trayAction("trayStatus_reviews"), nullptr);
    EXPECT_FALSE(trayAction("traySyncAction")->isEnabled());
    tray.menu()->adjustSize();
    test::saveScreenshot(*tray.menu(), QStringLiteral("warehouse-closed-tray.png"));
    EXPECT_TRUE(shown(&w, QStringLiteral("bootstrapErrorBar")));
    EXPECT_TRUE(shown(&w, QStringLiteral("bootstrapRetryButton")));
    EXPECT_TRUE(shown(&w, QStringLiteral("appsUnknownLabel")));
    EXPECT_FALSE(shown(&w, QStringLiteral("noTrackedAppsLabel")));

    for (const DashboardTab tab : {DashboardTab::overview, DashboardTab::data}) {
        SCOPED_TRACE(static_cast<int>(tab));
        dashboard->setTab(tab);
        QWidget* view = dashboard->detailView();
        EXPECT_TRUE(shown(view, QStringLiteral("warehouseClosedState")));
        test::settle();
        test::saveScreenshot(w, tab == DashboardTab::overview ? QStringLiteral("warehouse-closed-overview.png")
                                                              : QStringLiteral("warehouse-closed-data.png"));
        EXPECT_FALSE(shown(view, QStringLiteral("emptyState")));
        EXPECT_FALSE(shown(view, QStringLiteral("rowsCard")));
        for (auto* button : view->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(view)) {
                EXPECT_NE(button->text(), u"Manage tracked apps…");
            }
        }
        for (auto* label : view->findChildren<QLabel*>()) {
            if (label->isVisibleTo(view)) {
                EXPECT_NE(label->text(), u"No tracked apps");
                EXPECT_NE(label->text(), u"Not synced yet");
            }
        }
    }
    EXPECT_EQ(labelText(dashboard->detailView(), QStringLiteral("syncSummary")), "Warehouse not open");
    EXPECT_FALSE(enabled(dashboard->detailView(), QStringLiteral("syncAllButton")));
    dashboard->setTab(DashboardTab::settings);
    EXPECT_TRUE(shown(dashboard->detailView(), QStringLiteral("appsUnknownLabel")));
    EXPECT_FALSE(shown(dashboard->detailView(), QStringLiteral("noAppsLabel")));
    EXPECT_TRUE(shown(dashboard->detailView(), QStringLiteral("syncAllButton")));
    EXPECT_FALSE(enabled(dashboard->detailView(), QStringLiteral("syncAllButton")));
    test::settle();
    test::saveScreenshot(w, QStringLiteral("warehouse-closed-settings.png"));

    // Try again opened a warehouse that tracks no app: now that is known.
    AppModelTesting::setBootstrapError(model, std::nullopt);
    test::settle();
    ASSERT_TRUE(test::waitUntil([&] { return trayAction("trayStatus_reviews") != nullptr; }));
    EXPECT_EQ(trayAction("trayStatus_reviews")->text(), u"Reviews: Pending");
    EXPECT_EQ(trayAction("trayWarehouseClosed"), nullptr);
    EXPECT_EQ(trayAction("traySyncReason")->text(), u"Add a tracked app in Settings before syncing.");
    tray.menu()->adjustSize();
    test::saveScreenshot(*tray.menu(), QStringLiteral("no-tracked-apps-tray.png"));
    EXPECT_TRUE(shown(dashboard->detailView(), QStringLiteral("noAppsLabel")));
    EXPECT_TRUE(enabled(dashboard->detailView(), QStringLiteral("syncAllButton")));
    EXPECT_TRUE(shown(&w, QStringLiteral("noTrackedAppsLabel")));
    EXPECT_FALSE(shown(&w, QStringLiteral("appsUnknownLabel")));
    for (const DashboardTab tab : {DashboardTab::overview, DashboardTab::data}) {
        SCOPED_TRACE(static_cast<int>(tab));
        dashboard->setTab(tab);
        test::settle();
        EXPECT_TRUE(shown(dashboard->detailView(), QStringLiteral("emptyState")));
        EXPECT_FALSE(shown(dashboard->detailView(), QStringLiteral("warehouseClosedState")));
    }
    EXPECT_EQ(labelText(dashboard->detailView(), QStringLiteral("syncSummary")), "Not synced yet");
}

}  // namespace
}  // namespace korvani
