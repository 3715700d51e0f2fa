// The app shell offscreen against a real AppModel put into states through its
// testing header: root switching, the window, Help, the sidebar and the app
// picker, the tray menu.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "App/KorvaniApp.h"
#include "App/MainWindow.h"
#include "App/RootView.h"
#include "App/TrayMenu.h"
#include "Dashboard/HowToUseView.h"
#include "Dashboard/MainDashboardView.h"
#include "KorvaniTexts.h"
#include "Overview/OverviewTab.h"
#include "TestApp.h"
#include "Theme/Palette.h"
#include "model/AppModel.h"
#include "model/AppModelTesting.h"
#include "warehouse/Warehouse.h"

using korvani::dashboard::DashboardTab;
using korvani::dashboard::HowToUseView;
using korvani::dashboard::MainDashboardView;
using korvani::dashboard::dashboardTabFromRaw;
using korvani::overview::OverviewTab;

namespace korvani::app {
namespace {

using qelt::AppModel;
using qelt::AppModelTesting;
using qelt::DataSourceKind;
using qelt::QeltAppSummary;
using qelt::SourceStatus;
using qelt::SyncSourceState;

// The ids are text and not numbers. Later checks tell the apps apart by them, for example "202"
// for Beta Budget.
const QeltAppSummary kAlpha{"101", "Alpha Notes", "com.example.alpha", std::nullopt};
const QeltAppSummary kBeta{"202", "Beta Budget", "com.example.beta", std::nullopt};
const QeltAppSummary kGamma{"303", "Gamma Run", "com.example.gamma", std::nullopt};

// Gives each test a fresh model in its own temporary folder. Tests build the window or the tray
// themselves, because some need the model put into a state before the window exists and others
// change it afterwards.
class ShellTest : public ::testing::Test {
protected:
    // The comma expression makes the order certain: the application object exists before the
    // dependencies are made and the model is built. Without the inner parentheses the two would be
    // separate constructor arguments.
    ShellTest() : model((test::app(), AppModelTesting::inertDependencies(dir.path().toStdString()))) {}

    // Sets both flags together, since the dashboard needs both. Passing false gives the state of a
    // first start.
    void onboard(bool done) {
        AppModelTesting::setHasCompletedOnboarding(model, done);
        AppModelTesting::setCredentialsPresent(model, done);
    }
    // The selection is set after the list. It is not checked against the list, so a test can also
    // ask for tracked apps with none selected.
    void track(std::vector<QeltAppSummary> apps, std::optional<QeltAppSummary> selected) {
        AppModelTesting::setTrackedApps(model, std::move(apps));
        AppModelTesting::setSelectedApp(model, std::move(selected));
    }
    // Starts from the kind's default row, so only the state and the row count differ from a source
    // that has not been touched. The update replaces what an earlier call stored in those two
    // fields.
    void setState(DataSourceKind kind, SyncSourceState state, std::int64_t rows = 0) {
        SourceStatus s = SourceStatus::defaultRow(kind);
        s.state = state;
        s.rowCount = rows;
        model.statusStore().update(s);
    }
    // Null while the window shows the wizard. A test that clears the flags and sets them again
    // must ask anew, because the window then holds another dashboard.
    MainDashboardView* dashboard(MainWindow& w) { return w.findChild<MainDashboardView*>(); }

