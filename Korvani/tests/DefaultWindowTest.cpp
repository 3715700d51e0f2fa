// The main window at the size the app opens it with: the Data tab with
// coverage ranges across a year end, the tracked-apps editor with ticked and
// unticked rows, the two confirmations in the theme, and the app picker's
// list dropping below its box, and Apple's answer when the apps cannot be
// listed. Then at its smallest size with long names.
// Saves PNGs in the build folder's screenshots/.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTest>

#include "App/MainWindow.h"
#include "Dashboard/MainDashboardView.h"
#include "Data/SourceRow.h"
#include "Overview/OverviewTab.h"
#include "Settings/TrackedAppsEditor.h"
#include "TestApp.h"
#include "Theme/AppTheme.h"
#include "Theme/ElidedLabel.h"
#include "core/CredentialStore.h"
#include "model/AppModelTesting.h"
#include "support/FakeAppStoreConnect.h"
#include "support/ScopedEnv.h"
#include "support/TempWarehouse.h"

using korvani::app::MainWindow;
using korvani::dashboard::MainDashboardView;
using korvani::data::SourceRow;
using korvani::overview::OverviewTab;
using korvani::settings::TrackedAppsEditor;

namespace korvani {
namespace {

namespace fs = std::filesystem;
using qelt::AppModel;
using qelt::AppModelTesting;
using qelt::QeltAppSummary;
using qelt::SourceStatus;
using K = qelt::DataSourceKind;
using S = qelt::SyncSourceState;

// The window's size when the app first opens it.
constexpr QSize kDefaultWindowSize(1100, 720);

// Derives the bundle id from the id, so app("100", …) has "com.example.100" and apps with
// different ids never share one.
QeltAppSummary app(const std::string& id, const std::string& name) {
    return {id, name, "com.example." + id, std::nullopt};
}

// Settles first so that pending layout work is done before the picture is taken. A picture that
// cannot be written fails the test but does not stop it. An existing file of the same name is
// overwritten.
void save(QWidget& widget, const QString& name) {
    test::settle();
    const QString folder = QStringLiteral(KORVANI_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + QStringLiteral("/") + name, "PNG")) << name.toStdString();
}

// The account's apps as Apple lists them, and the two of them tracked.
const std::vector<QeltAppSummary> kAccountApps{app("100", "Beta Tracker"), app("200", "Alpha Notes"),
                                               app("150", "Gamma Pad"), app("300", "Delta Lists")};

// Opens the real main window on a model whose client talks to a fake App Store Connect. The
// account's apps are what the fake server lists, the tracked apps are what the model has saved,
// and the two can differ. The tracked list must not be empty, because its first app becomes the
// selected one.
struct WindowFixture {
    explicit WindowFixture(std::vector<QeltAppSummary> account = kAccountApps,
                           std::vector<QeltAppSummary> tracked = {app("200", "Alpha Notes"),
                                                                  app("100", "Beta Tracker")}) {
        // Set before any window is built, so that the widgets are created and measured in the
        // app's own theme.
        theme::applyAppTheme(test::app());
        auto deps = AppModelTesting::inertDependencies(dir);
        deps.clientOptions = fake.clientOptions();
        // Taken out before deps is moved into the model, after which deps must not be read. The
        // fake credentials are saved through it below.
        auto secrets = deps.secrets;
        model = std::make_unique<AppModel>(std::move(deps));
        AppModelTesting::openWarehouse(*model);
        qelt::CredentialStore(secrets).save(fake.credentials());
        AppModelTesting::setCredentialsPresent(*model, true);
        AppModelTesting::setHasCompletedOnboarding(*model, true);
        model->saveTrackedApps(tracked);
        AppModelTesting::setSelectedApp(*model, tracked.front());
        // Builds the answer as a JSON array of resources, with the name and bundle id nested under
        // "attributes" and the id beside them.
        nlohmann::json listed = nlohmann::json::array();
        for (const QeltAppSummary& a : account) {
            listed.push_back({{"type", "apps"}, {"id", a.id},
                              {"attributes", {{"name", a.name}, {"bundleId", a.bundleId}}}});
        }
        // The handler outlives this constructor, so it captures the list by value. A reference to
        // the local would dangle by the time the editor asks.
        fake.route("GET", "/v1/apps", [listed](const qelt::test::FakeRequest&) {
            return qelt::test::FakeResponse::page(listed);
        });
        window = std::make_unique<MainWindow>(*model);
        window->resize(kDefaultWindowSize);
        window->show();
        // EXPECT and not ASSERT, since a fatal assertion returns from its function and cannot be
        // used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
        // Stays null if the window has no dashboard.
        dashboard = window->findChild<MainDashboardView*>();
    }
    // The window refers to the model, so it goes first, and the model goes before its directory is
    // removed. The fake server is a member and is destroyed after this body, so it outlives both.
    ~WindowFixture() {
        window.reset();
        model.reset();
        fs::remove_all(dir);
    }

