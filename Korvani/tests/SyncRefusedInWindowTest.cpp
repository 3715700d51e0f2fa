// A press of a sync button that cannot sync says why, where it was pressed:
// the Overview's and the Data tab's line under their sync summary, and
// Settings' message line. The line goes once its reason does. Saves the
// window as PNGs in the build folder's screenshots/.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "App/MainWindow.h"
#include "Dashboard/MainDashboardView.h"
#include "Settings/SettingsTab.h"
#include "Shared/SyncStatusSummary.h"
#include "TestApp.h"
#include "Theme/AppTheme.h"
#include "model/AppModelTesting.h"

namespace korvani {
namespace {

using dashboard::DashboardTab;
using dashboard::MainDashboardView;
using qelt::AppModel;
using qelt::AppModelTesting;
using qelt::SyncRefusal;
using qelt::WarehouseFault;

const std::vector<qelt::QeltAppSummary> kApps = {
    {"101", "Alpha Notes", "com.example.alpha", std::nullopt},
    {"202", "Beta Budget", "com.example.beta", std::nullopt},
    {"303", "Gamma Run", "com.example.gamma", std::nullopt},
};

const QString kReplaced = QStringLiteral("Not synced: the warehouse file was replaced while Korvani was running.");

TEST(SyncRefusal, EachReasonHasItsOwnWords) {
    struct Case {
        SyncRefusal refusal;
        const char16_t* text;
    };
    const Case cases[] = {
        {SyncRefusal::opening, u"Not synced: Korvani is still opening the warehouse."},
        {SyncRefusal::warehouseNotOpen, u"Not available while the warehouse is not open."},
        {SyncRefusal::fileGone, u"Not synced: the warehouse file was deleted while Korvani was running."},
        {SyncRefusal::fileReplaced, u"Not synced: the warehouse file was replaced while Korvani was running."},
        {SyncRefusal::noTrackedApps, u"Add a tracked app in Settings before syncing."},
        {SyncRefusal::noSelectedApp, u"Select an app before syncing."},
        {SyncRefusal::noCredentials, u"Add your App Store Connect API key before syncing."},
    };
    for (const Case& c : cases) EXPECT_EQ(shared::syncRefusalText(c.refusal), QString::fromUtf16(c.text));
}

struct Window {
    Window() {
        AppModelTesting::setHasCompletedOnboarding(model, true);
        AppModelTesting::setCredentialsPresent(model, true);
        w.resize(1100, 760);
        w.show();
        dashboard = w.findChild<MainDashboardView*>();
    }
    QWidget* view() const { return dashboard->detailView(); }
    template <typename T>
    T* find(const char* name) const {
        return view()->findChild<T*>(QString::fromUtf8(name));
    }
    // The line under the tab's sync summary, when shown.
    std::optional<QString> refusalLine() const {
        auto* line = find<QLabel>("syncRefusal");
        if (line == nullptr || !line->isVisibleTo(view())) return std::nullopt;
        return line->text();
    }