    // Declared above the model so that its path is ready when the model is built, and so that the
    // folder is deleted after the model is gone.
    QTemporaryDir dir;
    AppModel model;
};

// The first argument is finished onboarding, the second is stored credentials. One without the
// other leads back to the wizard.
TEST(RootChoiceTest, DashboardOnlyWithBothFlags) {
    EXPECT_EQ(rootChoice(false, false), RootChoice::onboarding);
    EXPECT_EQ(rootChoice(true, false), RootChoice::onboarding);  // credentials removed elsewhere
    EXPECT_EQ(rootChoice(false, true), RootChoice::onboarding);
    EXPECT_EQ(rootChoice(true, true), RootChoice::dashboard);
}

TEST_F(ShellTest, RootFollowsTheFlagsWithFreshViews) {
    MainWindow w(model);
    RootView* root = w.rootView();
    EXPECT_EQ(root->current()->objectName(), QStringLiteral("onboardingFlowView"));

    // One flag alone leaves the wizard in place. The second switches the root within the setter's
    // own call, so neither check has to wait.
    AppModelTesting::setHasCompletedOnboarding(model, true);
    EXPECT_EQ(root->choice(), RootChoice::onboarding);
    AppModelTesting::setCredentialsPresent(model, true);
    ASSERT_EQ(root->choice(), RootChoice::dashboard);
    auto* first = qobject_cast<MainDashboardView*>(root->current());
    ASSERT_NE(first, nullptr);
    // Moves the first dashboard off its starting tab, so that finding Overview later shows a new
    // view and not the old one brought back.
    first->setTab(DashboardTab::settings);

    // Credentials cleared: a new wizard; back again: a new dashboard on Overview.
    AppModelTesting::setCredentialsPresent(model, false);
    EXPECT_EQ(root->current()->objectName(), QStringLiteral("onboardingFlowView"));
    // This pointer turns null when the widget is destroyed, which lets the end of the test see a
    // deletion that happens later.
    QPointer<QWidget> wizard = root->current();
    AppModelTesting::setCredentialsPresent(model, true);
    auto* second = qobject_cast<MainDashboardView*>(root->current());
    ASSERT_NE(second, nullptr);
    // Comparing addresses means something here because the first dashboard is not deleted until
    // the event loop runs. Its memory cannot have been given to the second one yet.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->tab(), DashboardTab::overview);
    EXPECT_EQ(second->detailView()->objectName(), QStringLiteral("overviewTab"));
    // The leaving views go with the next event-loop turn.
    EXPECT_TRUE(test::waitUntil([&] { return wizard.isNull(); }));
    // Once the deletions have run, the first dashboard is gone too and the second is the only one
    // under the root.
    EXPECT_EQ(root->findChildren<MainDashboardView*>().size(), 1);
}

TEST_F(ShellTest, WindowTitleMinimumSizeBackgroundAndMenus) {
    MainWindow w(model);
    // Asks for far less than the window allows. The sizes found below therefore come from its
    // minimum of 900 by 600 and not from this request.
    w.resize(200, 100);
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvani"));
    EXPECT_GE(w.width(), 900);
    EXPECT_GE(w.height(), 600);
    // Draws the window into an image, so the colour checked is the one actually painted. Comparing
    // the rgb values leaves out differences in how the two colours are stored.
    const QImage image = w.grab().toImage();
    // The wizard's header and footer bars are surface-coloured: look beside its content.
    EXPECT_EQ(image.pixelColor(5, image.height() / 2).rgb(), QColor(0x0F, 0x11, 0x15).rgb());
    EXPECT_EQ(image.pixelColor(15, image.height() / 2).rgb(), QColor(0x0F, 0x11, 0x15).rgb());

    QStringList commands;
    // Walks the menus in the order of the bar and puts their entries into one list, so an extra
    // command in any menu would fail the comparison as well.
    for (QAction* menu : w.menuBar()->actions())
        for (QAction* a : menu->menu()->actions()) commands << a->text();
    EXPECT_EQ(commands, (QStringList{QStringLiteral("Quit Korvani"), QStringLiteral("Korvani Help")}));
    auto* help = w.findChild<QAction*>(QStringLiteral("helpCommand"));
    ASSERT_NE(help, nullptr);
    // Help must answer to both keys: F1, and Ctrl with the question mark.
    EXPECT_TRUE(help->shortcuts().contains(QKeySequence(Qt::Key_F1)));
    EXPECT_TRUE(help->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Question)));
}

