#pragma once
// Keeps the one App Store Connect API key of the desktop app in the system
// secret store, as a single item holding a compact JSON object
// (service "com.brantwell.credentials", account "default", the shared access
// group). Only the desktop app uses it; the server never reads it.

#include <cstdint>
#include <memory>
#include <string>

#include "base/Errors.h"
#include "core/QeltCredentials.h"
#include "platform/SecretStore.h"

namespace qelt {

class CredentialStoreError : public QeltError {
public:
    enum class Kind {
        SaveFailed,      // "System keyring save failed (status N)."
        DeleteFailed,    // "System keyring delete failed (status N)."
        NotFound,        // "No App Store Connect credentials found in the system keyring."
        EncodingFailed,  // "Failed to encode credentials."
        // The keyring could not be read (locked, unreachable, failing): the
        // item may be there. The description is the store's own sentence.
        Unreadable,
    };
    static CredentialStoreError saveFailed(std::int32_t status);
    static CredentialStoreError deleteFailed(std::int32_t status);
    static CredentialStoreError notFound();
    static CredentialStoreError encodingFailed();
    static CredentialStoreError unreadable(const SecretResult& result);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    // The secret store's status for SaveFailed / DeleteFailed / Unreadable, 0 otherwise.
    [[nodiscard]] std::int32_t status() const noexcept { return m_status; }

private:
    CredentialStoreError(Kind kind, std::int32_t status, const std::string& description)
        : QeltError(description), m_kind(kind), m_status(status) {}
    Kind m_kind;
    std::int32_t m_status;
};

class CredentialStore final {
public:
    static constexpr const char* kService = "com.brantwell.credentials";
    static constexpr const char* kAccount = "default";

    // The store of the item; the app passes makeSystemSecretStore(), tests the in-memory one.
    explicit CredentialStore(std::shared_ptr<SecretStore> secrets);

    // Stores the record, replacing any stored one. Throws CredentialStoreError::saveFailed.
    void save(const QeltCredentials& credentials);
    // The stored record, trimmed as by the QeltCredentials constructor. Throws
    // CredentialStoreError (NotFound for no item, Unreadable for a keyring
    // that could not be read, EncodingFailed) or the JSON reader's error
    // (nlohmann::json::parse_error) for bytes that are not JSON.
    [[nodiscard]] QeltCredentials load() const;
    // Whether load() would succeed; never throws.
    [[nodiscard]] bool hasCredentials() const noexcept;
    // Removes the item ("delete"); a missing item is no error. Throws
    // CredentialStoreError::deleteFailed for any other failure.
    void remove();

    [[nodiscard]] SecretItemKey itemKey() const;

private:
    std::shared_ptr<SecretStore> m_secrets;
};

}  // namespace qelt
