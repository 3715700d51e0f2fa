// While start-up or a reset opens the warehouse nothing of it is read yet:
// the tray, the sidebar, the Overview, the Data tab and Settings each say
// "Opening…", as the window does at start-up, and none says a source's state
// ("Pending") or that no app is tracked. The model is held in that state for
// real, by a keyring whose read waits as it does while its unlock prompt is
// up. Saves the views as PNGs in the build folder's screenshots/.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include "App/MainWindow.h"
#include "App/RootView.h"
#include "App/TrayMenu.h"
#include "Dashboard/MainDashboardView.h"
#include "TestApp.h"
#include "Theme/AppTheme.h"
#include "core/CredentialStore.h"
#include "model/AppModelTesting.h"
#include "model/UserDefaults.h"
#include "support/TestKeys.h"
#include "warehouse/Warehouse.h"

namespace korvani {
namespace {

using dashboard::DashboardTab;
using dashboard::MainDashboardView;
using qelt::AppModel;
using qelt::AppModelTesting;

const std::vector<qelt::QeltAppSummary> kApps = {
    {"101", "Alpha Notes", "com.example.alpha", std::nullopt},
    {"202", "Beta Budget", "com.example.beta", std::nullopt},
};

// The in-memory keyring, except that while it is held a read waits until it
// is let go, as a read waits on the system keyring's unlock prompt.
class WaitingKeyring final : public qelt::SecretStore {
public:
    qelt::SecretResult add(const qelt::SecretItemKey& k, const qelt::SecretBytes& v) override {
        return m_inner->add(k, v);
    }
    qelt::SecretResult copy(const qelt::SecretItemKey& k, qelt::SecretBytes* out) override {
        {
            std::unique_lock lock(m_mutex);
            ++m_waiting;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_held; });
            --m_waiting;
        }
        return m_inner->copy(k, out);
    }
    qelt::SecretResult update(const qelt::SecretItemKey& k, const qelt::SecretBytes& v) override {
        return m_inner->update(k, v);
    }
    qelt::SecretResult remove(const qelt::SecretItemKey& k) override { return m_inner->remove(k); }
    void cancelPrompts() override { release(); }

    void hold() {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }
    // A read waits now.
    bool waiting() {
        std::lock_guard lock(m_mutex);
        return m_waiting > 0;
    }

private:
    std::shared_ptr<qelt::SecretStore> m_inner = qelt::makeInMemorySecretStore();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    int m_waiting = 0;
};

// A model on a WaitingKeyring that holds App Store Connect credentials. The
// keyring lets go before the model goes, whatever failed: the model joins
// its workers, one of which may wait on it.
struct ModelOnWaitingKeyring {
    // `startingUp`: a set-up user's warehouse with the two apps, and the
    // model's start-up run in the background with the keyring held.
    explicit ModelOnWaitingKeyring(bool startingUp) {
        auto deps = AppModelTesting::inertDependencies(dir.path().toStdString());
        deps.secrets = keyring;
        qelt::CredentialStore(keyring).save(qelt::test::TestKeys::credentials());
        if (startingUp) {
            qelt::Warehouse::open(deps.warehousePath(), keyring)->setTrackedApps(kApps);
            deps.defaults->setBool(qelt::userFlagKey(qelt::UserFlag::completedOnboarding), true);
            deps.bootstrapOnCreate = true;
            deps.startUpInBackground = true;
            keyring->hold();
        }
        model = std::make_unique<AppModel>(std::move(deps));
    }
    ~ModelOnWaitingKeyring() { keyring->release(); }

    QTemporaryDir dir;
    std::shared_ptr<WaitingKeyring> keyring = std::make_shared<WaitingKeyring>();
    std::unique_ptr<AppModel> model;
};

bool shown(QWidget* root, const char* name) {
    auto* w = root->findChild<QWidget*>(QLatin1String(name));
    return w != nullptr && w->isVisibleTo(root);
}

// A widget a rebuild has just added shows on a later turn of the event loop
// (its layout shows it queued): wait for that turn, however long a loaded
// machine takes to reach it; the limit only ends a hang.
bool shownSoon(QWidget* root, const char* name) {
    return test::waitUntil([&] { return shown(root, name); }, 120000);
}

std::string labelText(QWidget* root, const char* name) {
    auto* label = root->findChild<QLabel*>(QLatin1String(name));
    return label != nullptr ? label->text().toStdString() : std::string("<no ") + name + ">";
}

QAction* trayAction(const app::TrayMenu& tray, const char* name) {
    return tray.menu()->findChild<QAction*>(QLatin1String(name));
}