TEST_F(ShellTest, HelpOpensTheSheetOnlyOnTheDashboard) {
    MainWindow w(model);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 30000));
    auto* help = w.findChild<QAction*>(QStringLiteral("helpCommand"));
    help->trigger();
    // Nothing should open over the wizard. Handling the waiting events first means that a sheet
    // opened late would be found too.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.findChildren<HowToUseView*>().isEmpty());

    onboard(true);
    // Looked up after the flags are set, because the dashboard did not exist while the wizard was
    // shown.
    MainDashboardView* d = dashboard(w);
    ASSERT_NE(d, nullptr);
    // A tab other than the starting one, so the later checks can tell "left where it was" from
    // "sent back to Overview".
    d->setTab(DashboardTab::data);
    help->trigger();
    // The sheet exists as soon as the action has run, so this needs no wait, unlike its closing.
    ASSERT_NE(d->howToUseSheet(), nullptr);
    EXPECT_TRUE(d->howToUseSheet()->isVisible());
    EXPECT_GE(d->howToUseSheet()->minimumWidth(), 640);
    EXPECT_GE(d->howToUseSheet()->minimumHeight(), 520);
    // A second Help keeps the one sheet.
    help->trigger();
    EXPECT_EQ(w.findChildren<HowToUseView*>().size(), 1);

    // The close button closes it and leaves the tab.
    QTest::mouseClick(d->howToUseSheet()->findChild<QToolButton*>(QStringLiteral("howToUseCloseButton")), Qt::LeftButton);
    // Closing ends in two steps that both count: the dashboard forgets the sheet, and the widget
    // itself is destroyed. Otherwise hidden sheets could pile up under the window.
    EXPECT_TRUE(test::waitUntil([&] { return d->howToUseSheet() == nullptr && w.findChildren<HowToUseView*>().isEmpty(); }));
    EXPECT_EQ(d->tab(), DashboardTab::data);

    // F1 from the keyboard, and the sidebar's button, open it as well.
    w.activateWindow();
    // A keyboard shortcut is matched only in the active window, so the key press has to wait until
    // the window has become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 30000));
    QTest::keyClick(&w, Qt::Key_F1);
    EXPECT_TRUE(test::waitUntil([&] { return d->howToUseSheet() != nullptr; }));
    d->howToUseSheet()->findChild<QPushButton*>(QStringLiteral("openConnectAIButton"))->click();  // closes only
    EXPECT_TRUE(test::waitUntil([&] { return d->howToUseSheet() == nullptr; }));
    EXPECT_EQ(d->tab(), DashboardTab::data);
    QTest::mouseClick(w.findChild<QToolButton*>(QStringLiteral("howToUseButton")), Qt::LeftButton);
    ASSERT_NE(d->howToUseSheet(), nullptr);
    // This button does two things: it closes the sheet and moves the dashboard to Settings. The
    // one for connecting an AI, pressed before, leaves the tab alone.
    d->howToUseSheet()->findChild<QPushButton*>(QStringLiteral("openSettingsButton"))->click();
    EXPECT_TRUE(test::waitUntil([&] { return d->howToUseSheet() == nullptr; }));
    EXPECT_EQ(d->tab(), DashboardTab::settings);
}

TEST_F(ShellTest, SidebarRowsBuildEachTabAnew) {
    onboard(true);
    // The flags are already set here, so the window starts on the dashboard and no wizard is built
    // first.
    MainWindow w(model);
    w.show();
    MainDashboardView* d = dashboard(w);
    auto* list = d->findChild<QListWidget*>(QStringLiteral("sidebarList"));
    // Stops the test if the count is wrong, since asking for a row that does not exist gives null.
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Overview"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("Data"));
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("Settings"));
    EXPECT_EQ(list->currentRow(), 0);
    // Watches the first Overview so that the test can see it destroyed, and not kept aside for the
    // return to its row.
    QPointer<QWidget> overview = d->detailView();
    EXPECT_EQ(overview->objectName(), QStringLiteral("overviewTab"));

    // Changing the row is what drives the tab: the dashboard follows the list and replaces the
    // detail view in the same call.
    list->setCurrentRow(1);
    EXPECT_EQ(d->tab(), DashboardTab::data);
    EXPECT_EQ(d->detailView()->objectName(), QStringLiteral("dataTab"));
    list->setCurrentRow(0);
    EXPECT_EQ(d->detailView()->objectName(), QStringLiteral("overviewTab"));
    EXPECT_TRUE(test::waitUntil([&] { return overview.isNull(); }));  // the first Overview is gone

    // A tab's action selects the row too.
    auto* shown = qobject_cast<OverviewTab*>(d->detailView());
    ASSERT_NE(shown, nullptr);
    // The signal is sent by hand, in place of pressing something inside the tab. It must move the
    // sidebar as well as the view, so that the two cannot disagree.
    Q_EMIT shown->openSettingsRequested();
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_EQ(d->detailView()->objectName(), QStringLiteral("settingsTab"));
    // Raw values follow the rows, 0 to 2. The nearest numbers on either side give no tab and are
    // not forced to the first or last one.
    EXPECT_EQ(dashboardTabFromRaw(3), std::nullopt);
    EXPECT_EQ(dashboardTabFromRaw(-1), std::nullopt);
}