    // The application first, in the app's theme: the screenshots show the
    // window as the app draws it.
    bool themed = (theme::applyAppTheme(test::app()), true);
    QTemporaryDir dir;
    AppModel model{AppModelTesting::inertDependencies(dir.path().toStdString())};
    app::MainWindow w{model};
    MainDashboardView* dashboard = nullptr;
};

// Under the line saying the warehouse file was replaced, every sync button
// of the window says why its press synced nothing.
TEST(SyncRefusedInWindow, UnderAReplacedFileEachSyncButtonSaysWhy) {
    Window win;
    ASSERT_NE(win.dashboard, nullptr);
    AppModelTesting::setTrackedApps(win.model, kApps);
    AppModelTesting::setSelectedApp(win.model, kApps[0]);
    // Something synced before, so the Data tab shows its source rows.
    qelt::SourceStatus reviews = qelt::SourceStatus::defaultRow(qelt::DataSourceKind::reviews);
    reviews.state = qelt::SyncSourceState::ok;
    reviews.rowCount = 12;
    win.model.statusStore().update(reviews);
    const std::string path = win.dir.filePath(QStringLiteral("warehouse.sqlite")).toStdString();
    AppModelTesting::setWarehouseFault(win.model, WarehouseFault{WarehouseFault::Kind::fileReplaced, path});
    test::settle();

    win.dashboard->setTab(DashboardTab::overview);
    test::settle();
    auto* button = win.find<QPushButton>("syncButton");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(win.refusalLine(), std::nullopt);
    button->click();
    EXPECT_EQ(win.refusalLine(), kReplaced);
    test::settle();
    test::saveScreenshot(win.w, QStringLiteral("sync-refused-overview.png"));

    win.dashboard->setTab(DashboardTab::data);
    test::settle();
    EXPECT_EQ(win.refusalLine(), std::nullopt);  // a new tab: nothing pressed there yet
    win.find<QPushButton>("syncAllButton")->click();
    EXPECT_EQ(win.refusalLine(), kReplaced);
    // A source row's own button, the same.
    auto* rowSync = win.find<QWidget>("sourceRow_reviews")->findChild<QPushButton*>(QStringLiteral("rowSyncButton"));
    ASSERT_NE(rowSync, nullptr);
    win.find<QLabel>("syncRefusal")->hide();
    rowSync->click();
    EXPECT_EQ(win.refusalLine(), kReplaced);
    test::settle();
    test::saveScreenshot(win.w, QStringLiteral("sync-refused-data.png"));

    win.dashboard->setTab(DashboardTab::settings);
    auto* settings = qobject_cast<settings::SettingsTab*>(win.view());
    ASSERT_NE(settings, nullptr);
    win.find<QPushButton>("syncAllButton")->click();
    EXPECT_EQ(settings->message(), kReplaced);
    EXPECT_TRUE(settings->messageIsError());
    EXPECT_TRUE(win.find<QWidget>("messageRow")->isVisibleTo(settings));

    // Once the fault is gone (a reset), so is the Overview's line; the next
    // press says what holds then (this model has no key to sync with).
    win.dashboard->setTab(DashboardTab::overview);
    test::settle();
    win.find<QPushButton>("syncButton")->click();
    ASSERT_EQ(win.refusalLine(), kReplaced);
    AppModelTesting::setWarehouseFault(win.model, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return !win.refusalLine().has_value(); }));
    win.find<QPushButton>("syncButton")->click();
    EXPECT_EQ(win.refusalLine(), u"Add your App Store Connect API key before syncing.");
}

// No tracked app in an open warehouse: Settings' button stays enabled, and a
// press says why on its message line, until an app is added.
TEST(SyncRefusedInWindow, SettingsWithoutTrackedAppsSaysWhy) {
    Window win;
    ASSERT_NE(win.dashboard, nullptr);
    AppModelTesting::openWarehouse(win.model);
    win.dashboard->setTab(DashboardTab::settings);
    auto* settings = qobject_cast<settings::SettingsTab*>(win.view());
    ASSERT_NE(settings, nullptr);
    auto* sync = win.find<QPushButton>("syncAllButton");
    EXPECT_EQ(sync->text(), u"Sync all sources now");
    ASSERT_TRUE(sync->isEnabled());
    EXPECT_FALSE(settings->message());
    sync->click();
    EXPECT_EQ(settings->message(), u"Add a tracked app in Settings before syncing.");
    EXPECT_TRUE(settings->messageIsError());
    test::settle();
    test::saveScreenshot(win.w, QStringLiteral("sync-refused-settings.png"));

    // The editor's save: the reason is gone, and so is the line, on this
    // tab as on the others.
    win.model.saveTrackedApps({kApps[0]});
    EXPECT_FALSE(settings->message());
    EXPECT_FALSE(win.find<QWidget>("messageRow")->isVisibleTo(settings));
    // The next press says what holds now (this model has no key to sync with).
    sync->click();
    EXPECT_EQ(settings->message(), u"Add your App Store Connect API key before syncing.");
}

}  // namespace
}  // namespace korvani
