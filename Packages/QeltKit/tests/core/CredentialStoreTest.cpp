// The API credentials record and its one item in the secret store.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/CredentialStore.h"
#include "core/QeltCredentials.h"
#include "support/TestKeys.h"

namespace qelt {
namespace {

using test::TestKeys;

SecretBytes bytesOf(const std::string& s) { return SecretBytes(s.begin(), s.end()); }

// A store whose writes can be made to fail, over the in-memory one.
class FlakySecretStore final : public SecretStore {
public:
    SecretStatus failWrites = SecretStatus::Success;
    SecretStatus failRemove = SecretStatus::Success;
    SecretResult failReads = SecretStatus::Success;
    std::shared_ptr<SecretStore> inner = makeInMemorySecretStore();

    SecretResult add(const SecretItemKey& k, const SecretBytes& v) override {
        return failWrites != SecretStatus::Success ? failWrites : inner->add(k, v);
    }
    SecretResult copy(const SecretItemKey& k, SecretBytes* out) override {
        return !failReads.ok() ? failReads : inner->copy(k, out);
    }
    SecretResult update(const SecretItemKey& k, const SecretBytes& v) override {
        return failWrites != SecretStatus::Success ? failWrites : inner->update(k, v);
    }
    SecretResult remove(const SecretItemKey& k) override {
        return failRemove != SecretStatus::Success ? failRemove : inner->remove(k);
    }
};

TEST(QeltCredentialsTest, InitialiserTrimsEveryField) {
    const QeltCredentials c(" \tABC123\n", "\r\nissuer \u00a0", "\n" + TestKeys::p256PrivateKeyPEM() + "\n\n",
                            " 8501 ", std::string_view(" \n"));
    EXPECT_EQ(c.keyID, "ABC123");
    EXPECT_EQ(c.issuerID, "issuer");
    EXPECT_EQ(c.privateKeyPEM.front(), '-');
    EXPECT_EQ(c.privateKeyPEM.back(), '-');
    EXPECT_EQ(c.vendorNumber, "8501");
    ASSERT_TRUE(c.defaultBundleID.has_value());  // empty stays empty, not absent
    EXPECT_EQ(*c.defaultBundleID, "");
    EXPECT_FALSE(QeltCredentials("a", "b", "c", "d").defaultBundleID.has_value());
    // Inner blanks stay.
    EXPECT_EQ(QeltCredentials("a b", "", "", "").keyID, "a b");
}

TEST(QeltCredentialsTest, ValidatePEMAndIsComplete) {
    const std::string pem = TestKeys::p256PrivateKeyPEM();
    EXPECT_TRUE(QeltCredentials::validatePEM(pem));
    EXPECT_FALSE(QeltCredentials::validatePEM("-----BEGIN PRIVATE KEY-----\nMIGH"));
    EXPECT_FALSE(QeltCredentials::validatePEM(TestKeys::sec1P256PrivateKeyPEM()));
    EXPECT_FALSE(QeltCredentials::validatePEM(TestKeys::encryptedP256PrivateKeyPEM()));

    EXPECT_TRUE(TestKeys::credentials().isComplete());
    EXPECT_FALSE(QeltCredentials("K", "I", pem, "").isComplete());
    EXPECT_FALSE(QeltCredentials("", "I", pem, "1").isComplete());
    EXPECT_FALSE(QeltCredentials("K", "I", "MIGHAgEAMBMGByqGSM49", "1").isComplete());
}

class CredentialStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<SecretStore> secrets = makeInMemorySecretStore();
    CredentialStore store{secrets};

