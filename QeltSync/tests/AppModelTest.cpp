// The app model headless: start-up in each state, tracked apps and selection,
// outcomes superseding, onboarding, credentials, sync triggers and the wake.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "ModelTestSupport.h"
#include "SyncHarness.h"
#include "core/CredentialStore.h"
#include "engine/SyncEngine.h"
#include "warehouse/Warehouse.h"

namespace qelt::test {
namespace {

// Drives a real AppModel against a fake App Store Connect and a warehouse file, keyring entries
// and defaults kept in one ModelHome, then checks its state, its signals and the requests that
// reached the fake. State that the model should find at start-up is written before it is
// constructed; the test then serves the Qt event loop until a condition holds, because syncs,
// outcome computations and polling passes finish through queued events. Where overlap matters, a
// SyncGate blocks the fake's answers so that a sync stays half done while the test asks for more,
// and its log gives the order of what followed. A derived fixture makes one engine call throw, and
// the last test checks the suspend detector alone with made-up clock values.
struct SyncGate;

class AppModelTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from this function only. The framework then leaves out the test body, but
    // a derived SetUp that calls this one goes on running and has to ask IsSkipped() itself.
    void SetUp() override {
        std::string why;
        if (!systemKeyringReachable(&why)) GTEST_SKIP() << "no keyring (run under scripts/with-keyring.sh): " << why;
    }

    // Writes through a warehouse handle of its own and closes it, so call it before make(): the
    // model reads these values while it starts. An empty app list or a nullopt writes nothing,
    // which leaves the setting absent rather than stored as an empty value.
    void seed(const std::vector<QeltAppSummary>& apps, const std::optional<std::string>& selected = std::nullopt,
              const std::optional<std::string>& mcp = std::nullopt) {
        auto w = home.openWarehouse();
        if (!apps.empty()) w->setTrackedApps(apps);
        if (selected) w->setSetting(AppModel::kSelectedAppKey, *selected);
        if (mcp) w->setSetting(AppModel::kMcpEnabledKey, *mcp);
        w->close();
    }

    // The model gets its collaborators from `home`, so what a test put into the defaults, the
    // secrets or the fake beforehand is what start-up sees. Tests keep the result in a local
    // variable, which goes away before the fixture and its `home`.
    std::unique_ptr<AppModel> make() { return std::make_unique<AppModel>(home.dependencies()); }
    // Two tracked apps and credentials, every App Store Connect answer held
    // at the closed gate, the model's sync events recorded there.
    std::unique_ptr<AppModel> makeWithAnswersHeld(const std::shared_ptr<SyncGate>& gate);

