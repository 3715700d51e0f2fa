/*
 * Holds the in-memory and the system secret store to one contract by running the same
 * parameterized tests on both, then checks what only the system store has: how it finds the
 * session bus, how it fails without one, and how it treats duplicate items. Items are stored under
 * one-off keys, so runs do not meet each other's data, and the tests remove what they add. Tests
 * that need a real keyring first probe the bus and skip when nothing answers.
 */
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include "platform/SecretStore.h"
#include "support/ScopedEnv.h"

using namespace qelt;

namespace {

using test::ScopedEnv;

// A key no other test (or earlier run) uses.
SecretItemKey uniqueKey(const std::string& what) {
    std::random_device rd;
    // Only the service part is unique; the account and the group are the same for every key made
    // with the same word.
    return {"com.brantwell.test." + what + "." + std::to_string(getpid()) + "." + std::to_string(rd()),
            "account-" + what, "TEAM.com.brantwell.shared"};
}

// Whether a session bus answers at the address the system store would use.
bool sessionBusReachable() {
    // Opens a private connection instead of calling g_bus_get_sync(), whose connection is shared
    // by the whole process and would make the missing-bus test skip.
    GError* error = nullptr;
    // The message bus flag makes GIO register with the bus while connecting, so a socket that
    // merely accepts connections does not count.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        sessionBusAddress().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (c == nullptr) {
        g_clear_error(&error);
        return false;
    }
    // Closed explicitly, then the one reference held here is dropped.
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return true;
}

enum class Backend { InMemory, System };
// GoogleTest finds this by argument lookup and prints the name instead of the raw value.
void PrintTo(Backend b, std::ostream* os) { *os << (b == Backend::System ? "System" : "InMemory"); }

// Picks the store by parameter. A skip in SetUp leaves m_store null, yet TearDown still runs; that
// works because only test bodies fill m_cleanup and a skipped body never starts.
class SecretStoreContract : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::System) {
            if (!sessionBusReachable()) {
                GTEST_SKIP() << "No D-Bus session bus at " << sessionBusAddress()
                             << "; run under scripts/with-keyring.sh to test the system keyring.";
            }
            m_store = makeSystemSecretStore();
        } else {
            m_store = makeInMemorySecretStore();
        }
    }
    void TearDown() override {
        // The result is ignored, since a test may have removed the item already or never added it.
        for (const auto& key : m_cleanup) (void)m_store->remove(key);
    }
    // Registers the key before the test uses it, so the item is removed even if an assertion ends
    // the test early. Returns a copy, which stays valid when m_cleanup grows.
    SecretItemKey key(const std::string& what) {
        m_cleanup.push_back(uniqueKey(what));
        return m_cleanup.back();
    }

    std::shared_ptr<SecretStore> m_store;
    std::vector<SecretItemKey> m_cleanup;
};

}  // namespace

TEST_P(SecretStoreContract, BinaryValueWithZeroBytesRoundTrips) {
    const auto k = key("binary");
    SecretBytes value;
    // Spreads the bytes over the range by wrapping at 256: i = 7 gives 259, stored as 3.
    for (int i = 0; i < 32; ++i) value.push_back(static_cast<std::uint8_t>((i * 37) & 0xFF));
    // Zeros at the start, inside and at the end would cut the value short wherever it was handled
    // as a C string.
    value[0] = 0x00;
    value[5] = 0x00;
    value[31] = 0x00;
    value[10] = 0xFF;
    const SecretResult added = m_store->add(k, value);
    ASSERT_EQ(added, SecretStatus::Success) << added;
    EXPECT_EQ(added.message, "");

    SecretBytes read;
    ASSERT_EQ(m_store->copy(k, &read), SecretStatus::Success);
    EXPECT_EQ(read, value);

    // A second store (as a second program would hold) reads the same bytes.
    auto other = GetParam() == Backend::System ? makeSystemSecretStore() : m_store;
    SecretBytes again;
    // Only the system backend gets a new store object here; the in-memory case reads through
    // m_store again.
    ASSERT_EQ(other->copy(k, &again), SecretStatus::Success);
    EXPECT_EQ(again, value);
}