    fs::path dir = qelt::makeUniqueTempDir("korvani-window");
    // Declared after dir because its value is built from it. Member initializers run before the
    // constructor's body, so the variable is set before the model or the window exists, and
    // configuration looked up through it lands in the temporary directory.
    qelt::test::ScopedEnv configHome{"XDG_CONFIG_HOME", (dir / "config").string()};
    qelt::test::FakeAppStoreConnect fake;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<MainWindow> window;
    MainDashboardView* dashboard = nullptr;
};

// Month and day alone would read "Dec 16 → Dec 13" for a year of
// subscription days; both ends name their year instead.
TEST(DefaultWindow, DataTabNamesTheYearsOfARangeAcrossAYearEnd) {
    WindowFixture f;
    ASSERT_NE(f.dashboard, nullptr);
    const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    // Stores a ready source with the given coverage. The last sync is the current time, which
    // gives the "Synced today" at the end of the footers.
    const auto row = [&](K kind, std::int64_t rows, const char* from, const char* to) {
        SourceStatus s = SourceStatus::defaultRow(kind);
        s.state = S::ok;
        s.rowCount = rows;
        s.coverageFrom = from;
        s.coverageTo = to;
        s.lastSync = now;
        f.model->statusStore().update(s);
    };
    row(K::reviews, 1234, "2025-12-20", "2026-01-14");
    row(K::subscriptionEvents, 0, "2025-12-16", "2026-12-13");
    row(K::salesReports, 48211, "2025-12-16", "2026-12-13");
    // These ends are fiscal periods and not dates, so no day count can be derived from them and
    // the footer leaves it out.
    row(K::financeReports, 0, "FY2022 P03", "FY2026 P12");
    auto* overview = qobject_cast<OverviewTab*>(f.dashboard->detailView());
    ASSERT_NE(overview, nullptr);
    // Emits the view's own signal to take the dashboard's normal way to the Data tab. detailView()
    // is asked again afterwards because it now returns another view.
    Q_EMIT overview->openDataRequested();
    ASSERT_EQ(f.dashboard->detailView()->objectName(), QStringLiteral("dataTab"));
    const auto footer = [&](K kind) {
        auto* r = f.dashboard->detailView()->findChild<SourceRow*>(QStringLiteral("sourceRow_") +
                                                                   QString::fromUtf8(qelt::rawValue(kind)));
        // A missing row gives a text that matches no expected footer, so the check fails with a
        // readable value and not with a crash.
        return r ? r->findChild<QLabel*>(QStringLiteral("rowFooter"))->text() : QStringLiteral("<no row>");
    };
    // Both ends count: December 16 to 31 is 16 days, and January 1 to December 13, 2026 is 347,
    // together 363. The source has 0 records and still shows its range.
    EXPECT_EQ(footer(K::subscriptionEvents), u"Dec 16, 2025 → Dec 13, 2026 · 363 days · Synced today");
    // December 20 to 31 is 12 days and January 1 to 14 is 14, together 26.
    EXPECT_EQ(footer(K::reviews), u"Dec 20, 2025 → Jan 14, 2026 · 26 days · Synced today");
    EXPECT_EQ(footer(K::financeReports), u"FY2022 P03 → FY2026 P12 · Synced today") << "periods stay as they are";
    save(*f.window, QStringLiteral("default-size-data-year-end.png"));
}

TEST(DefaultWindow, TrackedAppsEditorShowsTickedAndUntickedRows) {
    WindowFixture f;
    auto* overview = qobject_cast<OverviewTab*>(f.dashboard->detailView());
    ASSERT_NE(overview, nullptr);
    Q_EMIT overview->openSettingsRequested();
    QWidget* settings = f.dashboard->detailView();
    ASSERT_EQ(settings->objectName(), QStringLiteral("settingsTab"));
    // The click opens the editor as a child of the settings view, which is where the next line
    // looks for it.
    settings->findChild<QPushButton*>(QStringLiteral("manageAppsButton"))->click();
    auto* editor = settings->findChild<TrackedAppsEditor*>();
    ASSERT_NE(editor, nullptr);
    // The list comes from the fake server after the editor has opened, so the boxes can be counted
    // only once loading has ended.
    ASSERT_TRUE(test::waitUntil([&] { return !editor->isLoading(); }));
    const auto boxes = editor->findChildren<QCheckBox*>();
    ASSERT_EQ(boxes.size(), 4);
    // The account lists four apps, and the fixture tracks two of them, ids 200 and 100.
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [](QCheckBox* b) { return b->isChecked(); }), 2);
    save(*editor, QStringLiteral("default-size-tracked-apps-editor.png"));
    // Closes the editor without saving before the fixture is torn down.
    editor->reject();
}

