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
// apps, selection and switch, and "Try again" after freeing space writes
// them into the new file.
TEST_F(AppModelDiskFullTest, AResetOnAFullDiskKeepsTheTrackedAppsUntilANewFileHoldsThem) {
    seed({appAlpha(), appBeta()}, appBeta().id);
    AppModel model(dependencies());
    ASSERT_TRUE(model.warehouse());
    ASSERT_EQ(model.trackedApps().size(), 2u);
    std::vector<int> held;
    for (const char* suffix : {"", "-wal"}) {
        const int fd = ::open((path.string() + suffix).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) held.push_back(fd);
    }
    ASSERT_FALSE(held.empty());
    ASSERT_TRUE(disk->fill(0));

    std::optional<std::exception_ptr> result;
    model.resetWarehouse(&model, [&](std::exception_ptr error) { result = error; });
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    EXPECT_EQ(describeError(*result), kWarehouseFullMessage);
    EXPECT_FALSE(model.isResettingWarehouse());
    expectDiskFull(model);
    retry(model);  // still no room: still kept
    expectDiskFull(model);

    for (int fd : held) ::close(fd);
    disk->freeSpace();
    retry(model);
    EXPECT_FALSE(model.bootstrapError());
    ASSERT_TRUE(model.warehouse());
    EXPECT_EQ(model.trackedApps(), (std::vector<QeltAppSummary>{appAlpha(), appBeta()}));
    ASSERT_TRUE(model.selectedApp());
    EXPECT_EQ(model.selectedApp()->id, appBeta().id);
    EXPECT_EQ(model.warehouse()->trackedApps().size(), 2u);
    EXPECT_EQ(model.warehouse()->setting(AppModel::kSelectedAppKey), appBeta().id);
    EXPECT_EQ(model.warehouse()->setting(AppModel::kMcpEnabledKey), "false");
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