TEST_P(SecretStoreContract, AddIsAddOnlyAndKeysAreDistinct) {
    const auto k = key("addonly");
    const SecretBytes first{1, 2, 3}, second{9, 9};
    ASSERT_EQ(m_store->add(k, first), SecretStatus::Success);
    EXPECT_EQ(m_store->add(k, second), SecretStatus::DuplicateItem);
    SecretBytes read;
    ASSERT_EQ(m_store->copy(k, &read), SecretStatus::Success);
    EXPECT_EQ(read, first);  // never overwritten

    // Each of the three attributes tells items apart.
    SecretItemKey otherAccount = k, otherGroup = k;
    otherAccount.account += "-2";
    otherGroup.accessGroup = "OTHER.com.brantwell.shared";
    // Registered before anything is stored under them; otherAccount is never added, which TearDown
    // tolerates.
    m_cleanup.push_back(otherAccount);
    m_cleanup.push_back(otherGroup);
    EXPECT_EQ(m_store->copy(otherAccount, &read), SecretStatus::ItemNotFound);
    EXPECT_EQ(m_store->add(otherGroup, second), SecretStatus::Success);
    ASSERT_EQ(m_store->copy(otherGroup, &read), SecretStatus::Success);
    EXPECT_EQ(read, second);
    // Adding the same service and account under another group must leave the first item as it was.
    ASSERT_EQ(m_store->copy(k, &read), SecretStatus::Success);
    EXPECT_EQ(read, first);
}

TEST_P(SecretStoreContract, UpdateAndRemove) {
    const auto k = key("update");
    SecretBytes read;
    EXPECT_EQ(m_store->copy(k, &read), SecretStatus::ItemNotFound);
    // Update must not create a missing item.
    EXPECT_EQ(m_store->update(k, {1}), SecretStatus::ItemNotFound);
    EXPECT_EQ(m_store->remove(k), SecretStatus::ItemNotFound);

    ASSERT_EQ(m_store->add(k, {1, 0, 1}), SecretStatus::Success);
    // Longer than the old value and with zeros at both ends, so the new bytes must replace the old
    // ones whole.
    ASSERT_EQ(m_store->update(k, {0, 0, 7, 0}), SecretStatus::Success);
    ASSERT_EQ(m_store->copy(k, &read), SecretStatus::Success);
    EXPECT_EQ(read, (SecretBytes{0, 0, 7, 0}));
    EXPECT_EQ(m_store->remove(k), SecretStatus::Success);
    EXPECT_EQ(m_store->copy(k, &read), SecretStatus::ItemNotFound);
    EXPECT_EQ(m_store->add(k, {5}), SecretStatus::Success);  // addable again after removal
}

TEST_P(SecretStoreContract, ConcurrentAddsLeaveOneValue) {
    const auto k = key("race");
    constexpr int kThreads = 4;
    // Sized up front so that each thread writes only its own element, which needs no lock.
    std::vector<SecretStatus> results(kThreads);  // each thread's own status
    {
        // The jthreads join when this block ends, so the results are complete before they are
        // counted.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // With the system keyring each thread has its own store object, as separate
                // programs would; the in-memory threads share one.
                auto store = GetParam() == Backend::System ? makeSystemSecretStore() : m_store;
                // The fill byte is the thread's index, so the stored value tells who won.
                results[i] = store->add(k, SecretBytes(32, static_cast<std::uint8_t>(i))).status;
            });
        }
    }
    EXPECT_EQ(std::count(results.begin(), results.end(), SecretStatus::Success), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), SecretStatus::DuplicateItem), kThreads - 1);
    SecretBytes read;
    ASSERT_EQ(m_store->copy(k, &read), SecretStatus::Success);
    // Turns the winner's position into the expected bytes: if thread 2 succeeded, the item must
    // hold 32 bytes of value 2.
    const auto winner = std::find(results.begin(), results.end(), SecretStatus::Success) - results.begin();
    EXPECT_EQ(read, SecretBytes(32, static_cast<std::uint8_t>(winner)));
}

INSTANTIATE_TEST_SUITE_P(Backends, SecretStoreContract, ::testing::Values(Backend::InMemory, Backend::System),
                         [](const ::testing::TestParamInfo<Backend>& param) {
                             // Becomes the end of the test name, as in UpdateAndRemove/System, so
                             // one backend can be picked with a filter.
                             return param.param == Backend::System ? "System" : "InMemory";
                         });

