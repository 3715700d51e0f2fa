// The warehouse reset: what it keeps, what it throws away, a second reset
// refused, and a reset under a running sync (the old engine's jobs end
// through their failure path and write nothing to the new file).

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "ModelTestSupport.h"
#include "SyncHarness.h"
#include "engine/SyncEngine.h"
#include "model/AppModelTesting.h"
#include "warehouse/Warehouse.h"

namespace qelt::test {
namespace {

class AppModelResetTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!systemKeyringReachable(&why)) GTEST_SKIP() << "no keyring (run under scripts/with-keyring.sh): " << why;
    }

    // Runs a reset and waits for its end; the error, or null.
    std::exception_ptr reset(AppModel& model) {
        std::optional<std::exception_ptr> result;
        model.resetWarehouse(&model, [&](std::exception_ptr error) { result = error; });
        EXPECT_TRUE(processEventsUntil([&] { return result.has_value(); }));
        return result.value_or(nullptr);
    }

    static std::int64_t count(Warehouse& w, const char* table) {
        return w.read([&](Db& db) {
            Statement& st = db.prepare(std::string("SELECT COUNT(*) FROM ") + table);
            return st.step() ? st.int64(0) : std::int64_t{-1};
        });
    }

    ModelHome home;
};

TEST_F(AppModelResetTest, KeepsAppsSelectionAndSwitchAndDropsEverythingElse) {
    {
        auto w = home.openWarehouse();
        w->setTrackedApps({appAlpha(), appBeta()});
        w->setSetting(AppModel::kSelectedAppKey, appBeta().id);
        w->setSetting("other_setting", "x");
        w->enqueueSyncRequest(std::string("100"), std::nullopt);
        w->upsertReview("r1", "200", 5, std::string("t"), std::string("b"), std::nullopt, std::nullopt, std::nullopt);
        w->close();
    }
    AppModel model(home.dependencies());
    ASSERT_EQ(model.selectedApp()->id, appBeta().id);
    auto oldWarehouse = model.warehouse();
    model.statusStore().setGlobalMessage(std::string("stale"));
    const auto epoch = model.statusStore().epoch();
    home.serviceManager.clear();

    ASSERT_FALSE(reset(model));
    EXPECT_TRUE(oldWarehouse->isClosed());
    ASSERT_TRUE(model.warehouse());
    EXPECT_NE(model.warehouse(), oldWarehouse);
    ASSERT_EQ(model.trackedApps().size(), 2u);
    EXPECT_EQ(model.selectedApp()->id, appBeta().id);
    Warehouse& w = *model.warehouse();
    EXPECT_EQ(w.setting(AppModel::kSelectedAppKey), appBeta().id);
    EXPECT_EQ(w.setting(AppModel::kMcpEnabledKey), std::string("false"));
    EXPECT_EQ(home.defaults->boolValue(userFlagKey(UserFlag::mcpEnabled)), false);
    EXPECT_FALSE(w.setting("other_setting"));
    EXPECT_TRUE(w.pendingSyncRequests().empty());
    EXPECT_EQ(w.reviewCount("200"), 0);
    EXPECT_NE(model.statusStore().epoch(), epoch);
    EXPECT_FALSE(model.statusStore().globalMessage());
    // Switch off: the server was stopped (unit disabled) and afterwards only probed.
    ASSERT_TRUE(processEventsUntil([&] { return !model.isMCPControlBusy(); }));
    EXPECT_EQ(home.serviceManager.calls(),
              std::vector<std::string>{"--user disable --now com.brantwell.mcp-http.service"});
    EXPECT_EQ(model.mcpStatus(), MCPServerStatus::stopped);
    EXPECT_FALSE(model.isResettingWarehouse());
    ASSERT_TRUE(processEventsUntil([&] { return model.outcomes().has_value(); }));
}

TEST_F(AppModelResetTest, WithNothingSelectedTheFirstAppByNameIsSelectedAndStored) {
    AppModel model(home.dependencies());
    model.saveTrackedApps({appBeta(), appAlpha()});
    AppModelTesting::setSelectedApp(model, std::nullopt);
    ASSERT_FALSE(reset(model));
    ASSERT_TRUE(model.selectedApp());
    EXPECT_EQ(model.selectedApp()->id, appAlpha().id);
    EXPECT_EQ(model.warehouse()->setting(AppModel::kSelectedAppKey), appAlpha().id);
}

