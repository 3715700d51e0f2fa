// A quit while the keyring's unlock prompt is up and nobody answers it: the
// call waiting for the answer ends as soon as the store's prompts are
// cancelled, as cancelled, never as a missing key (a new key would orphan
// the warehouse file), and the keyring itself is left working. Runs itself
// twice under scripts/with-locked-keyring.sh: a seed run that stores the key
// in the unlocked keyring, then the test run against the locked one, with a
// prompter on the bus that shows the prompt and never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <thread>

#include "platform/SecretStore.h"
#include "support/KeyringControl.h"
#include "support/UnansweredPrompter.h"
#include "warehouse/WarehouseKeyStore.h"

namespace qelt::test {
namespace {

using namespace std::chrono_literals;

const SecretBytes kSeededKey(WarehouseKeyStore::kKeyLength, 0x5a);

TEST(SecretStorePrompt, ACancelEndsTheWaitForAnUnansweredUnlockPrompt) {
    const std::string phase = lockedKeyringPhase();
    if (phase.empty()) {
        EXPECT_TRUE(runUnderLockedKeyring("SecretStorePrompt.ACancelEndsTheWaitForAnUnansweredUnlockPrompt"));
        return;
    }
    if (phase == "seed") {
        auto secrets = makeSystemSecretStore();
        (void)secrets->remove(WarehouseKeyStore::itemKey());
        ASSERT_EQ(secrets->add(WarehouseKeyStore::itemKey(), kSeededKey), SecretStatus::Success);
        return;
    }
    ASSERT_EQ(phase, "locked");

    UnansweredPrompter prompter;
    std::string why;
    ASSERT_TRUE(prompter.ready(&why)) << why;
    auto secrets = makeSystemSecretStore();

    // The key is read on a worker, as the app's start-up reads it.
    std::exception_ptr outcome;
    std::promise<void> ended;
    std::thread reader([&] {
        try {
            (void)WarehouseKeyStore::loadOrCreate(*secrets);
        } catch (...) {
            outcome = std::current_exception();
        }
        ended.set_value();
    });
    const bool prompted = prompter.waitForPrompt(60s);
    secrets->cancelPrompts();
    // The cancel ends the wait at once; the limit only keeps a failing run
    // from hanging, and then the prompt is declined so the reader ends.
    const bool endedByCancel = ended.get_future().wait_for(10s) == std::future_status::ready;
    if (!endedByCancel) prompter.decline();
    reader.join();
    ASSERT_TRUE(prompted) << "the keyring showed no unlock prompt";
    EXPECT_TRUE(endedByCancel) << "the wait for the prompt's answer outlived the cancel";

    try {
        std::rethrow_exception(outcome);
    } catch (const WarehouseKeyStoreError& e) {
        EXPECT_EQ(e.kind(), WarehouseKeyStoreError::Kind::LoadFailed);
        EXPECT_EQ(e.status(), static_cast<int>(SecretStatus::Cancelled));
        EXPECT_NE(e.description().find(kKeyringWaitCancelledText), std::string::npos) << e.description();
    } catch (...) {
        ADD_FAILURE() << "the key load ended otherwise than cancelled";
    }

    // From now on the store answers at once instead of prompting again;
    // nothing is added while the keyring is locked.
    SecretBytes bytes;
    EXPECT_EQ(secrets->copy(WarehouseKeyStore::itemKey(), &bytes), SecretStatus::Cancelled);
    EXPECT_EQ(secrets->add(WarehouseKeyStore::itemKey(), SecretBytes(32, 1)), SecretStatus::Cancelled);
    EXPECT_EQ(prompter.prompts(), 1);

    // The keyring is still there, and unlocked it holds the one key stored
    // before: none was made or replaced.
    ASSERT_TRUE(unlockLoginKeyring(&why)) << why;
    auto later = makeSystemSecretStore();
    ASSERT_EQ(later->copy(WarehouseKeyStore::itemKey(), &bytes), SecretStatus::Success);
    EXPECT_EQ(bytes, kSeededKey);
    EXPECT_EQ(WarehouseKeyStore::loadOrCreate(*later), kSeededKey);
}

}  // namespace
}  // namespace qelt::test
