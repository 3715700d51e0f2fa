// The real Data and Settings tabs on the real model over a temporary
// warehouse holding fixture data, its sync engine talking to the fake App
// Store Connect on loopback. Saves a screenshot of each tab in the build
// folder (screenshots/data-tab.png, screenshots/settings-tab.png).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "Data/DataTab.h"
#include "Data/DataTabLogic.h"
#include "Data/SourceRow.h"
#include "Settings/SettingsTab.h"
#include "TestApp.h"
#include "Theme/AppTheme.h"
#include "core/CredentialStore.h"
#include "model/AppModelTesting.h"
#include "support/FakeAppStoreConnect.h"
#include "support/ScopedEnv.h"
#include "support/TempWarehouse.h"
#include "warehouse/Warehouse.h"

using korvani::data::DataTab;
using korvani::settings::SettingsTab;

namespace {

namespace fs = std::filesystem;
using korvani::test::saveScreenshot;
using korvani::test::waitUntil;
using qelt::AppModel;
using qelt::DataSourceKind;
using qelt::QeltAppSummary;
using qelt::test::FakeAppStoreConnect;

// Alpha gets all the seeded rows and is the selected app. Beta is tracked without data, so the
// runs have a second app to go through.
const QeltAppSummary kAlpha{"1001", "Alpha Notes", "com.example.alpha", std::nullopt};
const QeltAppSummary kBeta{"1002", "Beta Tracker", "com.example.beta", std::nullopt};

// Thirty days of sales and reviews for Alpha, as earlier syncs left them.
void seed(qelt::Warehouse& warehouse) {
    warehouse.setTrackedApps({kAlpha, kBeta});
    warehouse.setSetting("selected_app_id", kAlpha.id);
    const QDate first(2024, 3, 1);
    // Day 0 is 2024-03-01 and day 30 is 2024-03-31. The amount grows with the day, from 10 to 40,
    // and each date is also marked as a settled report day.
    for (int day = 0; day < 31; ++day) {
        const std::string date = first.addDays(day).toString(Qt::ISODate).toStdString();
        warehouse.upsertSalesMetric(kAlpha.id, date, "ALPHA", "1F", "US", 10 + day, 2.99, 2.09, "USD", kAlpha.id,
                                    kAlpha.name);
        warehouse.setReportDay("sales", "SALES", date, qelt::ReportDayStatus::ok, std::nullopt);
    }
    // The ids run from r0 to r1233, so no upsert replaces an earlier row. A count above a thousand
    // also lets the test check the separator in "1,234". The rating cycles from 1 to 5.
    for (int i = 0; i < 1234; ++i) {
        warehouse.upsertReview("r" + std::to_string(i), kAlpha.id, 1 + i % 5, "Title", "Body", "US", "someone",
                               "2024-03-15T10:00:00Z");
    }
    // The current time, because the sales footer is expected to say "Synced today".
    const std::string synced = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    warehouse.setSyncState(kAlpha.id, DataSourceKind::reviews, synced, std::nullopt, "ok", std::nullopt);
    warehouse.setSyncState(kAlpha.id, DataSourceKind::salesReports, synced, std::nullopt, "ok", std::nullopt);
}

std::vector<std::string> rowOrder(QWidget& tab) {
    std::vector<std::string> order;
    QLayout* layout = tab.findChild<QWidget*>(QStringLiteral("rowsCard"))->layout();
    for (int i = 0; i < layout->count(); ++i) {
        // Layout items that are not source rows, spacers among them, give a null cast and are
        // passed over. The result follows the layout order, which is what the sorting check needs.
        if (auto* r = qobject_cast<korvani::data::SourceRow*>(layout->itemAt(i)->widget())) {
            order.emplace_back(qelt::rawValue(r->status().source));
        }
    }
    return order;
}

TEST(DataTabLive, RealModelOnAFixtureWarehouse) {
    auto& app = korvani::test::app();
    korvani::theme::applyAppTheme(app);
    const fs::path dir = qelt::makeUniqueTempDir("korvani-live");
    // Set before the model exists, so that settings and the login item land in the temporary
    // folder; the autostart file is looked for there further down.
    qelt::test::ScopedEnv configHome("XDG_CONFIG_HOME", (dir / "config").string());
    qelt::test::ScopedEnv dataHome("XDG_DATA_HOME", (dir / "data").string());
    // Declared before the model and so destroyed after it: the sync engine has a server to talk to
    // for as long as it lives.
    FakeAppStoreConnect fake;
    // Reviews and in-app purchases answer with nothing new; every other
    // source fails or waits as Apple would without reports.
    for (const auto& tracked : {kAlpha, kBeta}) {
        for (const char* path : {"/customerReviews", "/inAppPurchasesV2"}) {
            fake.route("GET", "/v1/apps/" + tracked.id + path, [](const qelt::test::FakeRequest&) {
                return qelt::test::FakeResponse::page(nlohmann::json::array());
            });
        }
    }

    auto deps = qelt::AppModelTesting::inertDependencies(dir);
    deps.clientOptions = fake.clientOptions();
    // Start-up begins with the model's construction, so the warehouse, the credentials and the
    // onboarding flag must all be in place before that.
    deps.bootstrapOnCreate = true;
    {
        // The block lets go of this warehouse before the model is created over the same folder.
        auto warehouse = qelt::Warehouse::open(dir / "warehouse.sqlite", deps.secrets, deps.clock);
        seed(*warehouse);
    }
    qelt::CredentialStore(deps.secrets).save(fake.credentials());
    deps.defaults->setBool(qelt::userFlagKey(qelt::UserFlag::completedOnboarding), true);

    int runs = 0;
    AppModel model(std::move(deps));
    // Connected before the first wait, so the end of the start-up run is counted. The later waits
    // build on this count.
    QObject::connect(&model, &AppModel::syncRunFinished, [&](bool) { ++runs; });
    ASSERT_TRUE(model.syncEngine());
    ASSERT_TRUE(model.selectedApp());
    EXPECT_EQ(model.selectedApp()->id, kAlpha.id);
    // The start-up sync of both apps against the fake, which knows nothing.
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }, 240000));

    DataTab data(model);
    data.resize(900, 980);
    data.show();
    ASSERT_TRUE(waitUntil([&] { return model.outcomes().has_value(); }));  // asked for when shown
    EXPECT_EQ(data.findChild<QLabel*>(QStringLiteral("appName"))->text(), u"Alpha Notes");
    EXPECT_FALSE(data.findChild<QWidget*>(QStringLiteral("emptyState"))->isVisible());
    const auto order = rowOrder(data);
    // An ASSERT, because the loop below uses the entries of this list as keys into the statuses.
    ASSERT_EQ(order.size(), 6u);
    // Ready sources sink to the bottom.
    const auto& statuses = model.statusStore().statuses();
    for (std::size_t i = 1; i < order.size(); ++i) {
        // Neighbours are compared with "at most", since several sources can share a state and
        // their order among themselves is not checked here.
        EXPECT_LE(korvani::data::sourceSortKey(statuses.at(*qelt::dataSourceKindFromRaw(order[i - 1])).state),
                  korvani::data::sourceSortKey(statuses.at(*qelt::dataSourceKindFromRaw(order[i])).state));
    }
    auto* reviews = data.findChild<korvani::data::SourceRow*>(QStringLiteral("sourceRow_reviews"));
    EXPECT_EQ(reviews->status().rowCount, 1234);
    ASSERT_EQ(reviews->status().state, qelt::SyncSourceState::ok);
    EXPECT_EQ(reviews->findChild<QLabel*>(QStringLiteral("recordCount"))->text(), u"1,234");
    auto* sales = data.findChild<korvani::data::SourceRow*>(QStringLiteral("sourceRow_sales_reports"));
    // From the first seeded day to the last day the start-up sync settled,
    // years apart: both ends name their year.
    const QString salesFooter = sales->findChild<QLabel*>(QStringLiteral("rowFooter"))->text();
    EXPECT_TRUE(salesFooter.startsWith(QStringLiteral("Mar 1, 2024 → "))) << salesFooter.toStdString();
    EXPECT_TRUE(salesFooter.endsWith(QStringLiteral(" days · Synced today"))) << salesFooter.toStdString();
    saveScreenshot(data, QStringLiteral("data-tab.png"));

    // A row's button syncs its source of the selected app.
    reviews->findChild<QPushButton*>(QStringLiteral("rowSyncButton"))->click();
    // Checked without waiting: the click itself must switch the state, or a second click could
    // start the same sync again.
    EXPECT_EQ(model.statusStore().status(DataSourceKind::reviews).state, qelt::SyncSourceState::syncing);
    EXPECT_FALSE(reviews->findChild<QPushButton*>(QStringLiteral("rowSyncButton"))->isEnabled());
    // The next step needs an idle store, or the check that Ctrl+R started something would pass on
    // this sync.
    ASSERT_TRUE(waitUntil([&] { return !model.statusStore().isAnySyncing(); }, 240000));

    // Ctrl+R syncs every tracked app.
    data.activateWindow();
    // A Qt window shortcut fires only in the active window, and a test window does not reliably
    // become active by itself.
    QApplication::setActiveWindow(&data);
    QTest::keyClick(&data, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(model.statusStore().isAnySyncing());
    EXPECT_FALSE(data.findChild<QPushButton*>(QStringLiteral("syncAllButton"))->isEnabled());
    // The count goes from 1 to 2 here, so the single-source sync above is not expected to count as
    // a run.
    ASSERT_TRUE(waitUntil([&] { return runs == 2; }, 240000));

    SettingsTab settings(model);
    settings.resize(760, 900);
    settings.show();
    EXPECT_NE(settings.findChild<QWidget*>(QStringLiteral("trackedAppRow_1001")), nullptr);
    EXPECT_EQ(settings.findChild<QPushButton*>(QStringLiteral("syncAllButton"))->text(), u"Sync all 2 tracked apps");
    EXPECT_EQ(settings.findChildren<QLabel*>(QStringLiteral("selectedMarker")).size(), 1);
    // A message line to show: the login item switched on in the test's config folder.
    auto* login = settings.findChild<QAbstractButton*>(QStringLiteral("openAtLoginSwitch"));
    // The click toggles, so the switch must be off first; otherwise the click would remove the
    // login item instead of creating it.
    ASSERT_TRUE(waitUntil([&] { return !login->isChecked(); }));
    login->click();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir / "config" / "autostart" / "com.brantwell.app.desktop"); }));
    // The switch is waited for separately from the file, as the two need not change in the same
    // moment.
    ASSERT_TRUE(waitUntil([&] { return login->isChecked(); }));

    // A reset of the fixture warehouse keeps the apps and syncs them again.
    settings.findChild<QPushButton*>(QStringLiteral("resetButton"))->click();
    settings.findChild<QMessageBox*>(QStringLiteral("confirmAlert"))
        ->findChild<QPushButton*>(QStringLiteral("confirmButton"))
        ->click();
    ASSERT_TRUE(waitUntil([&] { return settings.message().has_value(); }, 240000));
    EXPECT_EQ(*settings.message(), u"Warehouse reset. Syncing tracked apps again.");
    EXPECT_FALSE(settings.messageIsError());
    EXPECT_EQ(model.trackedApps().size(), 2u);
    // At least three, since the reset may bring more than one run. Both conditions are needed: the
    // count shows that a run ended after the reset, and the idle store that nothing is still being
    // written.
    ASSERT_TRUE(waitUntil([&] { return runs >= 3 && !model.statusStore().isAnySyncing(); }, 240000));
    // The fake answers reviews with an empty page, so none of the 1234 seeded rows can have come
    // back through the new sync.
    EXPECT_EQ(model.statusStore().status(DataSourceKind::reviews).rowCount, 0);  // the old rows are gone
    saveScreenshot(settings, QStringLiteral("settings-tab.png"));
    fs::remove_all(dir);
}