TEST_F(AppModelResetTest, ASecondResetWhileOneRunsIsRefused) {
    AppModel model(home.dependencies());
    model.saveTrackedApps({appAlpha()});
    std::optional<std::exception_ptr> first, second;
    model.resetWarehouse(&model, [&](std::exception_ptr e) { first = e; });
    EXPECT_TRUE(model.isResettingWarehouse());
    model.resetWarehouse(&model, [&](std::exception_ptr e) { second = e; });
    ASSERT_TRUE(processEventsUntil([&] { return first && second; }));
    EXPECT_FALSE(*first) << describeError(*first);
    ASSERT_TRUE(*second);
    EXPECT_EQ(brantwellCode(*second), AppModelError::kResetAlreadyRunning);
    EXPECT_EQ(describeError(*second), AppModelError::kResetAlreadyRunningText);
    // The first reset's new warehouse stands.
    ASSERT_TRUE(model.warehouse());
    EXPECT_FALSE(model.warehouse()->isClosed());
    EXPECT_EQ(model.trackedApps().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(home.warehousePath()));
}

TEST_F(AppModelResetTest, ANewWarehouseThatCannotOpenIsReportedAndStartUpRunsAgain) {
    auto deps = home.dependencies();
    auto good = deps.warehousePath;
    auto calls = std::make_shared<int>(0);
    // The second call (the reset's opening) names a place no file can be made.
    deps.warehousePath = [good, calls, this]() -> std::filesystem::path {
        return ++*calls == 2 ? home.dir / "not-a-folder" / "warehouse.sqlite" : good();
    };
    std::ofstream(home.dir / "not-a-folder") << "x";
    AppModel model(std::move(deps));
    model.saveTrackedApps({appAlpha()});
    // The recovery is no start-up the window shows as such: it stays where
    // the reset was asked for, which shows the failure.
    int announced = 0;
    QObject::connect(&model, &AppModel::startingUpChanged, [&] { ++announced; });
    const std::exception_ptr error = reset(model);
    ASSERT_TRUE(error);
    EXPECT_FALSE(describeError(error).empty());
    EXPECT_EQ(announced, 0);
    // Recovery: start-up opened the standard location again, and the new
    // file there got what the reset keeps.
    ASSERT_TRUE(model.warehouse());
    EXPECT_FALSE(model.warehouse()->isClosed());
    EXPECT_FALSE(model.bootstrapError());
    EXPECT_FALSE(model.isResettingWarehouse());
    EXPECT_EQ(model.trackedApps(), std::vector<QeltAppSummary>{appAlpha()});
    EXPECT_EQ(model.warehouse()->trackedApps(), std::vector<QeltAppSummary>{appAlpha()});
}

TEST_F(AppModelResetTest, ResetUnderARunningSyncStopsTheOldEngineWithoutTouchingTheNewFile) {
    // Every App Store Connect answer takes a while, so jobs are mid-flight.
    std::atomic<int> served{0};
    home.fake.routePrefix("GET", "/", [&served](const FakeRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ++served;
        return FakeResponse::page(nlohmann::json::array());
    });
    {
        auto w = home.openWarehouse();
        w->setTrackedApps({appAlpha(), appBeta(), appGamma()});
        w->close();
    }
    home.storeCredentials();
    AppModel model(home.dependencies());
    std::vector<bool> runs;
    QObject::connect(&model, &AppModel::syncRunFinished, [&](bool completed) { runs.push_back(completed); });
    auto oldEngine = model.syncEngine();
    ASSERT_TRUE(oldEngine);
    ASSERT_TRUE(processEventsUntil([&] { return !oldEngine->running().empty() && served > 0; }));

    // No credentials afterwards, so no new engine writes to the new file either.
    model.clearCredentials();
    std::vector<std::optional<std::string>> messages;
    QObject::connect(&model.statusStore(), &SyncStatusStore::globalMessageChanged,
                     [&] { messages.push_back(model.statusStore().globalMessage()); });
    ASSERT_FALSE(reset(model));
    EXPECT_FALSE(model.syncEngine());
    EXPECT_FALSE(model.isPolling());

    // The old engine's jobs end (through their failure path) and its run stops.
    ASSERT_TRUE(processEventsUntil([&] { return oldEngine->running().empty() && !runs.empty(); }));
    EXPECT_EQ(runs, std::vector<bool>{false});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QCoreApplication::processEvents();
    for (const auto& m : messages) EXPECT_FALSE(m) << *m;  // no message for a later app
    EXPECT_FALSE(model.statusStore().isAnySyncing());
    for (DataSourceKind kind : kAllDataSourceKinds)
        EXPECT_EQ(model.statusStore().status(kind), SourceStatus::defaultRow(kind));

    Warehouse& fresh = *model.warehouse();
    EXPECT_EQ(count(fresh, "sync_runs"), 0);
    EXPECT_EQ(count(fresh, "sync_state"), 0);
    EXPECT_EQ(fresh.trackedApps().size(), 3u);
}

}  // namespace
}  // namespace qelt::test