    // Runs the event loop of the test's thread while it waits, so queued signals and callbacks
    // arrive during this call. The result tells whether the condition was met; assert it, or a
    // wait that gave up passes unnoticed.
    static bool waitFor(const std::function<bool()>& condition) { return processEventsUntil(condition); }
    // Serves events for a while (to see that something does not happen).
    static void pump(std::chrono::milliseconds duration) {
        // The steady clock keeps the duration right if the system time is changed. The 5 ms limit
        // bounds the time one round spends on a steady stream of events, so the end time is looked
        // at regularly.
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // A base class member, so it is destroyed after the members of a derived fixture; a model held
    // there is gone before the home it works on.
    ModelHome home;
};

// ---- Start-up ------------------------------------------------------------------

TEST_F(AppModelTest, StartUpWithoutCredentialsLoadsAppsButBuildsNoEngine) {
    // Seeded in reverse so that finding the alpha app first proves sorting. The names are "alpha
    // app" and "Beta App": a plain byte comparison would put 'B' (66) before 'a' (97), so the
    // order checked below also needs case to be ignored.
    seed({appBeta(), appAlpha()});
    home.defaults->setBool(userFlagKey(UserFlag::completedOnboarding), true);
    auto model = make();

    EXPECT_FALSE(model->bootstrapError());
    EXPECT_TRUE(model->hasCompletedOnboarding());
    EXPECT_FALSE(model->credentialsPresent());
    ASSERT_EQ(model->trackedApps().size(), 2u);
    EXPECT_EQ(model->trackedApps()[0].id, appAlpha().id);  // by name, case ignored
    ASSERT_TRUE(model->selectedApp());
    EXPECT_EQ(model->selectedApp()->id, appAlpha().id);
    // No selection was seeded, so the id read here was written by the model itself when it fell
    // back to the first app. The next start would then find it stored.
    EXPECT_EQ(model->warehouse()->setting(AppModel::kSelectedAppKey), appAlpha().id);
    EXPECT_FALSE(model->syncEngine());
    EXPECT_FALSE(model->isPolling());
    EXPECT_FALSE(model->hasWakeMonitor());
    // Switch off: probed only (on the worker), never started.
    ASSERT_TRUE(waitFor([&] { return !model->isMCPControlBusy(); }));
    EXPECT_EQ(model->mcpStatus(), MCPServerStatus::stopped);
    EXPECT_EQ(model->mcpStatusDetail(), std::string(AppModel::kMcpOffDetail));
    EXPECT_TRUE(home.serviceManager.calls().empty());

    // Outcomes are computed off the constructor's path and arrive through the event loop, hence
    // the wait. The request count of zero afterwards shows that they came from local data, with no
    // engine present.
    ASSERT_TRUE(waitFor([&] { return model->outcomes().has_value(); }));
    ASSERT_TRUE(model->catalog());
    EXPECT_EQ(model->catalog()->appId, appAlpha().id);
    EXPECT_EQ(home.fake.requestCount(), 0u);
}

TEST_F(AppModelTest, WarehouseThatCannotOpenLeavesTheModelNotReady) {
    // An unencrypted database in the way: refused, left untouched, no new key over it.
    std::filesystem::create_directories(home.warehousePath().parent_path());
    // The literal gives 15 characters and the NUL is added as a char, since a string built from a
    // literal stops at its first NUL. Together they make the 16 bytes that open a plain SQLite
    // file; 100 filler bytes follow, 116 in all.
    const std::string plain = std::string("SQLite format 3") + '\0' + std::string(100, 'x');
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the model looks at it.
    std::ofstream(home.warehousePath(), std::ios::binary) << plain;
    // The MCP switch is on and credentials are stored, so the missing engine and the MCP state
    // checked below come from the warehouse that failed to open and not from something else being
    // absent.
    home.defaults->setBool(userFlagKey(UserFlag::mcpEnabled), true);
    home.storeCredentials();

    auto model = make();
    ASSERT_TRUE(model->bootstrapError());
    EXPECT_FALSE(model->bootstrapError()->empty());
    EXPECT_FALSE(model->warehouse());
    EXPECT_TRUE(model->trackedApps().empty());
    EXPECT_FALSE(model->selectedApp());
    EXPECT_EQ(model->mcpStatus(), MCPServerStatus::stopped);
    EXPECT_FALSE(model->mcpStatusDetail());
    EXPECT_FALSE(model->mcpEnabled());
    EXPECT_TRUE(home.serviceManager.calls().empty());
    EXPECT_FALSE(model->syncEngine());
    EXPECT_FALSE(model->isPolling());

    std::ifstream in(home.warehousePath(), std::ios::binary);
    // Compares the whole content with what was written, so a changed header, a truncation or an
    // appended page would all show.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), plain);

    // Operations that need the warehouse say so; a sync says why it did not start.
    EXPECT_EQ(model->syncAll(), SyncRefusal::warehouseNotOpen);
    // syncAllRefusal() gives the reason without asking for a sync, while syncAll() and sync()
    // return it as their result. In all three, nullopt means that nothing stands in the way.
    EXPECT_EQ(model->syncAllRefusal(), SyncRefusal::warehouseNotOpen);
    EXPECT_EQ(model->sync(DataSourceKind::reviews), SyncRefusal::warehouseNotOpen);
    try {
        // FAIL() records the failure and returns from the test; it does not throw, so the catch
        // below sees only what the call raised. An exception of another type would leave the test
        // body and be reported by the framework.
        model->saveTrackedApps({appAlpha()});
        FAIL() << "no error";
    } catch (const BrantwellError& e) {
        EXPECT_EQ(e.code(), AppModelError::kWarehouseNotReady);
        EXPECT_STREQ(e.what(), "Warehouse not ready");
    }
}

TEST_F(AppModelTest, StartUpWithCredentialsAndNoAppsPollsButDoesNotSync) {
    home.storeCredentials();
    auto model = make();
    // The listener is connected after construction, which is early enough because no events are
    // served in between. ADD_FAILURE does not stop the test, so a run that starts at any later
    // wait is reported as well.
    QObject::connect(model.get(), &AppModel::syncRunFinished, [] { ADD_FAILURE() << "a sync run started"; });
    ASSERT_TRUE(model->credentialsPresent());
    ASSERT_TRUE(model->syncEngine());
    EXPECT_TRUE(model->isPolling());
    EXPECT_TRUE(model->hasWakeMonitor());
    int passes = 0;
    QObject::connect(model.get(), &AppModel::pollPassFinished, [&] { ++passes; });
    ASSERT_TRUE(waitFor([&] { return passes == 1; }));  // the first pass runs at once
    EXPECT_EQ(home.fake.requestCount(), 0u);
    // Both calls have an engine here and are refused for want of an app, but with different
    // reasons: the pass looks at the tracked list, the single source at the selection.
    EXPECT_EQ(model->syncAll(), SyncRefusal::noTrackedApps);
    EXPECT_EQ(model->sync(DataSourceKind::reviews), SyncRefusal::noSelectedApp);
    EXPECT_FALSE(model->statusStore().isAnySyncing());
}

TEST_F(AppModelTest, StartUpWithCredentialsAndAppsSyncsEveryAppOnce) {
    seed({appAlpha(), appBeta()});
    home.storeCredentials();
    auto model = make();
    std::vector<bool> runs;
    QObject::connect(model.get(), &AppModel::syncRunFinished, [&](bool completed) { runs.push_back(completed); });
    ASSERT_TRUE(waitFor([&] { return !runs.empty(); }));
    // The comparison covers the number of runs as well as their result: a second run by now, or
    // one that ended with false, would give a different vector. The paths below carry the ids of
    // both apps, 100 and 200.
    EXPECT_EQ(runs, std::vector<bool>{true});
    EXPECT_FALSE(home.fake.requestsTo("/v1/apps/100/customerReviews").empty());
    EXPECT_FALSE(home.fake.requestsTo("/v1/apps/200/customerReviews").empty());
    EXPECT_FALSE(model->statusStore().isAnySyncing());
    EXPECT_FALSE(model->statusStore().globalMessage());
}

TEST_F(AppModelTest, StatusRowChangesAreAnnouncedAsModelChangesOneTurnLater) {
    auto model = make();
    int changes = 0;
    QObject::connect(model.get(), &AppModel::changed, [&] { ++changes; });
    auto row = SourceStatus::defaultRow(DataSourceKind::reviews);
    row.detail = "x";
    // The update changes the store at once, but the model's own signal has to come from a later
    // turn of the loop. Listeners of changed() therefore do not run in the middle of a store
    // update; the zero right after it pins that down.
    model->statusStore().update(row);
    EXPECT_EQ(changes, 0);  // never inside the store's change
    ASSERT_TRUE(waitFor([&] { return changes > 0; }));
}

// ---- Tracked apps, selection, outcomes -----------------------------------------

TEST_F(AppModelTest, SelectionIsKeptInTheWarehouseAndFallsBackToTheFirstApp) {
    // A stored id that is no longer tracked yields the first app, stored back.
    seed({appAlpha(), appBeta(), appGamma()}, std::string("999"));
    auto model = make();
    ASSERT_TRUE(model->selectedApp());
    EXPECT_EQ(model->selectedApp()->id, appAlpha().id);
    EXPECT_EQ(model->warehouse()->setting(AppModel::kSelectedAppKey), appAlpha().id);

    int selections = 0;
    QObject::connect(model.get(), &AppModel::selectedAppChanged, [&] { ++selections; });
    // Selecting by summary and selecting by id are separate overloads, and both have to ignore an
    // app that is not tracked: no signal, no change of the selection.
    model->selectApp(QeltAppSummary{"555", "Unknown", "x", std::nullopt});
    model->selectApp(std::string("555"));
    EXPECT_EQ(selections, 0);
    EXPECT_EQ(model->selectedApp()->id, appAlpha().id);

    model->selectApp(appGamma().id);
    EXPECT_EQ(model->selectedApp()->id, appGamma().id);
    EXPECT_EQ(model->warehouse()->setting(AppModel::kSelectedAppKey), appGamma().id);

    // Removing another app keeps the selection; removing the selected one selects the first by name.
    model->removeTrackedApp(appBeta().id);
    EXPECT_EQ(model->selectedApp()->id, appGamma().id);
    model->removeTrackedApp(appGamma().id);
    EXPECT_EQ(model->selectedApp()->id, appAlpha().id);
    ASSERT_EQ(model->trackedApps().size(), 1u);

    // At least one app stays; the count is checked before anything else.
    for (const std::string& id : {appAlpha().id, std::string("nope")}) {
        // With one app left, an id that is not tracked gets the same error as the real one.
        // Looking the id up first would let "nope" pass as nothing to remove.
        try {
            model->removeTrackedApp(id);
            FAIL() << "no error";
        } catch (const BrantwellError& e) {
            EXPECT_EQ(e.code(), AppModelError::kKeepOneTrackedApp);
            EXPECT_STREQ(e.what(), "Keep at least one tracked app.");
        }
    }
    try {
        model->saveTrackedApps({});
        FAIL() << "no error";
    } catch (const BrantwellError& e) {
        EXPECT_EQ(e.code(), AppModelError::kKeepOneTrackedApp);
    }
    // Read from the warehouse rather than the model, to show that the refused removals and the
    // refused empty save left the stored list alone too.
    EXPECT_EQ(model->warehouse()->trackedApps().size(), 1u);

    // Saving keeps the selection when still tracked; adding an app tracked already changes nothing.
    model->saveTrackedApps({appBeta(), appAlpha()});
    EXPECT_EQ(model->selectedApp()->id, appAlpha().id);
    model->addTrackedApp(appBeta());
    EXPECT_EQ(model->trackedApps().size(), 2u);
    model->addTrackedApp(appGamma());
    EXPECT_EQ(model->trackedApps().size(), 3u);
    EXPECT_EQ(model->selectedApp()->id, appAlpha().id);
}

TEST_F(AppModelTest, OnlyTheLatestOutcomeComputationPublishes) {
    seed({appAlpha(), appBeta(), appGamma()});
    auto model = make();
    // The computation begun at start-up has to publish before the recorder is connected; otherwise
    // its result would land in the list and spoil the exact comparison at the end.
    ASSERT_TRUE(waitFor([&] { return model->catalog().has_value(); }));

    std::vector<std::string> published;
    QObject::connect(model.get(), &AppModel::outcomesChanged, [&] {
        published.push_back(model->catalog() ? model->catalog()->appId : std::string("none"));
    });
    // No events are served between the three selections, so the first two are overtaken. The first
    // and the last name the same app on purpose: a late result of the first would carry the right
    // id, and only the count of one entry would give it away.
    model->selectApp(appBeta().id);
    model->selectApp(appGamma().id);
    model->selectApp(appBeta().id);
    ASSERT_TRUE(waitFor([&] { return !published.empty(); }));
    // Give the two superseded computations time to finish (and be dropped).
    pump(std::chrono::milliseconds(500));
    EXPECT_EQ(published, std::vector<std::string>{appBeta().id});
}

TEST_F(AppModelTest, InsightsPeriodAcceptsOnlyTheOfferedValues) {
    seed({appAlpha()});
    auto model = make();
    int changes = 0;
    QObject::connect(model.get(), &AppModel::insightsPeriodDaysChanged, [&] { ++changes; });
    // A value that is not offered becomes 30 rather than being ignored. From 30, asking for 14 is
    // thus no change and sends no signal; from 90, as at the end of this test, -1 moves the period
    // back to 30.
    model->setInsightsPeriod(14);  // 30 already: nothing
    EXPECT_EQ(model->insightsPeriodDays(), 30);
    EXPECT_EQ(changes, 0);
    model->setInsightsPeriod(90);
    model->setInsightsPeriod(90);
    EXPECT_EQ(model->insightsPeriodDays(), 90);
    EXPECT_EQ(changes, 1);
    model->setInsightsPeriod(-1);
    EXPECT_EQ(model->insightsPeriodDays(), 30);
}

TEST_F(AppModelTest, FetchAccountAppsNeedsStoredCredentials) {
    auto model = make();
    // Two levels: the optional tells whether the callback came, the exception_ptr inside tells how
    // it went, null meaning success. The callback writes to locals by reference, so the test waits
    // for it before it leaves this scope.
    std::optional<std::exception_ptr> result;
    model->fetchAccountApps(nullptr, [&](std::vector<QeltAppSummary>, std::exception_ptr error) { result = error; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    EXPECT_EQ(describeError(*result), "No App Store Connect credentials found in the system keyring.");
    EXPECT_EQ(home.fake.requestCount(), 0u);

    // The same model is used again after the credentials are stored, so the call has to look them
    // up when it is made and not rely on what start-up found.
    home.storeCredentials();
    home.fake.route("GET", "/v1/apps", [](const FakeRequest&) {
        return FakeResponse::page({{{"type", "apps"}, {"id", "100"},
                                    {"attributes", {{"name", "alpha app"}, {"bundleId", "com.example.alpha"}}}}});
    });
    std::vector<QeltAppSummary> apps;
    result.reset();
    model->fetchAccountApps(model.get(), [&](std::vector<QeltAppSummary> a, std::exception_ptr error) {
        apps = std::move(a);
        result = error;
    });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_FALSE(*result) << describeError(*result);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].id, "100");
}

// ---- Onboarding and credentials -------------------------------------------------

TEST_F(AppModelTest, CompletingOnboardingStoresEverythingAndSyncsInTheGivenOrder) {
    auto model = make();
    ASSERT_FALSE(model->syncEngine());
    std::vector<std::optional<std::string>> messages;
    // Records the message at each change, including the one that clears it, which is why the
    // expected list ends with nullopt.
    QObject::connect(&model->statusStore(), &SyncStatusStore::globalMessageChanged,
                     [&] { messages.push_back(model->statusStore().globalMessage()); });
    bool finished = false;
    QObject::connect(model.get(), &AppModel::syncRunFinished, [&] { finished = true; });

    model->completeOnboarding(home.fake.credentials(), {appBeta(), appAlpha()});
    ASSERT_EQ(model->trackedApps().size(), 2u);
    EXPECT_EQ(model->trackedApps()[0].id, appBeta().id);  // the order given, not by name
    EXPECT_EQ(model->selectedApp()->id, appBeta().id);
    EXPECT_EQ(model->warehouse()->setting(AppModel::kSelectedAppKey), appBeta().id);
    EXPECT_TRUE(model->credentialsPresent());
    EXPECT_TRUE(model->hasCompletedOnboarding());
    // Checked in the defaults besides the model's own flag, since the value kept there is what a
    // later start reads, as the first test shows by setting it.
    EXPECT_EQ(home.defaults->boolValue(userFlagKey(UserFlag::completedOnboarding)), true);
    EXPECT_TRUE(CredentialStore(home.secrets).hasCredentials());
    ASSERT_TRUE(model->syncEngine());
    EXPECT_TRUE(model->isPolling());

    ASSERT_TRUE(waitFor([&] { return finished; }));
    // The numbers follow the list given to onboarding: Beta App is 1 of 2 and alpha app 2 of 2,
    // although a start from seeded apps would sort them the other way round.
    const std::vector<std::optional<std::string>> expected = {
        std::string("Syncing Beta App (1/2)\u2026"), std::string("Syncing alpha app (2/2)\u2026"), std::nullopt};
    EXPECT_EQ(messages, expected);

    // Clearing the credentials lowers both flags and leaves the engine running.
    model->clearCredentials();
    EXPECT_FALSE(model->credentialsPresent());
    EXPECT_FALSE(model->hasCompletedOnboarding());
    EXPECT_EQ(home.defaults->boolValue(userFlagKey(UserFlag::completedOnboarding)), false);
    EXPECT_FALSE(CredentialStore(home.secrets).hasCredentials());
    EXPECT_TRUE(model->syncEngine());
    EXPECT_TRUE(model->isPolling());
    model->clearCredentials();  // nothing stored: no error
}

TEST_F(AppModelTest, OnboardingWithoutWarehouseKeepsTheCredentialsAndThrows) {
    std::filesystem::create_directories(home.warehousePath().parent_path());
    std::ofstream(home.warehousePath(), std::ios::binary) << std::string("SQLite format 3") + '\0' + "zzzz";
    auto model = make();
    ASSERT_TRUE(model->bootstrapError());
    try {
        // The credentials are stored before the warehouse is asked for, so they survive the throw.
        // The onboarding flag and the engine belong to the steps after it and stay untouched.
        model->completeOnboarding(home.fake.credentials(), {appAlpha()});
        FAIL() << "no error";
    } catch (const BrantwellError& e) {
        EXPECT_EQ(e.code(), AppModelError::kWarehouseNotReady);
    }
    EXPECT_TRUE(CredentialStore(home.secrets).hasCredentials());
    EXPECT_FALSE(model->hasCompletedOnboarding());
    EXPECT_FALSE(model->syncEngine());
}

// ---- Sync triggers --------------------------------------------------------------

TEST_F(AppModelTest, SyncAllWalksTheAppsWithTheirMessagesAndEndsOnTheSelectedApp) {
    seed({appAlpha(), appBeta()}, appBeta().id);
    auto model = make();
    // Without an engine nothing happens, and the caller learns why.
    EXPECT_EQ(model->syncAll(), SyncRefusal::noCredentials);
    EXPECT_EQ(model->sync(DataSourceKind::reviews), SyncRefusal::noCredentials);
    EXPECT_FALSE(model->statusStore().isAnySyncing());
    EXPECT_EQ(model->statusStore().status(DataSourceKind::reviews).state, SyncSourceState::neverSynced);

    model->completeOnboarding(home.fake.credentials(), {appAlpha(), appBeta()});
    ASSERT_TRUE(waitFor([&] { return !model->statusStore().isAnySyncing(); }));
    // The recorders below must start on a quiet store: a closing message of the onboarding run
    // would otherwise become the first entry of `messages`. The result is not asserted here; the
    // comparison further down would show a leftover.
    processEventsUntil([&] { return !model->statusStore().globalMessage(); });

    std::vector<std::optional<std::string>> messages;
    std::vector<std::string> details;
    QObject::connect(&model->statusStore(), &SyncStatusStore::globalMessageChanged,
                     [&] { messages.push_back(model->statusStore().globalMessage()); });
    QObject::connect(&model->statusStore(), &SyncStatusStore::statusesChanged, [&] {
        const auto& detail = model->statusStore().status(DataSourceKind::financeReports).detail;
        // The signal fires for a change in any row, so the same finance detail is seen many times
        // over. Keeping it only when it differs from the last entry leaves the sequence of
        // distinct texts.
        if (detail && (details.empty() || details.back() != *detail)) details.push_back(*detail);
    });
    bool finished = false;
    QObject::connect(model.get(), &AppModel::syncRunFinished, [&] { finished = true; });

    EXPECT_EQ(model->syncAllRefusal(), std::nullopt);
    EXPECT_EQ(model->syncAll(), std::nullopt);
    EXPECT_TRUE(model->statusStore().isAnySyncing());
    // No events have been served since syncAll(), so the rows are put into the syncing state by
    // the call itself. A click thus shows on all sources at once, before the first request goes
    // out.
    for (DataSourceKind kind : kAllDataSourceKinds) {
        EXPECT_EQ(model->statusStore().status(kind).state, SyncSourceState::syncing);
        EXPECT_EQ(model->statusStore().status(kind).detail, std::string("Starting\u2026"));
    }
    ASSERT_TRUE(waitFor([&] { return finished; }));
    const std::vector<std::optional<std::string>> expected = {
        std::string("Syncing alpha app (1/2)\u2026"), std::string("Syncing Beta App (2/2)\u2026"), std::nullopt};
    EXPECT_EQ(messages, expected);
    // (a late row of the onboarding run may come first)
    details.erase(details.begin(), std::find(details.begin(), details.end(), "Starting\u2026"));
    // If "Starting…" was not seen at all, the erase emptied the list and this stops the test
    // before details[1] is read. With it at index 0, the first app's text has to follow directly;
    // the second app's may come after other details.
    ASSERT_GE(details.size(), 3u);
    EXPECT_EQ(details[1], "alpha app\u2026");
    EXPECT_NE(std::find(details.begin(), details.end(), "Beta App\u2026"), details.end());
    EXPECT_FALSE(model->statusStore().isAnySyncing());
    for (DataSourceKind kind : kAllDataSourceKinds)
        EXPECT_NE(model->statusStore().status(kind).state, SyncSourceState::syncing);
}

TEST_F(AppModelTest, SyncOfOneSourceRunsOnlyThatJobForTheSelectedApp) {
    seed({appAlpha()});
    home.storeCredentials();
    auto model = make();
    bool finished = false;
    QObject::connect(model.get(), &AppModel::syncRunFinished, [&] { finished = true; });
    ASSERT_TRUE(waitFor([&] { return finished; }));
    // Drops the requests of the start-up pass, so that the paths checked below belong to the
    // single source alone.
    home.fake.clearRequests();

    EXPECT_EQ(model->sync(DataSourceKind::reviews), std::nullopt);
    EXPECT_EQ(model->statusStore().status(DataSourceKind::reviews).detail, std::string("Starting\u2026"));
    // Waits on the row and not on syncRunFinished, which reports passes over all apps and is not
    // sent for the sync of one source.
    ASSERT_TRUE(waitFor([&] {
        return model->statusStore().status(DataSourceKind::reviews).state != SyncSourceState::syncing;
    }));
    for (const auto& r : home.fake.requests())
        EXPECT_NE(r.path.find("/v1/apps/100/customerReviews"), std::string::npos) << r.path;
    // The loop above passes on an empty list too, so this check is what shows that the source was
    // synced at all.
    EXPECT_FALSE(home.fake.requests().empty());
}

TEST_F(AppModelTest, AWakeSyncsAllAppsAndPollingRestartsWithOneMonitor) {
    seed({appAlpha()});
    home.storeCredentials();
    auto model = make();
    int runs = 0;
    QObject::connect(model.get(), &AppModel::syncRunFinished, [&] { ++runs; });
    ASSERT_TRUE(waitFor([&] { return runs == 1; }));  // the start-up run
    ASSERT_NE(home.wake, nullptr);
    auto* firstMonitor = home.wake;

    home.wake->fire();
    ASSERT_TRUE(waitFor([&] { return runs == 2; }));

    int passes = 0;
    // Connected once the start-up run is over, so the counter sees only the passes of the loops
    // started next. The first startPolling() is overtaken by the second before events are served,
    // and the 300 ms give its loop time to show up if it were still alive.
    QObject::connect(model.get(), &AppModel::pollPassFinished, [&] { ++passes; });
    model->startPolling();
    model->startPolling();
    ASSERT_TRUE(waitFor([&] { return passes >= 1; }));
    pump(std::chrono::milliseconds(300));
    EXPECT_EQ(passes, 1);  // the older loop ended; one loop, one monitor
    EXPECT_EQ(home.wake, firstMonitor);
}

// Holds every App Store Connect answer while closed, so a sync stays where it
// is; one log, in order, of the requests, their answers and the model's sync
// events (progress line, the flag turning, the end of a pass).
struct SyncGate {
    // Guards the three fields that follow. The fake's handlers and the test's thread both use
    // them, so go through the methods, which take the lock themselves and must not be called with
    // it held.
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    // Requests that reached the gate since setClosed() was last called, whether or not they had to
    // wait there.
    int entered = 0;
    std::vector<std::string> log;

