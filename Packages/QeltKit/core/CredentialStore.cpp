/*
 * Stores one set of App Store Connect credentials as a JSON object of strings in a single keyring
 * item, reached through the SecretStore passed in. Saving updates that item or adds it when
 * absent; loading reads it back and checks its shape before building the credentials. Keyring
 * statuses other than success become CredentialStoreError values that carry the status and a
 * readable text, except that removing an absent item counts as done.
 */
#include "core/CredentialStore.h"

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/QeltPaths.h"

namespace qelt {

CredentialStoreError CredentialStoreError::saveFailed(std::int32_t status) {
    return {Kind::SaveFailed, status, "System keyring save failed (status " + std::to_string(status) + ")."};
}
CredentialStoreError CredentialStoreError::deleteFailed(std::int32_t status) {
    return {Kind::DeleteFailed, status, "System keyring delete failed (status " + std::to_string(status) + ")."};
}
CredentialStoreError CredentialStoreError::notFound() {
    return {Kind::NotFound, 0, "No App Store Connect credentials found in the system keyring."};
}
CredentialStoreError CredentialStoreError::encodingFailed() {
    return {Kind::EncodingFailed, 0, "Failed to encode credentials."};
}

// A locked keyring gets its own fixed text; otherwise the store's message is used, and the bare
// status number only when that message is empty.
CredentialStoreError CredentialStoreError::unreadable(const SecretResult& result) {
    std::string text = result.status == SecretStatus::InteractionNotAllowed ? std::string(kKeyringLockedText)
                                                                           : result.message;
    if (text.empty()) text = "The system keyring could not be read (status " + std::to_string(static_cast<int>(result.status)) + ").";
    return {Kind::Unreadable, static_cast<std::int32_t>(result.status), text};
}

CredentialStore::CredentialStore(std::shared_ptr<SecretStore> secrets) : m_secrets(std::move(secrets)) {}

// Save, load and remove all take their key from here, so they address the same item. Changing a
// part of it would leave items saved earlier out of reach.
SecretItemKey CredentialStore::itemKey() const {
    return SecretItemKey{kService, kAccount, std::string(QeltPaths::keychainAccessGroup)};
}

void CredentialStore::save(const QeltCredentials& credentials) {
    nlohmann::json object = {
        {"keyID", credentials.keyID},
        {"issuerID", credentials.issuerID},
        {"privateKeyPEM", credentials.privateKeyPEM},
        {"vendorNumber", credentials.vendorNumber},
    };
    if (credentials.defaultBundleID) object["defaultBundleID"] = *credentials.defaultBundleID;
    // With the replace handler, bytes that are not UTF-8 are stored as U+FFFD; the default handler
    // would throw instead.
    const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const SecretBytes bytes(text.begin(), text.end());

    // Replace in place: deleting first and then failing to add would lose the
    // user's stored key.
    const SecretItemKey key = itemKey();
    SecretResult result = m_secrets->update(key, bytes);
    // Nothing to update yet, so add. If another writer adds the item between the two calls, the
    // second update overwrites theirs, and the check below sees the last call's result.
    if (result == SecretStatus::ItemNotFound) {
        result = m_secrets->add(key, bytes);
        if (result == SecretStatus::DuplicateItem) result = m_secrets->update(key, bytes);  // added meanwhile
    }
    if (!result.ok()) throw CredentialStoreError::saveFailed(static_cast<std::int32_t>(result.status));
}

QeltCredentials CredentialStore::load() const {
    SecretBytes bytes;
    const SecretResult read = m_secrets->copy(itemKey(), &bytes);
    if (read.status == SecretStatus::ItemNotFound) throw CredentialStoreError::notFound();
    if (!read.ok()) throw CredentialStoreError::unreadable(read);
    const nlohmann::json object = nlohmann::json::parse(bytes.begin(), bytes.end());
    if (!object.is_object()) throw CredentialStoreError::encodingFailed();
    // Checks unknown members too, so the get<std::string> calls below cannot meet another type.
    for (const auto& item : object.items()) {
        if (!item.value().is_string()) throw CredentialStoreError::encodingFailed();
    }
    auto member = [&](const char* name) -> std::string {
        const auto it = object.find(name);
        if (it == object.end()) throw CredentialStoreError::encodingFailed();
        return it->get<std::string>();
    };
    const std::string keyID = member("keyID");
    const std::string issuerID = member("issuerID");
    const std::string privateKeyPEM = member("privateKeyPEM");
    const std::string vendorNumber = member("vendorNumber");
    std::optional<std::string> bundle;
    // Optional, unlike the four above: save leaves the member out when there is no default.
    if (const auto it = object.find("defaultBundleID"); it != object.end()) bundle = it->get<std::string>();
    return QeltCredentials(keyID, issuerID, privateKeyPEM, vendorNumber,
                           bundle ? std::optional<std::string_view>(*bundle) : std::nullopt);
}

// Does a full load, so false also covers a locked keyring or a malformed item, not just an absent
// one.
bool CredentialStore::hasCredentials() const noexcept {
    try {
        (void)load();
        return true;
    } catch (...) {
        return false;
    }
}

void CredentialStore::remove() {
    const SecretResult result = m_secrets->remove(itemKey());
    if (!result.ok() && result.status != SecretStatus::ItemNotFound) {
        throw CredentialStoreError::deleteFailed(static_cast<std::int32_t>(result.status));
    }
}

}  // namespace qelt