TEST(DefaultWindow, ConfirmationsAreThemedWithCancelAsTheDefault) {
    WindowFixture f;
    auto* overview = qobject_cast<OverviewTab*>(f.dashboard->detailView());
    ASSERT_NE(overview, nullptr);
    Q_EMIT overview->openSettingsRequested();
    QWidget* settings = f.dashboard->detailView();
    // Both confirmations use the object names "confirmAlert", "cancelConfirmButton" and
    // "confirmButton", so one loop covers them as long as one alert is gone before the next opens.
    for (const char* button : {"resetButton", "clearButton"}) {
        settings->findChild<QPushButton*>(QString::fromUtf8(button))->click();
        auto* alert = settings->findChild<QMessageBox*>(QStringLiteral("confirmAlert"));
        ASSERT_NE(alert, nullptr) << button;
        // The width and colours are read from the alert once it is really on screen, after its
        // layout and theme have been applied.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(alert, 30000));
        test::settle();
        auto* cancel = alert->findChild<QPushButton*>(QStringLiteral("cancelConfirmButton"));
        auto* destructive = alert->findChild<QPushButton*>(QStringLiteral("confirmButton"));
        // The default button is the one Enter presses, so a hasty Enter cancels.
        EXPECT_EQ(alert->defaultButton(), cancel) << button;
        EXPECT_EQ(alert->icon(), QMessageBox::NoIcon) << "our own symbol, not the system's";
        // This object name is Qt's own for the label with a message box's main text.
        auto* title = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(title, nullptr);
        EXPECT_GE(title->font().weight(), QFont::Bold) << button;
        EXPECT_NE(destructive->palette().color(QPalette::ButtonText), cancel->palette().color(QPalette::ButtonText))
            << "the destructive button is marked";
        EXPECT_GE(alert->width(), 420) << "not a narrow box";
        // Cuts the 6 letters of "Button" from the name, so "resetButton" gives
        // "default-size-confirm-reset.png".
        save(*alert, QStringLiteral("default-size-confirm-%1.png")
                         .arg(QString::fromUtf8(button).chopped(6)));
        cancel->click();
        // Waits until the alert is no longer a child. Otherwise findChild() in the next round
        // could return the old one.
        ASSERT_TRUE(test::waitUntil([&] { return !settings->findChild<QMessageBox*>(QStringLiteral("confirmAlert")); }));
    }
    EXPECT_TRUE(f.model->credentialsPresent()) << "Cancel changed nothing";
}