    void add(std::string entry) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(entry));
    }
    // Resetting the count lets a test close the gate and then take enteredCount() > 0 as proof
    // that a new request is being held. Let the held requests finish before closing again: a
    // waiter looks at `closed` only once it has the lock back, so opening and closing at once
    // could leave it waiting.
    void setClosed(bool value) {
        std::lock_guard lock(mutex);
        closed = value;
        entered = 0;
        changed.notify_all();
    }
    int enteredCount() {
        std::lock_guard lock(mutex);
        return entered;
    }
    std::vector<std::string> entries() {
        std::lock_guard lock(mutex);
        return log;
    }

    // Every GET waits at the gate (answered as an unknown path would be).
    static void serve(const std::shared_ptr<SyncGate>& self, FakeAppStoreConnect& fake) {
        // The prefix "/" covers all GET paths. The handler owns a share of the gate, so the gate
        // lives at least as long as the route. While it waits, the mutex is released, so the
        // model's events can still be logged and the test can open the gate.
        fake.routePrefix("GET", "/", [gate = self](const FakeRequest& r) {
            std::unique_lock lock(gate->mutex);
            gate->log.push_back("asked " + r.path);
            ++gate->entered;
            gate->changed.notify_all();
            gate->changed.wait(lock, [gate] { return !gate->closed; });
            gate->log.push_back("answered " + r.path);
            return FakeResponse::appleError(404);
        });
    }
    // The lambdas hold a plain `this`, so the gate has to outlive the model; tests create the gate
    // first for that reason. Events sent before this call are not in the log, so call it right
    // after the model is made and before events are served.
    void record(AppModel& model) {
        SyncStatusStore& store = model.statusStore();
        QObject::connect(&store, &SyncStatusStore::globalMessageChanged, [this, &store] {
            add("message " + store.globalMessage().value_or("none"));
        });
        // Logs only the turns of the flag, starting from its value now. If the flag is already up,
        // as with a start-up pass under way, the log has no "busy" for it. The last value sits
        // behind a pointer because the lambda's own captures are const.
        QObject::connect(&store, &SyncStatusStore::isAnySyncingChanged, [this, syncing = std::make_shared<bool>(
                                                                                   store.isAnySyncing())](bool value) {
            if (value != *syncing) add(value ? "busy" : "idle");
            *syncing = value;
        });
        QObject::connect(&model, &AppModel::syncRunFinished, [this] { add("end"); });
    }
    // The model's events, from the first that `from` matches on.
    std::vector<std::string> modelEvents(std::size_t from = 0) {
        std::vector<std::string> events;
        const auto all = entries();
        // `from` is a position in the whole log, requests and answers included, not in the
        // filtered result. Take it from entries().size() before the action of interest.
        for (std::size_t i = from; i < all.size(); ++i) {
            if (!all[i].starts_with("asked ") && !all[i].starts_with("answered ")) events.push_back(all[i]);
        }
        return events;
    }
};