TEST_F(ShellTest, AppSectionTakesItsThreeForms) {
    onboard(true);
    MainWindow w(model);
    w.show();
    MainDashboardView* d = dashboard(w);
    // The section is rebuilt after the model's change and not within it, so each new state is
    // given time to settle before its widgets are looked up.
    auto settle = [] { test::settle(); };
    // These lookups run again at each use, because the section replaces its widgets between its
    // forms and a kept pointer could be stale.
    auto picker = [&] { return d->findChild<QComboBox*>(QStringLiteral("appPicker")); };
    auto card = [&] { return d->findChild<QWidget*>(QStringLiteral("appCard")); };
    // An absent label gives no value, while an empty one would give an empty string. The checks
    // can therefore tell "not there" from "there without text".
    auto labelText = [&](const char* name) {
        auto* l = d->findChild<QLabel*>(QLatin1String(name));
        return l ? std::optional(l->text()) : std::nullopt;
    };
    EXPECT_EQ(labelText("appCaption"), QStringLiteral("APP"));

    // No apps.
    settle();
    EXPECT_EQ(labelText("noTrackedAppsLabel"), QStringLiteral("No tracked apps"));
    EXPECT_EQ(picker(), nullptr);
    EXPECT_EQ(card(), nullptr);

    // One app, selected: its card.
    track({kAlpha}, kAlpha);
    settle();
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(labelText("appCardName"), QStringLiteral("Alpha Notes"));
    EXPECT_EQ(labelText("appCardBundleId"), QStringLiteral("com.example.alpha"));
    EXPECT_EQ(picker(), nullptr);
    EXPECT_EQ(labelText("noTrackedAppsLabel"), std::nullopt);

    // One app, none selected: the picker with no mark and no bundle line.
    track({kAlpha}, std::nullopt);
    settle();
    ASSERT_NE(picker(), nullptr);
    // Qt uses -1 for a box with no current item. The picker must not show Alpha Notes as chosen
    // when the model has no selection.
    EXPECT_EQ(picker()->currentIndex(), -1);
    EXPECT_EQ(labelText("selectedBundleIdLabel"), std::nullopt);
    EXPECT_EQ(card(), nullptr);

    // Three apps: listed in order, the selected one marked, its bundle id below.
    track({kGamma, kAlpha, kBeta}, kAlpha);
    settle();
    ASSERT_NE(picker(), nullptr);
    // The order is the one given to the model: Gamma, Alpha, Beta. Sorted by name, Alpha would be
    // at 0, but it is expected at 1.
    ASSERT_EQ(picker()->count(), 3);
    EXPECT_EQ(picker()->itemText(0), QStringLiteral("Gamma Run"));
    EXPECT_EQ(picker()->itemText(2), QStringLiteral("Beta Budget"));
    EXPECT_EQ(picker()->currentIndex(), 1);
    EXPECT_EQ(labelText("selectedBundleIdLabel"), QStringLiteral("com.example.alpha"));

    // Picking selects through the model, once.
    int selections = 0;
    // Connected after the selections made above, so the count holds only what the pick itself
    // causes.
    QObject::connect(&model, &AppModel::selectedAppChanged, &model, [&] { ++selections; });
    // Qt sends this signal for a choice made by the user and not for an index set by code, so it
    // is sent by hand. Index 2 is Beta Budget, id 202. A count of one shows that updating the
    // picker does not select again.
    Q_EMIT picker()->activated(2);
    ASSERT_TRUE(model.selectedApp().has_value());
    EXPECT_EQ(model.selectedApp()->id, "202");
    EXPECT_EQ(selections, 1);
    settle();
    EXPECT_EQ(labelText("selectedBundleIdLabel"), QStringLiteral("com.example.beta"));
}