// Fusion's own pop-up lies over its box and so covers the sidebar's brand
// row above the picker; the list drops below the box instead.
TEST(DefaultWindow, AppPickerListDropsBelowItsBox) {
    WindowFixture f;
    auto* picker = f.window->findChild<QComboBox*>(QStringLiteral("appPicker"));
    ASSERT_NE(picker, nullptr);
    QStyleOptionComboBox option;
    option.initFrom(picker);
    // A style answers this hint with nonzero when the list should open over the box like a menu.
    // Zero makes it a plain list that drops down.
    EXPECT_EQ(picker->style()->styleHint(QStyle::SH_ComboBox_Popup, &option, picker), 0);
    picker->showPopup();
    // The list view sits inside a pop-up container, and window() gives that top-level widget,
    // whose place on screen is what counts.
    QWidget* popup = picker->view()->window();
    ASSERT_TRUE(test::waitUntil([&] { return popup->isVisible(); }));
    // Both sides are in screen coordinates. Half the box's height is left as tolerance: for a box
    // 30 high at y 100, the list must start at 115 or lower, while one lying over the box starts
    // near 100 and fails.
    EXPECT_GE(popup->geometry().top(), picker->mapToGlobal(QPoint(0, 0)).y() + picker->height() / 2);
    picker->hidePopup();
}

// Every button of `view` shown on the window is reachable and whole: once
// its scroll area has scrolled to it, it lies inside the window and the
// scroll area's view, as wide as its text needs. Returns the buttons' names.
QStringList expectButtonsWhole(QWidget& window, QWidget& view) {
    QStringList names;
    for (QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
        // Skips buttons that are hidden themselves or sit in a hidden part of the window. Their
        // names are not returned either.
        if (!button->isVisibleTo(&window)) continue;
        names << button->objectName();
        SCOPED_TRACE(button->objectName().toStdString() + " \"" + button->text().toStdString() + "\"");
        // For a button outside any scroll area, the whole window is the area to fit in. The walk
        // below narrows it when a scroll area is found.
        QRect shownIn = window.rect();
        // Climbs from the button to its nearest scroll area and stops there; outer ones are
        // neither scrolled nor checked.
        for (QWidget* up = button->parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                // The margins of 0 scroll just far enough to show the button, so a button larger
                // than the view still fails below.
                scroll->ensureWidgetVisible(button, 0, 0);
                test::settle();
                EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << "no sideways scrolling";
                EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << "content cut at the side";
                // Maps the viewport into window coordinates, the same ones used for the button, so
                // that the two rectangles can be compared.
                shownIn = QRect(scroll->viewport()->mapTo(&window, QPoint(0, 0)), scroll->viewport()->size());
                break;
            }
        }
        // Read after the scrolling, which moves the button within the window.
        const QRect at(button->mapTo(&window, QPoint(0, 0)), button->size());
        EXPECT_TRUE(window.rect().contains(at)) << "at " << at.x() << "," << at.y() << " " << at.width() << "x"
                                                << at.height();
        EXPECT_TRUE(shownIn.contains(at)) << "cut by its scroll area";
        EXPECT_GE(button->width(), button->sizeHint().width()) << "its text cut";
        // A face of its own (a spinner and a title): the title whole.
        for (QLabel* title : button->findChildren<QLabel*>()) {
            if (title->isVisibleTo(button)) {
                EXPECT_GE(title->width(), title->sizeHint().width()) << "its title cut";
            }
        }
    }
    return names;
}

// A name too long for its place ends in "…"; the whole (escaped) name is
// its tooltip and its text.
void expectElided(QWidget& root, const QString& objectName, const QString& whole) {
    SCOPED_TRACE(objectName.toStdString());
    auto* label = root.findChild<theme::ElidedLabel*>(objectName);
    // A fatal assertion here ends this helper alone, and the calling test goes on.
    ASSERT_NE(label, nullptr);
    // text() is the whole name and shownText() the shortened one, so both are checked apart.
    EXPECT_EQ(label->text(), whole);
    EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026))) << label->shownText().toStdString();
    // Ending in "…" is not enough: the shortened text must also fit the label's inner width, or
    // its end would still be cut.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->shownText()), label->contentsRect().width());
    EXPECT_EQ(label->toolTip(), whole);
}

