// A quit while the keyring's unlock prompt is up: start-up reads the
// keyring on a worker, the keyring shows its prompt, nobody answers. The
// model goes (as at a quit) without waiting for an answer, and nothing is
// made in the keyring for a read that ended that way. Runs itself twice
// under scripts/with-locked-keyring.sh: a seed run with the keyring
// unlocked, then the test run against the locked keyring, with a prompter on
// the bus that shows the prompt and never answers unless declined.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "SyncHarness.h"
#include "model/AppModel.h"
#include "model/AppModelTesting.h"
#include "support/KeyringControl.h"
#include "support/TempWarehouse.h"
#include "support/UnansweredPrompter.h"
#include "warehouse/WarehouseKeyStore.h"

namespace qelt::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(AppModelKeyringPrompt, AQuitDuringTheUnlockPromptDoesNotWaitForAnAnswer) {
    const std::string phase = lockedKeyringPhase();
    if (phase.empty()) {
        EXPECT_TRUE(runUnderLockedKeyring("AppModelKeyringPrompt.AQuitDuringTheUnlockPromptDoesNotWaitForAnAnswer"));
        return;
    }
    if (phase == "seed") {
        // A first start: neither the key nor a warehouse exists yet.
        (void)makeSystemSecretStore()->remove(WarehouseKeyStore::itemKey());
        return;
    }
    ASSERT_EQ(phase, "locked");
    coreApplication();
    UnansweredPrompter prompter;
    std::string why;
    ASSERT_TRUE(prompter.ready(&why)) << why;
    const fs::path dir = makeUniqueTempDir("qelt-prompt-model");

    auto deps = AppModelTesting::inertDependencies(dir);
    deps.secrets = makeSystemSecretStore();
    deps.bootstrapOnCreate = true;
    deps.startUpInBackground = true;
    auto model = std::make_unique<AppModel>(std::move(deps));
    const bool prompted = prompter.waitForPrompt(60s);

    // The quit. Its wait on the prompt ends at once; past the limit (far
    // above any machine's turn) the prompt is declined so the test ends.
    std::mutex mutex;
    std::condition_variable gone;
    bool destroyed = false;
    bool declined = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!gone.wait_for(lock, 10s, [&] { return destroyed; })) {
            declined = true;
            prompter.decline();
        }
    });
    model.reset();
    {
        std::lock_guard lock(mutex);
        destroyed = true;
    }
    gone.notify_all();
    watchdog.join();
    ASSERT_TRUE(prompted) << "the keyring showed no unlock prompt";
    EXPECT_FALSE(declined) << "the model waited for an answer to the keyring's prompt";

    // The cancelled read made no key: unlocked, the keyring has none.
    ASSERT_TRUE(unlockLoginKeyring(&why)) << why;
    SecretBytes key;
    EXPECT_EQ(makeSystemSecretStore()->copy(WarehouseKeyStore::itemKey(), &key), SecretStatus::ItemNotFound);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace qelt::test