TEST(MenuBarIcon, FollowsSyncingThenErrorThenWaiting) {
    using Statuses = qelt::SyncStatusStore::Statuses;
    // Builds a status map with just the kinds named and default rows apart from the state. Kinds
    // left out have no entry at all, so the icon must also be found for an incomplete map and for
    // an empty one.
    auto with = [](std::initializer_list<std::pair<DataSourceKind, SyncSourceState>> rows) {
        Statuses m;
        for (const auto& [k, s] : rows) {
            m[k] = SourceStatus::defaultRow(k);
            m[k].state = s;
        }
        return m;
    };
    struct Case {
        bool syncing;
        Statuses statuses;
        const char* icon;
    };
    // The cases fix the order of precedence. With the flag on, an error in reviews still gives the
    // sync icon. With it off, the same error wins over analytics waiting, and waiting alone gives
    // the clock.
    const Case cases[] = {
        {false, {}, "chart.bar.doc.horizontal"},
        {true, with({{DataSourceKind::reviews, SyncSourceState::error}}), "arrow.triangle.2.circlepath"},
        {false, with({{DataSourceKind::reviews, SyncSourceState::error}, {DataSourceKind::analytics, SyncSourceState::waitingOnApple}}),
         "exclamationmark.triangle"},
        {false, with({{DataSourceKind::analytics, SyncSourceState::waitingOnApple}}), "clock"},
        {false, with({{DataSourceKind::analytics, SyncSourceState::ok}}), "chart.bar.doc.horizontal"},
        // A syncing row alone does not make the sync icon: the flag does.
        {false, with({{DataSourceKind::salesReports, SyncSourceState::syncing}}), "chart.bar.doc.horizontal"},
    };
    for (const Case& c : cases) EXPECT_EQ(menuBarIconName(c.syncing, c.statuses).toStdString(), c.icon);
}

// Turns a menu into a list of its texts, with three dashes for a separator, so one comparison
// checks wording, order and grouping. A submenu counts as one entry under its title, and its own
// entries are not followed.
QStringList entries(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return out;
}

TEST_F(ShellTest, TrayMenuEntriesFollowTheModel) {
    MainWindow w(model);
    TrayMenu tray(model, &w);
    // The untouched sources in the order the menu lists them. With no apps these lines come first,
    // and an app's name or the submenu goes above them.
    const QStringList pendingLines = {
        QStringLiteral("Reviews: Pending"),          QStringLiteral("Subscriptions: Pending"),
        QStringLiteral("Analytics: Pending"),        QStringLiteral("Downloads / Sales: Pending"),
        QStringLiteral("IAP Catalog: Pending"),      QStringLiteral("Finance: Pending")};
    // Found by object name at each use, since a refresh may replace the entries. Null means that
    // the menu has no such entry.
    auto action = [&](const char* name) { return tray.menu()->findChild<QAction*>(QLatin1String(name)); };

    // No apps: no app line; the sync command, which could not sync, is
    // disabled and says why under it.
    tray.refresh();
    const QStringList commands = {QStringLiteral("---"), QStringLiteral("Sync now"),
                                  QStringLiteral("Add a tracked app in Settings before syncing."),
                                  QStringLiteral("Open Overview"), QStringLiteral("---"), QStringLiteral("Quit")};
    EXPECT_EQ(entries(tray.menu()), pendingLines + commands);
    EXPECT_FALSE(action("traySyncAction")->isEnabled());
    ASSERT_NE(action("traySyncReason"), nullptr);
    // The reason is a menu entry too, disabled because it is there to be read and not chosen.
    EXPECT_FALSE(action("traySyncReason")->isEnabled());
    EXPECT_EQ(tray.iconName(), QStringLiteral("chart.bar.doc.horizontal"));

    // One app, selected: its name first. This model has no App Store
    // Connect key to sync with, and the tray says so.
    track({kAlpha}, kAlpha);
    tray.refresh();
    // An app is now tracked, so the reason moves on to the next thing missing. With no app and no
    // key, as above, the missing app is named first.
    EXPECT_EQ(entries(tray.menu()).first(), QStringLiteral("Alpha Notes"));
    ASSERT_NE(action("traySyncReason"), nullptr);
    EXPECT_EQ(action("traySyncReason")->text(), QStringLiteral("Add your App Store Connect API key before syncing."));

    // The warehouse's file replaced behind the app's back: nothing can be
    // synced into it, and the tray says that rather than offering it.
    AppModelTesting::setWarehouseFault(model, qelt::WarehouseFault{qelt::WarehouseFault::Kind::fileReplaced, "/w"});
    tray.refresh();
    EXPECT_FALSE(action("traySyncAction")->isEnabled());
    ASSERT_NE(action("traySyncReason"), nullptr);
    EXPECT_EQ(action("traySyncReason")->text(),
              QStringLiteral("Not synced: the warehouse file was replaced while Korvani was running."));
    // Cleared again so that the checks for two apps do not meet the fault.
    AppModelTesting::setWarehouseFault(model, std::nullopt);

    // Two apps: the "App" submenu with the selected one checked; choosing the
    // other selects it.
    track({kAlpha, kBeta}, kAlpha);
    // The row count appears behind the state: 48 rows give "Ready · 48".
    setState(DataSourceKind::financeReports, SyncSourceState::ok, 48);
    // One failed source changes two things at once. The command's title becomes a retry of both
    // apps, and the tray icon turns into the warning sign.
    setState(DataSourceKind::reviews, SyncSourceState::error);
    tray.refresh();
    QStringList all = entries(tray.menu());
    EXPECT_EQ(all.first(), QStringLiteral("App"));
    EXPECT_TRUE(all.contains(QStringLiteral("Finance: Ready · 48")));
    EXPECT_TRUE(all.contains(QStringLiteral("Reviews: Error")));
    EXPECT_TRUE(all.contains(QStringLiteral("Retry all 2 apps")));
    EXPECT_EQ(tray.iconName(), QStringLiteral("exclamationmark.triangle"));
    QMenu* apps = tray.menu()->findChild<QMenu*>(QStringLiteral("trayAppSubmenu"));
    ASSERT_NE(apps, nullptr);
    ASSERT_EQ(apps->actions().size(), 2);
    EXPECT_TRUE(apps->actions()[0]->isChecked());
    EXPECT_FALSE(apps->actions()[1]->isChecked());
    // Choosing the second entry selects Beta Budget in the model within the call, so the id can be
    // read straight away.
    apps->actions()[1]->trigger();
    EXPECT_EQ(model.selectedApp()->id, "202");

    // During a sync-all run: the progress line, "Syncing…" disabled, the sync icon.
    model.statusStore().setIsAnySyncing(true);
    model.statusStore().setGlobalMessage(std::string("Syncing Beta Budget (2/2)\u2026"));
    EXPECT_TRUE(test::waitUntil([&] { return tray.iconName() == QStringLiteral("arrow.triangle.2.circlepath"); }));
    all = entries(tray.menu());
    // Position 0 is still the "App" submenu, so the progress line comes directly below it and
    // above the sources.
    EXPECT_EQ(all[1], QStringLiteral("Syncing Beta Budget (2/2)…"));
    EXPECT_EQ(action("traySyncAction")->text(), QStringLiteral("Syncing…"));
    EXPECT_FALSE(action("traySyncAction")->isEnabled());
    EXPECT_EQ(action("traySyncReason"), nullptr);  // the title says it
    // The run is still going but has no message now, so the progress line falls back to the plain
    // "Syncing…" and does not disappear.
    model.statusStore().setGlobalMessage(std::nullopt);
    tray.refresh();
    EXPECT_EQ(action("trayProgressLine")->text(), QStringLiteral("Syncing…"));
}