// Sixty characters: 29 for the four words, 2 for the comma and space, and 29 again.
const std::string kLongerName = "Weekly Workout Wizard Widgets, Weekly Workout Wizard Widgets";

// A wrapped text shows all its lines, as wide as it may be.
void expectWrappedWhole(QWidget& view, const QString& objectName) {
    SCOPED_TRACE(objectName.toStdString());
    auto* text = view.findChild<QLabel*>(objectName);
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->isVisibleTo(&view));
    // Laid out once the new size has travelled up and down the layouts.
    test::waitUntil([&] { return text->height() >= text->heightForWidth(text->width()); });
    // The result of the wait above is not used. If the time runs out, this check fails and reports
    // both heights.
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "its lines clipped";
    // Needs a label with a maximum width set. One without it would have Qt's huge default and
    // could not pass.
    EXPECT_EQ(text->width(), text->maximumWidth()) << "wrapped narrower than it may be";
}

// Apple allows 30 letters, "W" among the widest; an older app may keep a
// longer name. At the smallest window, every button stays reachable and
// whole, the name ends in "…" and the empty state's text is not clipped.
TEST(DefaultWindow, LongNamesLeaveEveryButtonWholeOnTheSmallestWindow) {
    const QeltAppSummary wide = app("410", std::string(30, 'W'));
    const QeltAppSummary longer = app("420", kLongerName);
    // Guards the premise: if the constant were shortened, the checks below could pass without
    // testing a name beyond the limit.
    ASSERT_EQ(QString::fromStdString(longer.name).size(), 60);
    const QeltAppSummary third = app("430", "Alpha Notes");
    // Three tracked apps keep the picker in the sidebar and give the longer button title, "Sync
    // all 3 apps".
    WindowFixture f({wide, longer, third}, {wide, longer, third});
    ASSERT_NE(f.dashboard, nullptr);
    f.window->resize(f.window->minimumSize());
    test::settle();
    // Confirms that the window really shrank. If its content forced it larger, the checks below
    // would measure an easier layout.
    ASSERT_EQ(f.window->size(), QSize(900, 600));

    // Each round must leave the store as it found it, since the second name starts from the same
    // window and model.
    for (const QeltAppSummary& named : {wide, longer}) {
        const QString name = QString::fromStdString(named.name);
        SCOPED_TRACE(name.toStdString());
        f.model->selectApp(named);
        // The id goes into the picture names, so they stay short and hold no spaces or commas, as
        // in "smallest-overview-410.png".
        const QString tag = QString::fromStdString(named.id);

        f.dashboard->setTab(dashboard::DashboardTab::overview);
        test::settle();
        auto* picker =
            dynamic_cast<theme::ElidedComboBox*>(f.window->findChild<QComboBox*>(QStringLiteral("appPicker")));
        ASSERT_NE(picker, nullptr);
        EXPECT_TRUE(picker->shownText().endsWith(QChar(0x2026))) << picker->shownText().toStdString();
        EXPECT_EQ(picker->toolTip(), name);
        // Asked for again after each change of tab, because it returns the view now shown.
        QWidget* overview = f.dashboard->detailView();
        expectElided(*overview, QStringLiteral("appName"), name);
        // The title is read from a label inside the button.
        EXPECT_EQ(overview->findChild<QLabel*>(QStringLiteral("syncButtonTitle"))->text(), u"Sync all 3 apps");
        const QStringList overviewButtons = expectButtonsWhole(*f.window, *overview);
        // The helper checks the buttons it finds and would pass with none, so the expected names
        // are required here.
        EXPECT_TRUE(overviewButtons.contains(QStringLiteral("syncButton")));
        EXPECT_TRUE(overviewButtons.contains(QStringLiteral("dismissButton")));
        save(*f.window, QStringLiteral("smallest-overview-%1.png").arg(tag));

        // Nothing downloaded yet: the empty state under the header.
        f.dashboard->setTab(dashboard::DashboardTab::data);
        test::settle();
        // Used for all the Data tab checks of this round, as the store changes below happen while
        // that tab stays open.
        QWidget* data = f.dashboard->detailView();
        expectElided(*data, QStringLiteral("appName"), name);
        expectWrappedWhole(*data, QStringLiteral("emptyText"));
        const QStringList emptyButtons = expectButtonsWhole(*f.window, *data);
        EXPECT_TRUE(emptyButtons.contains(QStringLiteral("syncAllButton")));
        EXPECT_TRUE(emptyButtons.contains(QStringLiteral("emptyButton")));
        save(*f.window, QStringLiteral("smallest-data-empty-%1.png").arg(tag));

        // A failed source: its row offers "Retry".
        SourceStatus failed = SourceStatus::defaultRow(K::reviews);
        // An error ends the empty state even with no records, so the rows appear. The message
        // includes the long name, to see that it does not push the row's button out.
        failed.state = S::error;
        failed.error = "The request was not valid. " + named.name + " could not be read.";
        f.model->statusStore().update(failed);
        test::settle();
        const QStringList rowButtons = expectButtonsWhole(*f.window, *data);
        EXPECT_TRUE(rowButtons.contains(QStringLiteral("rowSyncButton")));
        EXPECT_EQ(data->findChild<SourceRow*>(QStringLiteral("sourceRow_reviews"))
                      ->findChild<QPushButton*>(QStringLiteral("rowSyncButton"))
                      ->text(),
                  u"Retry");
        save(*f.window, QStringLiteral("smallest-data-rows-%1.png").arg(tag));
        // Puts the default row back, so that the next round finds nothing downloaded and sees the
        // empty state again.
        f.model->statusStore().update(SourceStatus::defaultRow(K::reviews));

        // While the app is synced, the engine's line names it.
        f.model->statusStore().setIsAnySyncing(true);
        // The long name now stands in the summary next to the sync button, and it must not squeeze
        // or move it.
        f.model->statusStore().setGlobalMessage("Syncing " + named.name + " (1/3)\u2026");
        test::settle();
        EXPECT_TRUE(expectButtonsWhole(*f.window, *data).contains(QStringLiteral("syncAllButton")));
        save(*f.window, QStringLiteral("smallest-data-syncing-%1.png").arg(tag));
        // The sync is still running here, so the Overview's button is also checked in its busy
        // state.
        f.dashboard->setTab(dashboard::DashboardTab::overview);
        test::settle();
        EXPECT_TRUE(expectButtonsWhole(*f.window, *f.dashboard->detailView()).contains(QStringLiteral("syncButton")));
        save(*f.window, QStringLiteral("smallest-overview-syncing-%1.png").arg(tag));
        // Ends the pretended run, so that the settings and the next round do not start busy.
        f.model->statusStore().setIsAnySyncing(false);
        f.model->statusStore().setGlobalMessage(std::nullopt);

        f.dashboard->setTab(dashboard::DashboardTab::settings);
        test::settle();
        QWidget* settings = f.dashboard->detailView();
        expectButtonsWhole(*f.window, *settings);
        save(*f.window, QStringLiteral("smallest-settings-%1.png").arg(tag));
    }

    // One tracked app: the sidebar's card, its width fixed.
    f.model->saveTrackedApps({wide});
    test::settle();
    // The loop left app 420 selected, but only 410 is tracked now, and the card has to name that
    // one.
    expectElided(*f.window, QStringLiteral("appCardName"), QString::fromStdString(wide.name));
    save(*f.window, QStringLiteral("smallest-sidebar-card.png"));

    // No tracked app: the Overview's empty state, its text whole.
    AppModelTesting::setTrackedApps(*f.model, {});
    // Clears the selection along with the tracked apps, as an app still selected would not be the
    // state meant here.
    AppModelTesting::setSelectedApp(*f.model, std::nullopt);
    f.dashboard->setTab(dashboard::DashboardTab::overview);
    test::settle();
    expectWrappedWhole(*f.dashboard->detailView(), QStringLiteral("emptyStateBody"));
    EXPECT_TRUE(expectButtonsWhole(*f.window, *f.dashboard->detailView())
                    .contains(QStringLiteral("manageTrackedAppsButton")));
    save(*f.window, QStringLiteral("smallest-overview-empty.png"));
}