// The gate is closed before the model exists, so no answer of the start-up pass can slip through,
// and recording begins before events are served. Defined here rather than in the class because it
// needs the complete SyncGate.
std::unique_ptr<AppModel> AppModelTest::makeWithAnswersHeld(const std::shared_ptr<SyncGate>& gate) {
    seed({appAlpha(), appBeta()});
    home.storeCredentials();
    SyncGate::serve(gate, home.fake);
    gate->setClosed(true);
    auto model = make();
    gate->record(*model);
    return model;
}

// Served all events posted so far, and those they post in turn (a queued
// wake, the sync it asks for), without waiting on time.
void serveQueuedEvents() {
    // What one round posts may be left for the next, so a short chain needs several. The fixed
    // count keeps this from hanging while a sync is held at the gate, where waiting for idle would
    // not end.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// A wake and a click while a pass runs: one pass follows it, never two at
// once, and the flag stays up until the last one ends.
TEST_F(AppModelTest, ASyncAskedForDuringAPassRunsOnceAfterIt) {
    auto gate = std::make_shared<SyncGate>();
    auto model = makeWithAnswersHeld(gate);
    ASSERT_TRUE(waitFor([&] { return gate->enteredCount() > 0; }));  // the start-up pass, at its first app

    // Two requests for a sync while one runs, by wake and by call. Both are accepted, and together
    // they must lead to a single further pass.
    home.wake->fire();
    EXPECT_EQ(model->syncAll(), std::nullopt);
    EXPECT_EQ(model->syncAllRefusal(), std::nullopt);
    serveQueuedEvents();
    EXPECT_TRUE(model->statusStore().isAnySyncing());
    EXPECT_EQ(model->statusStore().globalMessage(), std::string("Syncing alpha app (1/2)\u2026"));

    gate->setClosed(false);
    ASSERT_TRUE(waitFor([&] { return !model->statusStore().isAnySyncing(); }));
    // At the end of the last pass the flag falls before syncRunFinished is sent, so the final
    // "end" may still be on its way when the wait above returns.
    serveQueuedEvents();
    // Two passes, not three. Between them stands only "end": the message is not cleared and the
    // flag does not fall while another turn is due. "busy" is missing because the flag was already
    // up when recording began.
    const std::vector<std::string> expected = {
        "message Syncing alpha app (1/2)\u2026", "message Syncing Beta App (2/2)\u2026", "end",
        "message Syncing alpha app (1/2)\u2026", "message Syncing Beta App (2/2)\u2026", "message none", "idle", "end"};
    EXPECT_EQ(gate->modelEvents(), expected);
}

// A single source asked for during a pass follows it; a pass asked for
// during a single source's sync waits for it.
TEST_F(AppModelTest, ASingleSourceAndAPassTakeTurns) {
    seed({appAlpha(), appBeta()}, appAlpha().id);
    home.storeCredentials();
    auto gate = std::make_shared<SyncGate>();
    SyncGate::serve(gate, home.fake);
    auto model = make();
    gate->record(*model);
    int runs = 0;
    QObject::connect(model.get(), &AppModel::syncRunFinished, [&] { ++runs; });
    // Both conditions are needed. After a lone pass the flag falls before the run is reported, and
    // with a source still due the run is reported before the flag falls, so either one alone could
    // return too early.
    ASSERT_TRUE(waitFor([&] { return runs == 1 && !model->statusStore().isAnySyncing(); }));
    const std::string reviews = "/v1/apps/" + appAlpha().id + "/customerReviews";

    // A wake during the sync of one source: no pass until it ended.
    std::size_t from = gate->entries().size();
    gate->setClosed(true);
    EXPECT_EQ(model->sync(DataSourceKind::reviews), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return gate->enteredCount() > 0; }));
    home.wake->fire();
    // Gives the wake its chance to start a pass too soon. The flag is up for the source alone, and
    // the absent message shows that no pass has begun.
    serveQueuedEvents();
    EXPECT_TRUE(model->statusStore().isAnySyncing());
    EXPECT_EQ(model->statusStore().globalMessage(), std::nullopt);
    gate->setClosed(false);
    ASSERT_TRUE(waitFor([&] { return runs == 2 && !model->statusStore().isAnySyncing(); }));
    auto log = gate->entries();
    // The gate was closed for the whole overlap, so the first answer marks the moment it opened. A
    // pass that did not wait for the source would have logged its message before that point.
    const auto firstAnswer = std::find_if(log.begin() + from, log.end(),
                                          [](const std::string& e) { return e.starts_with("answered "); });
    const auto passStart = std::find(log.begin() + from, log.end(), "message Syncing alpha app (1/2)\u2026");
    ASSERT_NE(passStart, log.end());
    EXPECT_LT(firstAnswer - log.begin(), passStart - log.begin()) << "the pass started while the source's job waited";
    // One "busy" and one "idle" around both: the flag stays up while the turn passes from the
    // source to the pass. There is a single "end", since the source's own sync does not report a
    // run.
    std::vector<std::string> expected = {"busy", "message Syncing alpha app (1/2)\u2026",
                                         "message Syncing Beta App (2/2)\u2026", "message none", "idle", "end"};
    EXPECT_EQ(gate->modelEvents(from), expected);

    // The source asked for during a pass runs after it, for the app selected then.
    from = gate->entries().size();
    gate->setClosed(true);
    EXPECT_EQ(model->syncAll(), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return gate->enteredCount() > 0; }));
    EXPECT_EQ(model->sync(DataSourceKind::reviews), std::nullopt);
    EXPECT_EQ(model->statusStore().status(DataSourceKind::reviews).state, SyncSourceState::syncing);
    gate->setClosed(false);
    ASSERT_TRUE(waitFor([&] { return runs == 3 && !model->statusStore().isAnySyncing(); }));
    log = gate->entries();
    const auto passEnd = std::find(log.begin() + from, log.end(), "message none");
    ASSERT_NE(passEnd, log.end());
    EXPECT_TRUE(std::any_of(passEnd, log.end(), [&](const std::string& e) { return e.starts_with("asked " + reviews); }))
        << "the source did not sync after the pass";
    // In the test above the log closes with "end" after "idle". Here the pass ends first and the
    // flag falls only when the source that followed it is done, so "idle" has to come last.
    EXPECT_EQ(log.back(), "idle") << "the flag fell while the source still synced";
}