// What a menu entry shows: "&&" is one "&", a lone "&" marks the shortcut
// letter and is not shown.
QString shownInMenu(const QString& text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        // "Tom && Jerry" comes out as "Tom & Jerry": at the first "&" the next one is added and
        // stepped over. "Rock&Roll" comes out as "RockRoll", which is how a name that was not
        // escaped would look. A single "&" at the end is dropped without reading past it.
        if (text[i] != QLatin1Char('&')) out += text[i];
        else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) out += text[++i];
    }
    return out;
}

TEST_F(ShellTest, TrayMenuShowsNamesWithAnAmpersandAsWritten) {
    MainWindow w(model);
    TrayMenu tray(model, &w);
    const QeltAppSummary tom{"303", "Tom & Jerry", "com.example.tom", std::nullopt};
    const QeltAppSummary rock{"404", "Rock&Roll", "com.example.rock", std::nullopt};
    // Checks an entry in two ways: the text as the user sees it, and that no letter became a
    // shortcut. A missing entry ends only this lambda, and the test goes on with the next one.
    auto expectAsWritten = [](QAction* action, const QString& written) {
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(shownInMenu(action->text()).toStdString(), written.toStdString());
        // Qt would read "Rock&Roll" as Alt+R. An empty sequence means that each "&" in the text is
        // doubled.
        EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty()) << action->text().toStdString();
    };

    // With a single app the name is an entry of its own, so this covers a different place from the
    // submenu below.
    track({tom}, tom);
    tray.refresh();
    expectAsWritten(tray.menu()->findChild<QAction*>(QStringLiteral("trayAppName")), QStringLiteral("Tom & Jerry"));

    track({tom, rock}, rock);
    // The flag and the message together put the app's name into the progress line, the third place
    // where an "&" has to survive.
    model.statusStore().setIsAnySyncing(true);
    model.statusStore().setGlobalMessage(std::string("Syncing Rock&Roll (2/2)\u2026"));
    tray.refresh();
    QMenu* apps = tray.menu()->findChild<QMenu*>(QStringLiteral("trayAppSubmenu"));
    ASSERT_NE(apps, nullptr);
    ASSERT_EQ(apps->actions().size(), 2);
    expectAsWritten(apps->actions()[0], QStringLiteral("Tom & Jerry"));
    expectAsWritten(apps->actions()[1], QStringLiteral("Rock&Roll"));
    expectAsWritten(tray.menu()->findChild<QAction*>(QStringLiteral("trayProgressLine")),
                    QStringLiteral("Syncing Rock&Roll (2/2)\u2026"));
}