// The tracked-apps editor at its smallest: long names end in "…" and the
// list never scrolls sideways; Cancel and Save stay whole.
TEST(DefaultWindow, TrackedAppsEditorFitsLongNames) {
    const QeltAppSummary wide = app("410", std::string(30, 'W'));
    // Both texts are too long: the name has 60 characters and the bundle id 12 + 60 = 72. It is
    // written out because app() would give a short bundle id.
    const QeltAppSummary longer{"420", kLongerName, "com.example." + std::string(60, 'w'), std::nullopt};
    // The longer app is in the account but not tracked, so its row is listed unticked.
    WindowFixture f({wide, longer}, {wide});
    f.dashboard->setTab(dashboard::DashboardTab::settings);
    QWidget* settings = f.dashboard->detailView();
    settings->findChild<QPushButton*>(QStringLiteral("manageAppsButton"))->click();
    auto* editor = settings->findChild<TrackedAppsEditor*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !editor->isLoading(); }));
    // Shrunk after loading, when the rows with the long names are there to press against the
    // width.
    editor->resize(editor->minimumSize());
    test::settle();
    auto* list = editor->findChild<QScrollArea*>(QStringLiteral("appList"));
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // A hidden scroll bar alone could still leave the content cut off, so the widths are compared
    // too.
    EXPECT_LE(list->widget()->width(), list->viewport()->width());
    // Rows are named by app id. Searching inside this row matters, as "appName" is used in more
    // than one place.
    auto* longRow = editor->findChild<QWidget*>(QStringLiteral("appRow_420"));
    ASSERT_NE(longRow, nullptr);
    expectElided(*longRow, QStringLiteral("appName"), QString::fromStdString(longer.name));
    expectElided(*longRow, QStringLiteral("appBundleId"), QString::fromStdString(longer.bundleId));
    // The editor is its own window, so it serves both as the window and as the view to search.
    const QStringList buttons = expectButtonsWhole(*editor, *editor);
    EXPECT_TRUE(buttons.contains(QStringLiteral("saveButton")));
    EXPECT_TRUE(buttons.contains(QStringLiteral("cancelButton")));
    save(*editor, QStringLiteral("smallest-tracked-apps-editor.png"));
    editor->reject();
}