// Work that throws past every job's own handling: the turn ends all the
// same, the flag falls, and the next click syncs.
class AppModelThrowingSyncTest : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        if (IsSkipped()) return;
        seed({appAlpha(), appBeta()}, appAlpha().id);
        home.storeCredentials();
        model = make();
        QObject::connect(model.get(), &AppModel::syncRunFinished, [this] { ++runs; });
        // The start-up pass must be over before the probe is armed, or it would use up the one
        // throw meant for the test.
        ASSERT_TRUE(waitFor([&] { return runs == 1 && !model->statusStore().isAnySyncing(); }));
        // Armed, the next sync call on the engine throws before any job starts.
        model->syncEngine()->setEntryProbe([armed = armed] {
            // exchange() reads and clears the flag in one step, so exactly one call throws even if
            // two threads arrive together. The calls after it go through, which is what the
            // recovery check relies on.
            if (armed->exchange(false)) throw std::runtime_error("Out of threads.");
        });
        home.fake.clearRequests();
        armed->store(true);
    }

    // The customer reviews request serves as the sign that a sync reached the app. It covers what
    // the fake has logged since clearRequests(), so clear before the action to be judged.
    bool asked(const QeltAppSummary& app) {
        return !home.fake.requestsTo("/v1/apps/" + app.id + "/customerReviews").empty();
    }

    void expectTheNextClickSyncs() {
        home.fake.clearRequests();
        // Compared with the count so far rather than a fixed number, since a single source leaves
        // `runs` as it was and a pass raises it by one.
        const int before = runs;
        EXPECT_EQ(model->syncAll(), std::nullopt);
        ASSERT_TRUE(waitFor([&] { return runs == before + 1 && !model->statusStore().isAnySyncing(); }));
        EXPECT_TRUE(asked(appAlpha()));
        EXPECT_TRUE(asked(appBeta()));
    }

    std::unique_ptr<AppModel> model;
    int runs = 0;
    // Shared with the probe inside the engine. On teardown this member goes before `model`, and
    // the probe's own share keeps the flag alive until the engine has let go of it.
    std::shared_ptr<std::atomic<bool>> armed = std::make_shared<std::atomic<bool>>(false);
};