// A wake while the start-up sync is held at its first app: the tab shows
// syncing, its button stays off, until the one pass that follows has ended.
TEST(DataTabLive, TheSpinnerStaysUpUntilTheLastPassEnds) {
    auto& app = korvani::test::app();
    korvani::theme::applyAppTheme(app);
    const fs::path dir = qelt::makeUniqueTempDir("korvani-passes");
    qelt::test::ScopedEnv configHome("XDG_CONFIG_HOME", (dir / "config").string());
    qelt::test::ScopedEnv dataHome("XDG_DATA_HOME", (dir / "data").string());
    // Holds the fake server's answers back until the test opens it. The mutex guards both fields,
    // which the request handlers and the test use from different threads.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = true;
        int entered = 0;
    };
    // Shared, so the route's handler keeps the gate alive for as long as it may still be called.
    auto gate = std::make_shared<Gate>();
    FakeAppStoreConnect fake;
    fake.routePrefix("GET", "/", [gate](const qelt::test::FakeRequest&) {
        std::unique_lock lock(gate->mutex);
        // Counted before the wait, so the test can tell that a request is being held.
        ++gate->entered;
        // Waiting releases the mutex, which lets the test lock it to look at the count or open the
        // gate. The condition also lets requests that arrive after the opening pass at once.
        gate->changed.wait(lock, [&] { return !gate->closed; });
        return qelt::test::FakeResponse::page(nlohmann::json::array());
    });
    auto deps = qelt::AppModelTesting::inertDependencies(dir);
    deps.clientOptions = fake.clientOptions();
    deps.bootstrapOnCreate = true;
    {
        auto warehouse = qelt::Warehouse::open(dir / "warehouse.sqlite", deps.secrets, deps.clock);
        // No rows and no selected app are needed here; two tracked apps are enough for the "1/2"
        // and "2/2" summaries.
        warehouse->setTrackedApps({kAlpha, kBeta});
    }
    qelt::CredentialStore(deps.secrets).save(fake.credentials());
    deps.defaults->setBool(qelt::userFlagKey(qelt::UserFlag::completedOnboarding), true);
    AppModel model(std::move(deps));
    DataTab data(model);
    data.resize(900, 980);
    data.show();
    auto* spinner = data.findChild<QWidget*>(QStringLiteral("syncSpinner"));
    auto* button = data.findChild<QPushButton*>(QStringLiteral("syncAllButton"));
    auto* summary = data.findChild<QLabel*>(QStringLiteral("syncSummary"));
    ASSERT_TRUE(spinner && button && summary);
    // What the tab showed at the moment a run ended. Reading the widgets after the wait would show
    // only the final state and miss a spinner that stopped briefly between two passes.
    struct Seen {
        bool spinner, button;
        QString summary;
    };
    std::vector<Seen> atRunEnds;
    QObject::connect(&model, &AppModel::syncRunFinished, [&](bool) {
        atRunEnds.push_back({spinner->isVisible(), button->isEnabled(), summary->text()});
    });
    // Once a request is held, the first pass is known to be under way and cannot finish, so the
    // next call surely arrives in the middle of it.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(gate->mutex);
        return gate->entered > 0;
    }));

    EXPECT_EQ(model.syncAll(), std::nullopt);  // what a wake from sleep calls
    korvani::test::settle();
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_FALSE(button->isEnabled());
    // The first app's requests are held, so the summary cannot have moved on to the second.
    EXPECT_EQ(summary->text().toStdString(), "Syncing Alpha Notes (1/2)…");
    {
        std::lock_guard lock(gate->mutex);
        gate->closed = false;
        // Several requests may be waiting, so all of them are woken. The flag changes under the
        // mutex, so no handler can miss it between its check and its wait.
        gate->changed.notify_all();
    }
    ASSERT_TRUE(waitUntil([&] { return atRunEnds.size() == 2 && !spinner->isVisible(); }, 240000));
    // The first end must find the tab still busy, with the summary of that pass's last app; only
    // the second may free the button.
    EXPECT_TRUE(atRunEnds[0].spinner) << "the first pass's end stopped the spinner while the next one was due";
    EXPECT_FALSE(atRunEnds[0].button);
    EXPECT_EQ(atRunEnds[0].summary.toStdString(), "Syncing Beta Tracker (2/2)…");
    EXPECT_FALSE(atRunEnds[1].spinner);
    EXPECT_TRUE(atRunEnds[1].button);
    korvani::test::settle();
    // Checked again after pending events have run: the call made during the first pass leads to
    // one more pass, not two.
    EXPECT_EQ(atRunEnds.size(), 2u);
    fs::remove_all(dir);
}

}  // namespace