// Apple's answer when the account's apps cannot be listed: its hidden
// characters show escaped, as in our messages.
TEST(DefaultWindow, TrackedAppsEditorShowsAppleAnswerWithHiddenCharactersEscaped) {
    WindowFixture f;
    // Set after the fixture's route for the same path and before the editor opens, so that the
    // editor's request gets this error in place of the list.
    f.fake.route("GET", "/v1/apps", [](const qelt::test::FakeRequest&) {
        // Holds a zero-width joiner twice and a right-to-left override once. The é is an ordinary
        // visible letter and must come through unchanged.
        return qelt::test::FakeResponse::appleError(500, "Try caf\u00e9\u200d\u200dx or \u202egnp.exe");
    });
    f.dashboard->setTab(dashboard::DashboardTab::settings);
    f.dashboard->detailView()->findChild<QPushButton*>(QStringLiteral("manageAppsButton"))->click();
    auto* editor = f.dashboard->detailView()->findChild<TrackedAppsEditor*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !editor->isLoading(); }));
    const QString shown = editor->findChild<QLabel*>(QStringLiteral("editorError"))->text();
    // The doubled backslashes make the expected text hold a backslash, "u200d" and so on as
    // visible characters, six for each hidden one.
    EXPECT_TRUE(shown.contains(QStringLiteral("caf\u00E9\\u200d\\u200dx or \\u202egnp.exe"))) << shown.toStdString();
    // Also rules out that the escapes were added while the hidden characters stayed in the text.
    EXPECT_FALSE(shown.contains(QChar(0x202E)) || shown.contains(QChar(0x200D)));
    editor->reject();
}

}  // namespace
}  // namespace korvani