// The row it left syncing shows the failure (and no longer holds the flag up).
TEST_F(AppModelThrowingSyncTest, ASingleSource) {
    // The call is accepted; the throw happens later, inside the turn. The caller therefore learns
    // of it from the row, which must leave the syncing state, or the wait below would not end.
    EXPECT_EQ(model->sync(DataSourceKind::reviews), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return !model->statusStore().isAnySyncing(); }));
    const SourceStatus& row = model->statusStore().status(DataSourceKind::reviews);
    EXPECT_EQ(row.state, SyncSourceState::error);
    EXPECT_EQ(row.error, std::string("Out of threads."));
    EXPECT_FALSE(asked(appAlpha()));
    expectTheNextClickSyncs();
}

// The pass goes on with the next app; the final refresh rebuilds the rows.
TEST_F(AppModelThrowingSyncTest, APass) {
    const int before = runs;
    EXPECT_EQ(model->syncAll(), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return runs == before + 1 && !model->statusStore().isAnySyncing(); }));
    // The probe throws at the first engine call, which is the step for the first app, before a
    // request goes out. The second step finds the flag cleared and syncs normally.
    EXPECT_FALSE(asked(appAlpha()));  // its step threw
    EXPECT_TRUE(asked(appBeta()));
    EXPECT_EQ(model->statusStore().globalMessage(), std::nullopt);
    for (DataSourceKind kind : kAllDataSourceKinds)
        EXPECT_NE(model->statusStore().status(kind).state, SyncSourceState::syncing) << rawValue(kind);
    expectTheNextClickSyncs();
}