// What the tray shows while the warehouse opens: "Opening…" in place of the
// six source lines, and no live sync command.
void expectTrayOpening(const app::TrayMenu& tray) {
    ASSERT_NE(trayAction(tray, "trayWarehouseOpening"), nullptr);
    EXPECT_EQ(trayAction(tray, "trayWarehouseOpening")->text(), u"Opening…");
    for (QAction* action : tray.menu()->actions()) {
        EXPECT_FALSE(action->text().contains(u"Pending")) << action->text().toStdString();
    }
    EXPECT_EQ(trayAction(tray, "trayStatus_reviews"), nullptr);
    EXPECT_EQ(trayAction(tray, "trayWarehouseClosed"), nullptr);
    EXPECT_FALSE(trayAction(tray, "traySyncAction")->isEnabled());
}

// What the dashboard shows while the warehouse opens, on each tab: the
// sidebar and every tab say "Opening…"; no "No tracked apps", no empty
// state offering to add one, no source rows; Settings offers neither a sync
// nor the tracked-apps editor, which would save over the list not read yet.
void expectDashboardOpening(MainDashboardView& dashboard, const QString& screenshotPrefix = {}) {
    EXPECT_TRUE(shownSoon(&dashboard, "appsOpeningLabel"));
    EXPECT_EQ(labelText(&dashboard, "appsOpeningLabel"), "Opening…");
    EXPECT_FALSE(shown(&dashboard, "noTrackedAppsLabel"));
    EXPECT_FALSE(shown(&dashboard, "appPicker"));
    for (const DashboardTab tab : {DashboardTab::overview, DashboardTab::data, DashboardTab::settings}) {
        SCOPED_TRACE(static_cast<int>(tab));
        dashboard.setTab(tab);
        test::settle();
        QWidget* view = dashboard.detailView();
        switch (tab) {
        case DashboardTab::overview:
            EXPECT_TRUE(shownSoon(view, "warehouseOpeningState"));
            EXPECT_EQ(labelText(view, "warehouseOpeningLabel"), "Opening…");
            EXPECT_FALSE(shown(view, "emptyState"));
            EXPECT_FALSE(shown(view, "overviewBlocks"));
            break;
        case DashboardTab::data:
            EXPECT_EQ(labelText(view, "syncSummary"), "Opening…");
            EXPECT_FALSE(shown(view, "emptyState"));
            EXPECT_FALSE(shown(view, "rowsCard"));
            break;
        case DashboardTab::settings:
            EXPECT_TRUE(shownSoon(view, "appsOpeningLabel"));
            EXPECT_EQ(labelText(view, "appsOpeningLabel"), "Opening…");
            EXPECT_FALSE(shown(view, "noAppsLabel"));
            EXPECT_FALSE(view->findChild<QPushButton*>(QStringLiteral("syncAllButton"))->isEnabled());
            EXPECT_FALSE(view->findChild<QPushButton*>(QStringLiteral("manageAppsButton"))->isEnabled());
            break;
        }
        for (auto* label : view->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(view)) continue;
            EXPECT_NE(label->text(), u"No tracked apps");
            EXPECT_NE(label->text(), u"No apps tracked.");
            EXPECT_NE(label->text(), u"Not synced yet");
        }
        if (!screenshotPrefix.isEmpty()) {
            test::saveScreenshot(*dashboard.window(), screenshotPrefix + QString::number(static_cast<int>(tab)) +
                                                          QStringLiteral(".png"));
        }
    }
}