TEST(SecretStoreBus, AddressFallsBackToTheUserRuntimeFolder) {
    {
        // An explicit address is returned as given, with no check that anything listens there.
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/explicit");
        EXPECT_EQ(sessionBusAddress(), "unix:path=/tmp/explicit");
    }
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", "/tmp/qelt-runtime");
        EXPECT_EQ(sessionBusAddress(), "unix:path=/tmp/qelt-runtime/bus");
    }
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    // With neither variable set the path is built from the user id: 1000 gives
    // unix:path=/run/user/1000/bus.
    EXPECT_EQ(sessionBusAddress(), "unix:path=/run/user/" + std::to_string(getuid()) + "/bus");
}

TEST(SecretStoreBus, MissingBusIsAClearFailureNotAFallback) {
    // Runs in its own process (one test per ctest invocation), so pointing
    // this process at a dead bus affects nothing else.
    const std::string dead = "/tmp/qelt-no-bus-" + std::to_string(getpid());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dead);
    // GIO keeps one session connection per process. If it already exists, the changed address has
    // no effect and the test could not show anything.
    if (g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) != nullptr) {
        GTEST_SKIP() << "this process already holds a session bus connection";
    }
    auto store = makeSystemSecretStore();
    SecretBytes read;
    const SecretResult result = store->copy(uniqueKey("nobus"), &read);
    EXPECT_EQ(result, SecretStatus::NotAvailable);
    const std::string& message = result.message;
    EXPECT_NE(message.find("No D-Bus session bus"), std::string::npos) << message;
    EXPECT_NE(message.find(dead), std::string::npos) << message;
    EXPECT_NE(message.find("DBUS_SESSION_BUS_ADDRESS"), std::string::npos) << message;
    // Adding fails the same way, so a secret is not quietly kept somewhere else.
    EXPECT_EQ(store->add(uniqueKey("nobus"), {1}), SecretStatus::NotAvailable);
}

// Another program may have created an item with the same key at the same
// moment (the Secret Service cannot refuse a duplicate): every reader must
// then agree on one value, and add() must not report success twice.
TEST(SecretStoreSystem, DuplicateItemsResolveToTheOldest) {
    // This test has no fixture, so it probes the bus and removes its items itself.
    if (!sessionBusReachable()) {
        GTEST_SKIP() << "No D-Bus session bus at " << sessionBusAddress()
                     << "; run under scripts/with-keyring.sh to test the system keyring.";
    }
    auto store = makeSystemSecretStore();
    const auto k = uniqueKey("dup");
    ASSERT_EQ(store->add(k, {1, 0, 1}), SecretStatus::Success);

    // A second item with the same attributes, as a racing program would leave.
    SecretSchema schema{};
    // The attribute names below have to be the ones the store uses, or the second item would not
    // match k and the checks would run without a duplicate.
    schema.name = "com.brantwell.GenericPassword";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[2] = {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // An entry without a name ends the attribute list.
    schema.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "");
    // Made without free functions, the table only borrows its strings, so k must outlive it.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(k.service.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(k.account.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("access_group"), const_cast<char*>(k.accessGroup.c_str()));
    // Differs from the first value in bytes and length, so a read shows which item it came from.
    SecretValue* value = secret_value_new("\x07\x07", 2, "application/octet-stream");
    // SECRET_ITEM_CREATE_REPLACE would overwrite the item with the same attributes; without it a
    // true second item appears.
    SecretItem* second = secret_item_create_sync(collection, &schema, attrs, "dup", value, SECRET_ITEM_CREATE_NONE,
                                                 nullptr, &error);
    ASSERT_NE(second, nullptr) << (error ? error->message : "");
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    g_object_unref(second);
    g_object_unref(collection);
    g_object_unref(service);

    SecretBytes read;
    // Read several times because one lucky pick would not show that the choice is stable.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(store->copy(k, &read), SecretStatus::Success);
        EXPECT_EQ(read, (SecretBytes{1, 0, 1}));
    }
    EXPECT_EQ(store->add(k, {9}), SecretStatus::DuplicateItem);
    // The update has to reach the item that copy() picks, or readers would go on seeing the old
    // value.
    ASSERT_EQ(store->update(k, {4, 4}), SecretStatus::Success);
    ASSERT_EQ(store->copy(k, &read), SecretStatus::Success);
    EXPECT_EQ(read, (SecretBytes{4, 4}));
    // Removal takes every copy.
    EXPECT_EQ(store->remove(k), SecretStatus::Success);
    // Had only the older item been removed, this would find the two bytes of the second one.
    EXPECT_EQ(store->copy(k, &read), SecretStatus::ItemNotFound);
}
