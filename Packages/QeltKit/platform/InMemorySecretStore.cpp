// A process-local secret store for tests: same statuses and add-only
// semantics as the system store, nothing leaves the process.

#include <map>
#include <mutex>
#include <tuple>

#include "platform/SecretStore.h"

namespace qelt {

namespace {

// Keeps the secrets in one map, and each operation holds the mutex for its whole lookup and
// change, so calls from several threads do not interleave.
class InMemorySecretStore final : public SecretStore {
public:
    SecretResult add(const SecretItemKey& key, const SecretBytes& value) override {
        std::lock_guard lock(m_mutex);
        // emplace leaves an existing entry untouched, so a second add under the same key keeps the
        // first value.
        if (!m_items.emplace(keyOf(key), value).second) return SecretStatus::DuplicateItem;
        return SecretStatus::Success;
    }

    SecretResult copy(const SecretItemKey& key, SecretBytes* out) override {
        std::lock_guard lock(m_mutex);
        auto it = m_items.find(keyOf(key));
        if (it == m_items.end()) return SecretStatus::ItemNotFound;
        // A null out turns the call into a check that the item exists.
        if (out != nullptr) *out = it->second;
        return SecretStatus::Success;
    }

    SecretResult update(const SecretItemKey& key, const SecretBytes& value) override {
        std::lock_guard lock(m_mutex);
        auto it = m_items.find(keyOf(key));
        if (it == m_items.end()) return SecretStatus::ItemNotFound;
        // Only an existing item is overwritten; update never creates one.
        it->second = value;
        return SecretStatus::Success;
    }

    SecretResult remove(const SecretItemKey& key) override {
        std::lock_guard lock(m_mutex);
        return m_items.erase(keyOf(key)) == 0 ? SecretStatus::ItemNotFound : SecretStatus::Success;
    }

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    // All three parts must match: the same service and account under another access group is a
    // separate item.
    static Key keyOf(const SecretItemKey& k) { return {k.service, k.account, k.accessGroup}; }

    mutable std::mutex m_mutex;
    std::map<Key, SecretBytes> m_items;
};

}  // namespace

// Each call gives a new, empty store that shares nothing with earlier ones.
std::shared_ptr<SecretStore> makeInMemorySecretStore() { return std::make_shared<InMemorySecretStore>(); }

}  // namespace qelt