TEST_F(ShellTest, ClosingHidesWithATrayAndOpenOverviewShowsAgain) {
    MainWindow w(model);
    TrayMenu tray(model, &w);
    w.setCloseHides(true);
    w.show();
    // The close is refused, so the call returns false, but the window hides all the same. That
    // keeps the app running behind its tray icon.
    EXPECT_FALSE(w.close());
    EXPECT_FALSE(w.isVisible());
    // The tray was given the window when it was built, which is how this entry can show it again
    // after it was hidden.
    tray.menu()->findChild<QAction*>(QStringLiteral("trayOpenOverviewAction"))->trigger();
    EXPECT_TRUE(w.isVisible());

    // Without a tray the window really closes (and the app quits with it).
    w.setCloseHides(false);
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
}

TEST_F(ShellTest, ASecondStartBringsTheWindowForwardUnlessInTheBackground) {
    // Whether there is a tray is passed in and not asked of the desktop, so both forms can be
    // tested on a machine without one.
    KorvaniApp shell(model, /*trayAvailable=*/true);
    ASSERT_NE(shell.tray(), nullptr);
    // Building the shell does not show the window. It stays hidden until something asks for it,
    // here the hand-over without arguments.
    EXPECT_FALSE(shell.window().isVisible());
    // A second start passes its arguments to the running app. With --background the hidden window
    // stays hidden, and an empty list brings it up.
    shell.handOver({QStringLiteral("--background")});
    EXPECT_FALSE(shell.window().isVisible());
    shell.handOver({});
    EXPECT_TRUE(shell.window().isVisible());

    // Without a tray there is no tray menu, and closing the window ends the app.
    KorvaniApp bare(model, /*trayAvailable=*/false);
    EXPECT_EQ(bare.tray(), nullptr);
    // The setting belongs to the whole application and not to one shell, so this reads what the
    // shell built last has left in place.
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}

TEST_F(ShellTest, BootstrapErrorShowsInOneLine) {
    MainWindow w(model);
    w.show();
    // The label exists from the start and is only hidden, so this pointer stays usable while the
    // error comes and goes.
    auto* line = w.findChild<QLabel*>(QStringLiteral("bootstrapErrorLine"));
    EXPECT_FALSE(line->isVisible());
    // The line break in the error becomes a space, so "database" and "(code 26)" end up on one
    // line. The advice that follows comes from the damaged kind and is not part of the error.
    AppModelTesting::setBootstrapError(model, std::string("file is not a database\n(code 26)"),
                                       qelt::StartupErrorKind::damaged);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), QStringLiteral("Korvani could not open its warehouse: file is not a database (code 26) "
                                           "Restore a copy of the warehouse file, or reset the warehouse in Settings."));
    AppModelTesting::setBootstrapError(model, std::nullopt);
    EXPECT_FALSE(line->isVisible());
}