    nlohmann::json storedObject() {
        SecretBytes bytes;
        EXPECT_EQ(secrets->copy(store.itemKey(), &bytes), SecretStatus::Success);
        return nlohmann::json::parse(bytes.begin(), bytes.end());
    }
    void storeRaw(const std::string& text) {
        secrets->remove(store.itemKey());
        ASSERT_EQ(secrets->add(store.itemKey(), bytesOf(text)), SecretStatus::Success);
    }
};

TEST_F(CredentialStoreTest, ItemLivesUnderTheSharedServiceAccountAndGroup) {
    const SecretItemKey key = store.itemKey();
    EXPECT_EQ(key.service, "com.brantwell.credentials");
    EXPECT_EQ(key.account, "default");
    EXPECT_EQ(key.accessGroup, std::string(QELT_TEAM_ID) + ".com.brantwell.shared");
}

TEST_F(CredentialStoreTest, SaveAndLoadRoundTrip) {
    const QeltCredentials without = TestKeys::credentials();
    store.save(without);
    EXPECT_EQ(store.load(), without);
    EXPECT_TRUE(store.hasCredentials());
    const nlohmann::json object = storedObject();
    EXPECT_EQ(object.size(), 4u);
    EXPECT_FALSE(object.contains("defaultBundleID"));
    EXPECT_EQ(object["privateKeyPEM"], without.privateKeyPEM);

    // A second save replaces the item.
    const QeltCredentials with("K2", "I2", without.privateKeyPEM, "999", std::string_view("com.example.app"));
    store.save(with);
    EXPECT_EQ(store.load(), with);
    EXPECT_EQ(storedObject()["defaultBundleID"], "com.example.app");

    store.remove();
    EXPECT_FALSE(store.hasCredentials());
}

TEST_F(CredentialStoreTest, EmptyStore) {
    EXPECT_NO_THROW(store.remove());
    EXPECT_FALSE(store.hasCredentials());
    try {
        (void)store.load();
        FAIL() << "no error";
    } catch (const CredentialStoreError& e) {
        EXPECT_EQ(e.kind(), CredentialStoreError::Kind::NotFound);
        EXPECT_STREQ(e.what(), "No App Store Connect credentials found in the system keyring.");
    }
}

// A keyring that can't be read is not an empty one: the credentials are
// unknown (the item may be there), said in the store's own words.
TEST(CredentialStoreReadTest, AnUnreadableKeyringIsNotAMissingItem) {
    struct Case {
        SecretResult read;
        std::string text;
    };
    const Case cases[] = {
        {{SecretStatus::InteractionNotAllowed, "anything"}, "The system keyring is locked. Unlock it and try again."},
        {{SecretStatus::NotAvailable, "No D-Bus session bus is reachable."}, "No D-Bus session bus is reachable."},
        {{SecretStatus::Failed, ""}, "The system keyring could not be read (status -50)."},
    };
    for (const Case& c : cases) {
        auto flaky = std::make_shared<FlakySecretStore>();
        CredentialStore(flaky->inner).save(TestKeys::credentials());
        flaky->failReads = c.read;
        CredentialStore store(flaky);
        EXPECT_FALSE(store.hasCredentials());
        try {
            (void)store.load();
            FAIL() << c.text;
        } catch (const CredentialStoreError& e) {
            EXPECT_EQ(e.kind(), CredentialStoreError::Kind::Unreadable);
            EXPECT_EQ(e.status(), static_cast<std::int32_t>(c.read.status));
            EXPECT_EQ(e.description(), c.text);
        }
    }
}

TEST_F(CredentialStoreTest, MalformedStoredObjects) {
    const char* encodingFailures[] = {
        R"({"keyID":"K","issuerID":"I","privateKeyPEM":"P"})",                                // no vendorNumber
        R"({"keyID":"K","issuerID":"I","privateKeyPEM":"P","vendorNumber":8501})",            // not text
        R"({"keyID":"K","issuerID":"I","privateKeyPEM":"P","vendorNumber":"1","x":null})",    // a non-text member
        R"(["K","I"])",                                                                        // not an object
    };
    for (const char* text : encodingFailures) {
        SCOPED_TRACE(text);
        storeRaw(text);
        try {
            (void)store.load();
            ADD_FAILURE() << "no error";
        } catch (const CredentialStoreError& e) {
            EXPECT_EQ(e.kind(), CredentialStoreError::Kind::EncodingFailed);
            EXPECT_STREQ(e.what(), "Failed to encode credentials.");
        }
        EXPECT_FALSE(store.hasCredentials());
    }
    storeRaw("not json");
    EXPECT_THROW((void)store.load(), nlohmann::json::parse_error);
    EXPECT_FALSE(store.hasCredentials());

    // Stored fields are trimmed again on the way out.
    storeRaw(R"({"keyID":" K ","issuerID":"I\n","privateKeyPEM":"P","vendorNumber":"1","defaultBundleID":" b "})");
    const QeltCredentials loaded = store.load();
    EXPECT_EQ(loaded.keyID, "K");
    EXPECT_EQ(loaded.issuerID, "I");
    EXPECT_EQ(loaded.defaultBundleID, std::optional<std::string>("b"));
}

TEST(CredentialStoreFailureTest, FailedSaveKeepsThePreviousCredentials) {
    auto flaky = std::make_shared<FlakySecretStore>();
    CredentialStore store(flaky);
    store.save(TestKeys::credentials());

    flaky->failWrites = SecretStatus::InteractionNotAllowed;
    try {
        store.save(QeltCredentials("NEW", "I", "P", "1"));
        FAIL() << "no error";
    } catch (const CredentialStoreError& e) {
        EXPECT_EQ(e.kind(), CredentialStoreError::Kind::SaveFailed);
        EXPECT_EQ(e.status(), -25308);
        EXPECT_STREQ(e.what(), "System keyring save failed (status -25308).");
    }
    EXPECT_EQ(store.load(), TestKeys::credentials());

    flaky->failRemove = SecretStatus::NotAvailable;
    try {
        store.remove();
        FAIL() << "no error";
    } catch (const CredentialStoreError& e) {
        EXPECT_EQ(e.kind(), CredentialStoreError::Kind::DeleteFailed);
        EXPECT_STREQ(e.what(), "System keyring delete failed (status -25291).");
    }
}

}  // namespace
}  // namespace qelt