// A set-up user with two tracked apps starts Korvani while the keyring waits
// on its unlock prompt: the window says "Opening…", and so do the tray and
// the dashboard's views (built on the starting model); once the keyring
// answers, the tracked apps and the sources show, and Settings' editor can
// be opened again.
TEST(WarehouseOpeningState, WhileStartUpWaitsOnTheKeyringEveryViewSaysOpening) {
    theme::applyAppTheme(test::app());
    ModelOnWaitingKeyring f(/*startingUp=*/true);
    AppModel& model = *f.model;
    WaitingKeyring* keyring = f.keyring.get();

    app::MainWindow w(model);
    app::TrayMenu tray(model, &w);
    w.resize(1100, 760);
    w.show();
    ASSERT_TRUE(test::waitUntil([&] { return keyring->waiting(); }));
    ASSERT_TRUE(model.isStartingUp());
    EXPECT_EQ(w.rootView()->choice(), app::RootChoice::opening);
    tray.refresh();
    expectTrayOpening(tray);
    tray.menu()->adjustSize();
    test::saveScreenshot(*tray.menu(), QStringLiteral("opening-startup-tray.png"));
    // A dashboard built on the starting model, kept through the start-up's end.
    auto early = std::make_unique<MainDashboardView>(model);
    early->resize(1100, 760);
    early->show();
    expectDashboardOpening(*early);
    const QPointer<QPushButton> earlyManage =
        early->detailView()->findChild<QPushButton*>(QStringLiteral("manageAppsButton"));

    keyring->release();
    ASSERT_TRUE(test::waitUntil([&] { return !model.isStartingUp(); }));
    ASSERT_FALSE(earlyManage.isNull());
    EXPECT_TRUE(earlyManage->isEnabled());
    early.reset();
    ASSERT_TRUE(test::waitUntil([&] { return trayAction(tray, "trayStatus_reviews") != nullptr; }));
    EXPECT_EQ(trayAction(tray, "trayWarehouseOpening"), nullptr);
    EXPECT_EQ(model.trackedApps().size(), 2u);
    auto* dashboard = w.findChild<MainDashboardView*>();
    ASSERT_NE(dashboard, nullptr);
    EXPECT_TRUE(shownSoon(dashboard, "appPicker"));
    EXPECT_FALSE(shown(dashboard, "appsOpeningLabel"));
}

// Settings' reset of a warehouse with two tracked apps, its new file's
// opening held on the keyring: meanwhile every view says "Opening…" (the
// model holds no apps then, yet none says there are none, and Settings'
// editor cannot be opened to save over them); once it opened, the same two
// apps show again and the editor can be opened.
TEST(WarehouseOpeningState, DuringAResetEveryViewSaysOpening) {
    theme::applyAppTheme(test::app());
    ModelOnWaitingKeyring f(/*startingUp=*/false);
    AppModel& model = *f.model;
    WaitingKeyring* keyring = f.keyring.get();
    AppModelTesting::openWarehouse(model);
    model.saveTrackedApps(kApps);
    model.selectApp(kApps[1]);
    AppModelTesting::setHasCompletedOnboarding(model, true);
    AppModelTesting::setCredentialsPresent(model, true);

    app::MainWindow w(model);
    app::TrayMenu tray(model, &w);
    w.resize(1100, 760);
    w.show();
    auto* dashboard = w.findChild<MainDashboardView*>();
    ASSERT_NE(dashboard, nullptr);
    dashboard->setTab(DashboardTab::settings);
    QWidget* settings = dashboard->detailView();
    ASSERT_NE(settings->findChild<QWidget*>(QStringLiteral("trackedAppRow_202")), nullptr);

    keyring->hold();
    settings->findChild<QPushButton*>(QStringLiteral("resetButton"))->click();
    auto* alert = settings->findChild<QMessageBox*>(QStringLiteral("confirmAlert"));
    ASSERT_NE(alert, nullptr);
    alert->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return keyring->waiting(); }));
    ASSERT_TRUE(model.isResettingWarehouse());
    ASSERT_TRUE(model.trackedApps().empty());
    ASSERT_TRUE(test::waitUntil([&] { return trayAction(tray, "trayWarehouseOpening") != nullptr; }));
    expectTrayOpening(tray);
    tray.menu()->adjustSize();
    test::saveScreenshot(*tray.menu(), QStringLiteral("opening-reset-tray.png"));
    expectDashboardOpening(*dashboard, QStringLiteral("opening-reset-tab"));
    // The Settings tab on screen through the reset's end.
    const QPointer<QWidget> settingsDuring = dashboard->detailView();
    const QPointer<QPushButton> manage =
        settingsDuring->findChild<QPushButton*>(QStringLiteral("manageAppsButton"));

    keyring->release();
    ASSERT_TRUE(test::waitUntil([&] { return !model.isResettingWarehouse(); }));
    EXPECT_EQ(model.trackedApps().size(), 2u);
    ASSERT_FALSE(settingsDuring.isNull());
    EXPECT_NE(settingsDuring->findChild<QWidget*>(QStringLiteral("trackedAppRow_202")), nullptr);
    EXPECT_TRUE(manage->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return trayAction(tray, "trayWarehouseOpening") == nullptr; }));
    EXPECT_TRUE(shownSoon(dashboard, "appPicker"));
    EXPECT_FALSE(shown(dashboard, "appsOpeningLabel"));
    dashboard->setTab(DashboardTab::settings);
    test::settle();
    EXPECT_NE(dashboard->detailView()->findChild<QWidget*>(QStringLiteral("trackedAppRow_202")), nullptr);
    EXPECT_FALSE(shown(dashboard->detailView(), "appsOpeningLabel"));
}

}  // namespace
}  // namespace korvani