// The way out that fits the error: keyring advice for keyring errors only
// (and only where they don't give it themselves), the damaged file's own.
TEST(BootstrapErrorLine, EachKindOfErrorGetsItsOwnWayOut) {
    using Kind = qelt::StartupErrorKind;
    const QString prefix = QStringLiteral("Korvani could not open its warehouse: ");
    // This text already tells the user to unlock the keyring, so it is expected back unchanged
    // behind the prefix. The shorter keyring error in the table gives no such advice and gets a
    // sentence added.
    const std::string keyError =
        "Could not load warehouse encryption key from system keyring (status -25300). Unlock the keyring and try again.";
    // Each row pairs an error and its kind with the whole line expected. The kind is given
    // separately and not guessed from the text: the last row's disk error has kind other and gets
    // no advice.
    const struct {
        std::string error;
        Kind kind;
        QString expected;
    } cases[] = {
        {keyError, Kind::keyring, prefix + QString::fromStdString(keyError)},
        {"The warehouse file is damaged: database disk image is malformed", Kind::damaged,
         prefix + QStringLiteral("The warehouse file is damaged: database disk image is malformed ") +
             texts::app::damagedWarehouseHint.toString()},
        // Beside "Try again": that is the way out, not a sync or a restart.
        {qelt::kWarehouseFullMessage, Kind::diskFull,
         prefix + QStringLiteral("The disk holding the warehouse is full. Free some space, then try again.")},
        {"The secret store failed (status -50).", Kind::keyring,
         prefix + QStringLiteral("The secret store failed (status -50). Make sure the system keyring is running and "
                                 "unlocked, then try again.")},
        {"disk I/O error", Kind::other, prefix + QStringLiteral("disk I/O error")},
    };
    for (const auto& c : cases) {
        const auto line = bootstrapErrorLine(c.error, c.kind);
        EXPECT_EQ(line, c.expected) << c.error;
        // The value is used in the checks that follow, so the test stops here if there is no line.
        ASSERT_TRUE(line);
        EXPECT_FALSE(line->contains(QStringLiteral("sync again"))) << c.error;
        EXPECT_FALSE(line->contains(QStringLiteral("restart Korvani"))) << c.error;
    }
    // Without an error there is no line, even when a kind is given.
    EXPECT_EQ(bootstrapErrorLine(std::nullopt, Kind::keyring), std::nullopt);
}

// The error line's "Try again" runs start-up again; while it runs the last
// attempt's error is not shown, and once the warehouse opens the line goes.
TEST_F(ShellTest, TheErrorLineTryAgainRunsStartUpAgain) {
    MainWindow w(model);
    w.show();
    AppModelTesting::setBootstrapError(model, std::string(qelt::kWarehouseFullMessage),
                                       qelt::StartupErrorKind::diskFull);
    auto* line = w.findChild<QLabel*>(QStringLiteral("bootstrapErrorLine"));
    auto* retry = w.findChild<QPushButton*>(QStringLiteral("bootstrapRetryButton"));
    ASSERT_NE(retry, nullptr);
    ASSERT_TRUE(retry->isVisible());
    // Stays false unless the line is seen during the attempt. It would also stay false if no
    // attempt began, which is why the start itself is checked after the click.
    bool shownWhileStarting = false;
    // The signal comes at the end of the attempt as well, so the line is looked at only while
    // start-up is running. The window was built earlier, so its own connections to this signal run
    // before this one.
    QObject::connect(&model, &AppModel::startingUpChanged, [&] {
        if (model.isStartingUp()) shownWhileStarting = line->isVisible();
    });
    QTest::mouseClick(retry, Qt::LeftButton);
    // The click begins the attempt at once, but the result comes later through the event loop. The
    // old error must already be out of sight at this point.
    EXPECT_TRUE(model.isStartingUp());
    EXPECT_FALSE(line->isVisible());
    ASSERT_TRUE(test::waitUntil([&] { return !model.isStartingUp(); }));
    EXPECT_FALSE(shownWhileStarting);
    EXPECT_FALSE(model.bootstrapError());
    // This time the warehouse could be opened, so success means an open warehouse and no error,
    // not just a hidden line.
    EXPECT_TRUE(model.warehouse());
    EXPECT_FALSE(line->isVisible());
}

// Compares bytes, so the result does not depend on how the source file's own characters are read.
// E2 80 A6 is the single ellipsis character and not three dots, and C2 B7 is the middle dot. The
// %1 is where the row count goes.
TEST(Texts, PunctuationIsByteExact) {
    EXPECT_EQ(texts::shared::syncing.toString().toUtf8(), QByteArray("Syncing\xE2\x80\xA6"));
    EXPECT_EQ(texts::shared::stateReady.toString().toUtf8(), QByteArray("Ready \xC2\xB7 %1"));
    EXPECT_EQ(texts::tray::openOverview.toString(), QStringLiteral("Open Overview"));
    EXPECT_EQ(texts::app::helpCommand.toString(), QStringLiteral("Korvani Help"));
}

}  // namespace
}  // namespace korvani::app
