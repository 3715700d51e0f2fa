// The app model on a full disk (its warehouse on a small filesystem of its
// own): start-up and a reset that find no room say so with the disk-full
// text, lose none of the tracked apps, and "Try again" works once there is
// room. And a locked keyring whose unlock the user declined is asked once
// per start-up, not once for the credentials and again for the key.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "ModelTestSupport.h"
#include "SyncHarness.h"
#include "model/AppModelTesting.h"
#include "support/SmallDisk.h"
#include "warehouse/Warehouse.h"

namespace qelt::test {
namespace {

namespace fs = std::filesystem;

class AppModelDiskFullTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!systemKeyringReachable(&why)) GTEST_SKIP() << "no keyring (run under scripts/with-keyring.sh): " << why;
        // Before the model exists: its worker threads then share the mount.
        disk = SmallDisk::mount(4u << 20, &why);
        if (!disk) GTEST_SKIP() << "no small filesystem for this test: " << why;
        path = disk->dir() / "Brantwell" / "warehouse.sqlite";
    }

    AppModelDependencies dependencies() {
        auto deps = home.dependencies();
        deps.warehousePath = [p = path] { return p; };
        return deps;
    }

    void seed(const std::vector<QeltAppSummary>& apps, const std::string& selectedId) {
        auto w = Warehouse::open(path, home.secrets);
        w->setTrackedApps(apps);
        w->setSetting(AppModel::kSelectedAppKey, selectedId);
        w->close();
    }

    // Runs start-up again and waits for its end.
    static void retry(AppModel& model) {
        model.retryStartUp();
        ASSERT_TRUE(model.isStartingUp());
        ASSERT_TRUE(processEventsUntil([&] { return !model.isStartingUp(); }));
    }

    static void expectDiskFull(const AppModel& model) {
        EXPECT_EQ(model.bootstrapError(), std::optional<std::string>(kWarehouseFullMessage));
        EXPECT_EQ(model.bootstrapErrorKind(), StartupErrorKind::diskFull);
        EXPECT_FALSE(model.warehouse());
        EXPECT_TRUE(model.trackedApps().empty());
    }

    std::unique_ptr<SmallDisk> disk;
    ModelHome home;
    fs::path path;
};

// A first opening (no file yet) and the opening of a warehouse that holds
// apps, each on a disk with no room: the disk-full text; still so after a
// retry on the full disk; once the filler goes, "Try again" opens the file
// with its apps and selection.
TEST_F(AppModelDiskFullTest, StartUpOnAFullDiskSaysSoAndTryAgainOpensOnceThereIsRoom) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing warehouse" : "first opening");
        if (existing) seed({appAlpha(), appBeta()}, appBeta().id);
        ASSERT_TRUE(disk->fill(0));
        AppModel model(dependencies());
        expectDiskFull(model);
        retry(model);
        expectDiskFull(model);

        disk->freeSpace();
        retry(model);
        EXPECT_FALSE(model.bootstrapError());
        ASSERT_TRUE(model.warehouse());
        if (existing) {
            EXPECT_EQ(model.trackedApps(), (std::vector<QeltAppSummary>{appAlpha(), appBeta()}));
            ASSERT_TRUE(model.selectedApp());
            EXPECT_EQ(model.selectedApp()->id, appBeta().id);
        } else {
            EXPECT_TRUE(model.trackedApps().empty());
        }
    }
}

// A reset while something else keeps the old file's space (as a running
// qelt-mcp does): deleting it frees nothing, the new file cannot be made.
// The reset and its recovery end in the disk-full text, the model keeps the
// apps, selection and switch, and after freeing space the new file gets
// them: by "Try again", or by the next model's start-up when the user quit
// while the disk was still full. Once a file holds them nothing is owed: a
// later start-up does not write them over the user's changes.
TEST_F(AppModelDiskFullTest, AResetOnAFullDiskKeepsTheTrackedAppsUntilANewFileHoldsThem) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit while full, a new model after freeing space" : "Try again after freeing space");
        seed({appAlpha(), appBeta()}, appBeta().id);
        auto model = std::make_unique<AppModel>(dependencies());
        ASSERT_TRUE(model->warehouse());
        ASSERT_EQ(model->trackedApps().size(), 2u);
        std::vector<int> held;
        for (const char* suffix : {"", "-wal"}) {
            const int fd = ::open((path.string() + suffix).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) held.push_back(fd);
        }
        ASSERT_FALSE(held.empty());
        ASSERT_TRUE(disk->fill(0));

        std::optional<std::exception_ptr> result;
        model->resetWarehouse(model.get(), [&](std::exception_ptr error) { result = error; });
        ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(*result);
        EXPECT_EQ(describeError(*result), kWarehouseFullMessage);
        EXPECT_FALSE(model->isResettingWarehouse());
        expectDiskFull(*model);
        retry(*model);  // still no room: still kept
        expectDiskFull(*model);
        if (quit) model.reset();

        for (int fd : held) ::close(fd);
        disk->freeSpace();
        if (quit) {
            model = std::make_unique<AppModel>(dependencies());
        } else {
            retry(*model);
        }
        EXPECT_FALSE(model->bootstrapError());
        ASSERT_TRUE(model->warehouse());
        EXPECT_EQ(model->trackedApps(), (std::vector<QeltAppSummary>{appAlpha(), appBeta()}));
        ASSERT_TRUE(model->selectedApp());
        EXPECT_EQ(model->selectedApp()->id, appBeta().id);
        EXPECT_EQ(model->warehouse()->trackedApps().size(), 2u);
        EXPECT_EQ(model->warehouse()->setting(AppModel::kSelectedAppKey), appBeta().id);
        EXPECT_EQ(model->warehouse()->setting(AppModel::kMcpEnabledKey), "false");

        // The user drops an app; the next start-up shows what the user left.
        model->warehouse()->setTrackedApps({appAlpha()});
        model.reset();
        model = std::make_unique<AppModel>(dependencies());
        EXPECT_EQ(model->trackedApps(), (std::vector<QeltAppSummary>{appAlpha()}));
        model.reset();
        std::error_code ec;
        fs::remove_all(path.parent_path(), ec);
    }
}

