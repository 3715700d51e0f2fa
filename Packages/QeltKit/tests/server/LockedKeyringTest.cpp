// A keyring whose items are there but locked (a login that did not unlock
// it): both the key store and qelt-mcp say "locked", never that the key is
// missing (that advice would have the user set their data aside), and the
// same calls work once the keyring is unlocked. Runs itself twice under
// scripts/with-locked-keyring.sh: a seed run with the keyring unlocked, then
// the test run against the restarted, locked daemon.
#include <gtest/gtest.h>

#include "McpTestSupport.h"
#include "core/CredentialStore.h"
#include "platform/SecretStore.h"
#include "support/KeyringControl.h"
#include "warehouse/Warehouse.h"
#include "warehouse/WarehouseKeyStore.h"

namespace qelt::test {
namespace {

const std::string kLockedText = "The system keyring is locked. Unlock it and try again.";

std::filesystem::path home() { return std::getenv("QELT_KEYRING_HOME"); }
std::filesystem::path warehouseFile() { return home() / "data" / "Brantwell" / "warehouse.sqlite"; }
std::map<std::string, std::string> childEnvironment() {
    return {{"HOME", home().string()},
            {"XDG_DATA_HOME", (home() / "data").string()},
            {"XDG_CONFIG_HOME", (home() / "config").string()}};
}

TEST(LockedKeyring, IsReportedAsLockedByTheStoreTheKeyAndQeltMcp) {
    const std::string phase = lockedKeyringPhase();
    if (phase.empty()) {
        EXPECT_TRUE(runUnderLockedKeyring("LockedKeyring.IsReportedAsLockedByTheStoreTheKeyAndQeltMcp"));
        return;
    }
    auto secrets = makeSystemSecretStore();
    const QeltCredentials credentials("KEY", "ISSUER", "PEM", "85000000");
    if (phase == "seed") {
        (void)secrets->remove(WarehouseKeyStore::itemKey());
        Warehouse::open(warehouseFile(), secrets)->setSetting("k", "v");
        CredentialStore(secrets).save(credentials);
        return;
    }
    ASSERT_EQ(phase, "locked");

    // The store: locked, with the one sentence, for the key and the credentials.
    SecretBytes bytes;
    const SecretResult read = secrets->copy(WarehouseKeyStore::itemKey(), &bytes);
    EXPECT_EQ(read, SecretStatus::InteractionNotAllowed) << read;
    EXPECT_EQ(read.message, kLockedText);
    try {
        (void)CredentialStore(secrets).load();
        FAIL() << "read credentials from a locked keyring";
    } catch (const CredentialStoreError& e) {
        EXPECT_EQ(e.kind(), CredentialStoreError::Kind::Unreadable);
        EXPECT_EQ(e.description(), kLockedText);
    }
    // Nothing is added beside a locked item.
    EXPECT_EQ(secrets->add(WarehouseKeyStore::itemKey(), SecretBytes(32, 1)), SecretStatus::InteractionNotAllowed);

    // Opening the warehouse: the locked error, not the missing key.
    try {
        (void)Warehouse::open(warehouseFile(), secrets);
        FAIL() << "opened with a locked keyring";
    } catch (const WarehouseKeyStoreError& e) {
        EXPECT_EQ(e.kind(), WarehouseKeyStoreError::Kind::Locked);
        EXPECT_EQ(e.description(), kLockedText);
    }

    // qelt-mcp says the same and exits.
    {
        McpChild child({}, childEnvironment());
        const auto line = child.readErrorLine();
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, "qelt-mcp: cannot open the warehouse: " + kLockedText);
        EXPECT_EQ(child.waitExit(), 1);
    }

    // Unlocked, everything reads again: the key was never replaced.
    std::string why;
    ASSERT_TRUE(unlockLoginKeyring(&why)) << why;
    EXPECT_EQ(CredentialStore(secrets).load(), credentials);
    EXPECT_EQ(Warehouse::open(warehouseFile(), secrets)->setting("k"), "v");
}

}  // namespace
}  // namespace qelt::test
