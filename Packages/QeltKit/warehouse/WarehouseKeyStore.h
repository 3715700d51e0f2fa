#pragma once
// The warehouse key: 32 random bytes in one secret-store item that both
// programs share. Made once per user and access group, never changed here.
//
// Thread contract: stateless; each secret-store call is atomic by itself.

#include <cstddef>
#include <string>

#include "base/Errors.h"
#include "platform/SecretStore.h"

namespace qelt {

class WarehouseKeyStoreError : public QeltError {
public:
    enum class Kind { GenerateFailed, SaveFailed, LoadFailed, Missing, Locked };

    [[nodiscard]] static WarehouseKeyStoreError generateFailed(int status);
    [[nodiscard]] static WarehouseKeyStoreError saveFailed(int status, const std::string& hint = {});
    // status 0: the item exists but is not exactly 32 bytes.
    [[nodiscard]] static WarehouseKeyStoreError loadFailed(int status, const std::string& hint = {});
    // The item is gone while a warehouse file that needs it exists.
    [[nodiscard]] static WarehouseKeyStoreError missing();
    // The keyring stayed locked after the store asked to unlock it: the item
    // may well be there, so nothing is said about moving the file aside.
    [[nodiscard]] static WarehouseKeyStoreError locked();

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] int status() const noexcept { return m_status; }

private:
    WarehouseKeyStoreError(Kind kind, int status, const std::string& description)
        : QeltError(description), m_kind(kind), m_status(status) {}
    Kind m_kind;
    int m_status;
};

namespace WarehouseKeyStore {

inline constexpr const char* kService = "com.brantwell.warehouse-key";
inline constexpr const char* kAccount = "sqlcipher";
inline constexpr std::size_t kKeyLength = 32;

// service, account and the shared access group.
[[nodiscard]] SecretItemKey itemKey();

// Returns the 32 key bytes, creating and storing a new random key when the
// item is missing. The item is only ever added (never deleted first): when
// another process adds it between our lookup and our add, its key is read
// back and used, so both programs end up with one key. Any other failure of
// the lookup throws loadFailed and leaves the item as it is.
// The caller should scrub the returned bytes once the key is applied.
[[nodiscard]] SecretBytes loadOrCreate(SecretStore& store);

// The stored key of an existing warehouse: never creates one (a new key
// cannot read the file). A missing item throws missing(); other failures
// throw as loadOrCreate does.
[[nodiscard]] SecretBytes loadExisting(SecretStore& store);

}  // namespace WarehouseKeyStore

}  // namespace qelt
