// The main window at the size the app opens it with: the Data tab with
// coverage ranges across a year end, the tracked-apps editor with ticked and
// unticked rows, the two confirmations in the theme, and the app picker's
// list dropping below its box. Saves PNGs in the build folder's screenshots/.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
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

QeltAppSummary app(const std::string& id, const std::string& name) {
    return {id, name, "com.example." + id, std::nullopt};
}

void save(QWidget& widget, const QString& name) {
    test::settle();
    const QString folder = QStringLiteral(KORVANI_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + QStringLiteral("/") + name, "PNG")) << name.toStdString();
}

struct WindowFixture {
    WindowFixture() {
        theme::applyAppTheme(test::app());
        auto deps = AppModelTesting::inertDependencies(dir);
        deps.clientOptions = fake.clientOptions();
        auto secrets = deps.secrets;
        model = std::make_unique<AppModel>(std::move(deps));
        AppModelTesting::openWarehouse(*model);
        qelt::CredentialStore(secrets).save(fake.credentials());
        AppModelTesting::setCredentialsPresent(*model, true);
        AppModelTesting::setHasCompletedOnboarding(*model, true);
        model->saveTrackedApps({app("200", "Alpha Notes"), app("100", "Beta Tracker")});
        AppModelTesting::setSelectedApp(*model, app("200", "Alpha Notes"));
        nlohmann::json listed = nlohmann::json::array();
        for (const auto& [id, name] : {std::pair{"100", "Beta Tracker"}, {"200", "Alpha Notes"}, {"150", "Gamma Pad"},
                                       {"300", "Delta Lists"}}) {
            listed.push_back({{"type", "apps"}, {"id", id},
                              {"attributes", {{"name", name}, {"bundleId", std::string("com.example.") + id}}}});
        }
        fake.route("GET", "/v1/apps", [listed](const qelt::test::FakeRequest&) {
            return qelt::test::FakeResponse::page(listed);
        });
        window = std::make_unique<MainWindow>(*model);
        window->resize(kDefaultWindowSize);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
        dashboard = window->findChild<MainDashboardView*>();
    }
    ~WindowFixture() {
        window.reset();
        model.reset();
        fs::remove_all(dir);
    }

    fs::path dir = qelt::makeUniqueTempDir("korvani-window");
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
    row(K::financeReports, 0, "FY2022 P03", "FY2026 P12");
    auto* overview = qobject_cast<OverviewTab*>(f.dashboard->detailView());
    ASSERT_NE(overview, nullptr);
    Q_EMIT overview->openDataRequested();
    ASSERT_EQ(f.dashboard->detailView()->objectName(), QStringLiteral("dataTab"));
    const auto footer = [&](K kind) {
        auto* r = f.dashboard->detailView()->findChild<SourceRow*>(QStringLiteral("sourceRow_") +
                                                                   QString::fromUtf8(qelt::rawValue(kind)));
        return r ? r->findChild<QLabel*>(QStringLiteral("rowFooter"))->text() : QStringLiteral("<no row>");
    };
    EXPECT_EQ(footer(K::subscriptionEvents), u"Dec 16, 2025 → Dec 13, 2026 · 363 days · Synced today");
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
    settings->findChild<QPushButton*>(QStringLiteral("manageAppsButton"))->click();
    auto* editor = settings->findChild<TrackedAppsEditor*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !editor->isLoading(); }));
    const auto boxes = editor->findChildren<QCheckBox*>();
    ASSERT_EQ(boxes.size(), 4);
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [](QCheckBox* b) { return b->isChecked(); }), 2);
    save(*editor, QStringLiteral("default-size-tracked-apps-editor.png"));
    editor->reject();
}

TEST(DefaultWindow, ConfirmationsAreThemedWithCancelAsTheDefault) {
    WindowFixture f;
    auto* overview = qobject_cast<OverviewTab*>(f.dashboard->detailView());
    ASSERT_NE(overview, nullptr);
    Q_EMIT overview->openSettingsRequested();
    QWidget* settings = f.dashboard->detailView();
    for (const char* button : {"resetButton", "clearButton"}) {
        settings->findChild<QPushButton*>(QString::fromUtf8(button))->click();
        auto* alert = settings->findChild<QMessageBox*>(QStringLiteral("confirmAlert"));
        ASSERT_NE(alert, nullptr) << button;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(alert, 30000));
        test::settle();
        auto* cancel = alert->findChild<QPushButton*>(QStringLiteral("cancelConfirmButton"));
        auto* destructive = alert->findChild<QPushButton*>(QStringLiteral("confirmButton"));
        EXPECT_EQ(alert->defaultButton(), cancel) << button;
        EXPECT_EQ(alert->icon(), QMessageBox::NoIcon) << "our own symbol, not the system's";
        auto* title = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(title, nullptr);
        EXPECT_GE(title->font().weight(), QFont::Bold) << button;
        EXPECT_NE(destructive->palette().color(QPalette::ButtonText), cancel->palette().color(QPalette::ButtonText))
            << "the destructive button is marked";
        EXPECT_GE(alert->width(), 420) << "not a narrow box";
        save(*alert, QStringLiteral("default-size-confirm-%1.png")
                         .arg(QString::fromUtf8(button).chopped(6)));
        cancel->click();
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
    EXPECT_EQ(picker->style()->styleHint(QStyle::SH_ComboBox_Popup, &option, picker), 0);
    picker->showPopup();
    QWidget* popup = picker->view()->window();
    ASSERT_TRUE(test::waitUntil([&] { return popup->isVisible(); }));
    EXPECT_GE(popup->geometry().top(), picker->mapToGlobal(QPoint(0, 0)).y() + picker->height() / 2);
    picker->hidePopup();
}

}  // namespace
}  // namespace korvani