// A reset whose kept values the settings store does not take deletes
// nothing and stops nothing: the old file, apps and all, stays open.
class RefusingTexts final : public UserDefaults {
public:
    std::optional<bool> boolValue(const std::string& key) const override { return m_inner->boolValue(key); }
    void setBool(const std::string& key, bool value) override { m_inner->setBool(key, value); }
    std::optional<std::string> textValue(const std::string& key) const override { return m_inner->textValue(key); }
    bool setText(const std::string&, const std::optional<std::string>&) override { return false; }

private:
    std::shared_ptr<UserDefaults> m_inner = makeInMemoryUserDefaults();
};

// Refused before anything stops: the same file stays open, the same engine
// and poll loop run on, no start-up is announced (the window stays where the
// reset was asked for) and no sync is started.
TEST_F(AppModelDiskFullTest, AResetWhoseKeptValuesCannotBeSavedDeletesNothing) {
    seed({appAlpha(), appBeta()}, appBeta().id);
    {
        auto w = Warehouse::open(path, home.secrets);
        w->setSetting("marker", "old file");
        w->close();
    }
    home.storeCredentials();
    auto deps = dependencies();
    deps.defaults = std::make_shared<RefusingTexts>();
    AppModel model(std::move(deps));
    ASSERT_TRUE(model.warehouse());
    const auto warehouse = model.warehouse();
    const auto engine = model.syncEngine();
    ASSERT_TRUE(engine);
    int runs = 0;
    int announced = 0;
    QObject::connect(&model, &AppModel::syncRunFinished, [&](bool) { ++runs; });
    QObject::connect(&model, &AppModel::startingUpChanged, [&] { ++announced; });
    ASSERT_TRUE(processEventsUntil([&] { return runs == 1; }));  // start-up's own sync
    const auto epoch = model.statusStore().epoch();

    std::optional<std::exception_ptr> result;
    model.resetWarehouse(&model, [&](std::exception_ptr error) { result = error; });
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    EXPECT_EQ(brantwellCode(*result), std::optional<int>(AppModelError::kKeptNotSaved));
    EXPECT_FALSE(model.isResettingWarehouse());
    EXPECT_EQ(model.warehouse(), warehouse);
    EXPECT_FALSE(warehouse->isClosed());
    EXPECT_EQ(model.syncEngine(), engine);
    EXPECT_TRUE(model.isPolling());
    EXPECT_EQ(model.statusStore().epoch(), epoch);
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(model.warehouse()->setting("marker"), "old file");
    EXPECT_EQ(model.trackedApps(), (std::vector<QeltAppSummary>{appAlpha(), appBeta()}));
    ASSERT_TRUE(model.selectedApp());
    EXPECT_EQ(model.selectedApp()->id, appBeta().id);
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(engine->running().empty());
}

// A keyring that stays locked (every call answers "locked", as after the
// user dismissed the unlock prompt): one keyring call per start-up, and one
// more per "Try again", each ending on the blocking keyring message.
class LockedKeyring final : public SecretStore {
public:
    SecretResult add(const SecretItemKey&, const SecretBytes&) override { return locked(); }
    SecretResult copy(const SecretItemKey&, SecretBytes*) override { return locked(); }
    SecretResult update(const SecretItemKey&, const SecretBytes&) override { return locked(); }
    SecretResult remove(const SecretItemKey&) override { return locked(); }
    std::atomic<int> calls{0};

private:
    SecretResult locked() {
        ++calls;
        return {SecretStatus::InteractionNotAllowed, kKeyringLockedText};
    }
};

TEST(AppModelLockedKeyring, AStartUpAsksTheLockedKeyringOnce) {
    coreApplication();
    const fs::path dir = makeUniqueTempDir("qelt-locked-model");
    auto keyring = std::make_shared<LockedKeyring>();
    {
        auto deps = AppModelTesting::inertDependencies(dir);
        deps.secrets = keyring;
        deps.bootstrapOnCreate = true;
        deps.startUpInBackground = true;
        AppModel model(std::move(deps));
        ASSERT_TRUE(processEventsUntil([&] { return !model.isStartingUp(); }));
        EXPECT_EQ(keyring->calls.load(), 1);
        EXPECT_EQ(model.keyringError(), std::optional<std::string>(kKeyringLockedText));
        EXPECT_EQ(model.bootstrapError(), std::optional<std::string>(kKeyringLockedText));
        EXPECT_EQ(model.bootstrapErrorKind(), StartupErrorKind::keyring);

        model.retryStartUp();
        ASSERT_TRUE(processEventsUntil([&] { return !model.isStartingUp(); }));
        EXPECT_EQ(keyring->calls.load(), 2);
        EXPECT_EQ(model.keyringError(), std::optional<std::string>(kKeyringLockedText));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace qelt::test