// A reset while a pass runs and another is due: the old file's turns go
// with it, so the new file's first pass runs, the flag falls and a click
// syncs.
TEST_F(AppModelTest, AResetDuringAPassLeavesNoTurnOfTheOldFile) {
    auto gate = std::make_shared<SyncGate>();
    auto model = makeWithAnswersHeld(gate);
    std::vector<bool> runs;
    // The old pass may still report an end, with completed false, after it has been dropped. The
    // waits below count only true, so such an entry does not pass for the new file's run.
    QObject::connect(model.get(), &AppModel::syncRunFinished, [&](bool completed) { runs.push_back(completed); });
    ASSERT_TRUE(waitFor([&] { return gate->enteredCount() > 0; }));  // the start-up pass, at its first app
    EXPECT_EQ(model->syncAll(), std::nullopt);                       // due after it

    const std::uint64_t epoch = model->statusStore().epoch();
    std::optional<std::exception_ptr> reset;
    model->resetWarehouse(model.get(), [&](std::exception_ptr error) { reset = error; });
    // The old pass is still held when the reset drops the old file's syncs.
    ASSERT_TRUE(waitFor([&] { return model->statusStore().epoch() != epoch; }));
    gate->setClosed(false);
    ASSERT_TRUE(waitFor([&] { return reset.has_value(); }));
    ASSERT_FALSE(*reset) << describeError(*reset);
    ASSERT_TRUE(waitFor([&] {
        return std::count(runs.begin(), runs.end(), true) == 1 && !model->statusStore().isAnySyncing();
    })) << "the new file's first pass never ran";

    const std::size_t from = gate->entries().size();
    EXPECT_EQ(model->syncAll(), std::nullopt);
    ASSERT_TRUE(waitFor([&] {
        return std::count(runs.begin(), runs.end(), true) == 2 && !model->statusStore().isAnySyncing();
    }));
    const auto log = gate->entries();
    // "1/2" also shows that both tracked apps are there after the reset. The search starts at
    // `from`, so the same message from an earlier pass does not count.
    EXPECT_NE(std::find(log.begin() + from, log.end(), "message Syncing alpha app (1/2)\u2026"), log.end());
}

TEST(SuspendGapDetectorTest, AGrowingGapBetweenBootAndMonotonicClocksIsAWake) {
    using namespace std::chrono_literals;
    // A growth of the gap by less than this threshold counts as drift. The first argument of
    // observe() is the boot clock, which runs on during suspend; the second is the monotonic
    // clock, which stands still.
    SuspendGapDetector detector(2s);
    EXPECT_FALSE(detector.observe(100s, 90s));   // baseline: gap 10 s
    EXPECT_FALSE(detector.observe(105s, 95s));   // both moved alike
    EXPECT_FALSE(detector.observe(111s, 100s));  // 1 s of drift: not a suspend
    EXPECT_TRUE(detector.observe(200s, 105s));   // 84 s spent suspended
    // The gap is 95 s as before, so one suspend is reported once. That needs the last gap to
    // become the new baseline: measured against the first one of 10 s, this call would report 85 s
    // of growth and a second wake.
    EXPECT_FALSE(detector.observe(205s, 110s));
}

}  // namespace
}  // namespace qelt::test
