#include "warehouse/WarehouseKeyStore.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "core/QeltPaths.h"

namespace qelt {

namespace {

// The fixed text with its status, then the store's own word on what to do
// (start or unlock the keyring), when it has one.
std::string withStatus(const char* prefix, int status, const std::string& hint = {}) {
    std::string text = std::string(prefix) + std::to_string(status) + ").";
    if (!hint.empty()) text += " " + hint;
    return text;
}

void scrub(SecretBytes& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace

WarehouseKeyStoreError WarehouseKeyStoreError::generateFailed(int status) {
    return {Kind::GenerateFailed, status, withStatus("Could not generate warehouse encryption key (status ", status)};
}

WarehouseKeyStoreError WarehouseKeyStoreError::saveFailed(int status, const std::string& hint) {
    return {Kind::SaveFailed, status,
            withStatus("Could not save warehouse encryption key to system keyring (status ", status, hint)};
}

WarehouseKeyStoreError WarehouseKeyStoreError::loadFailed(int status, const std::string& hint) {
    return {Kind::LoadFailed, status,
            withStatus("Could not load warehouse encryption key from system keyring (status ", status, hint)};
}

WarehouseKeyStoreError WarehouseKeyStoreError::missing() {
    return {Kind::Missing, static_cast<int>(SecretStatus::ItemNotFound),
            "Cannot open the warehouse: the warehouse key is missing from the system keyring. Restore the \"" +
                std::string(WarehouseKeyStore::kService) +
                "\" item, or move the warehouse file aside so a new, empty warehouse is created."};
}

WarehouseKeyStoreError WarehouseKeyStoreError::locked() {
    return {Kind::Locked, static_cast<int>(SecretStatus::InteractionNotAllowed), kKeyringLockedText};
}

namespace WarehouseKeyStore {

SecretItemKey itemKey() {
    return SecretItemKey{kService, kAccount, std::string(QeltPaths::keychainAccessGroup)};
}

namespace {

// One lookup: the key when the item holds exactly 32 bytes, else loadFailed
// (status 0 for an item of the wrong size).
SecretResult load(SecretStore& store, SecretBytes* key) {
    SecretBytes bytes;
    SecretResult result = store.copy(itemKey(), &bytes);
    if (!result.ok()) {
        scrub(bytes);
        return result;
    }
    if (bytes.size() != kKeyLength) {
        scrub(bytes);
        throw WarehouseKeyStoreError::loadFailed(0);
    }
    *key = std::move(bytes);
    return {};
}

// A failed lookup or add that is not the one status the caller handles.
[[noreturn]] void throwStoreFailure(const SecretResult& result, bool saving) {
    if (result.status == SecretStatus::InteractionNotAllowed) throw WarehouseKeyStoreError::locked();
    const int status = static_cast<int>(result.status);
    if (saving) throw WarehouseKeyStoreError::saveFailed(status, result.message);
    throw WarehouseKeyStoreError::loadFailed(status, result.message);
}

SecretBytes generate() {
    SecretBytes key(kKeyLength);
    const int rc = RAND_bytes(key.data(), static_cast<int>(key.size()));
    if (rc != 1) {
        scrub(key);
        throw WarehouseKeyStoreError::generateFailed(rc == 0 ? -1 : rc);
    }
    return key;
}

}  // namespace

SecretBytes loadOrCreate(SecretStore& store) {
    SecretBytes key;
    SecretResult result = load(store, &key);
    if (result.ok()) return key;
    if (result.status != SecretStatus::ItemNotFound) throwStoreFailure(result, false);

    key = generate();
    // Add only, never delete-then-add: a key that another process stored in
    // the meantime must win, or the two programs would end up with two keys
    // (and one of them with a file it cannot read).
    result = store.add(itemKey(), key);
    if (result.ok()) return key;
    scrub(key);
    if (result.status != SecretStatus::DuplicateItem) throwStoreFailure(result, true);

    result = load(store, &key);
    if (!result.ok()) throwStoreFailure(result, false);
    return key;
}

SecretBytes loadExisting(SecretStore& store) {
    SecretBytes key;
    const SecretResult result = load(store, &key);
    if (result.ok()) return key;
    if (result.status == SecretStatus::ItemNotFound) throw WarehouseKeyStoreError::missing();
    throwStoreFailure(result, false);
}

}  // namespace WarehouseKeyStore

}  // namespace qelt
