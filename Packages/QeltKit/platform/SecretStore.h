#pragma once
// A Keychain-shaped store of generic-password items: each item is named by
// service, account and access group, and holds bytes. Status codes keep
// Keychain's numbers, so callers read the same words on every platform.
//
// The system store (Secret Service over D-Bus, libsecret) is the only real
// backend: there is never a silent fallback to another store, since a second
// store would mint a second warehouse key. Tests inject the in-memory store.
//
// Thread contract: every method may be called from any thread.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "base/Errors.h"

namespace qelt {

enum class SecretStatus : int {
    Success = 0,
    ItemNotFound = -25300,   // errSecItemNotFound
    DuplicateItem = -25299,  // errSecDuplicateItem
    NotAvailable = -25291,   // errSecNotAvailable: no Secret Service on the bus
    InteractionNotAllowed = -25308,  // errSecInteractionNotAllowed: the collection is locked
    Cancelled = -128,        // errSecUserCanceled: the wait for an unlock prompt's answer was ended
    Failed = -50,            // errSecParam / any other backend failure
};

// What a store says when its items stay locked after it asked to unlock them.
inline constexpr const char* kKeyringLockedText = "The system keyring is locked. Unlock it and try again.";
// What a call says when cancelPrompts() ended its wait for an unlock prompt.
inline constexpr const char* kKeyringWaitCancelledText =
    "The wait for the system keyring to be unlocked was cancelled.";

struct SecretItemKey {
    std::string service;
    std::string account;
    std::string accessGroup;
};

using SecretBytes = std::vector<std::uint8_t>;

// What one store call did. The message travels with the status, so a caller
// reads its own call's failure whichever thread made another call meanwhile.
struct SecretResult {
    SecretStatus status = SecretStatus::Success;
    // After a backend failure, the text for the user (what happened, what
    // to do); empty otherwise.
    std::string message;

    // Implicit: a bare status is a result without a message.
    SecretResult(SecretStatus s = SecretStatus::Success, std::string text = {})
        : status(s), message(std::move(text)) {}
    [[nodiscard]] bool ok() const noexcept { return status == SecretStatus::Success; }
    friend bool operator==(const SecretResult& r, SecretStatus s) noexcept { return r.status == s; }
};
std::ostream& operator<<(std::ostream& out, const SecretResult& result);

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Adds a new item; DuplicateItem when one with the same key exists (never overwrites).
    virtual SecretResult add(const SecretItemKey& key, const SecretBytes& value) = 0;
    // Copies an item's bytes into *out; ItemNotFound when there is none.
    virtual SecretResult copy(const SecretItemKey& key, SecretBytes* out) = 0;
    // Replaces an existing item's bytes; ItemNotFound when there is none.
    virtual SecretResult update(const SecretItemKey& key, const SecretBytes& value) = 0;
    // Deletes an item; ItemNotFound when there is none.
    virtual SecretResult remove(const SecretItemKey& key) = 0;
    // Ends every wait for the user's answer to an unlock prompt, now and for
    // every later call of this store: such a call answers Cancelled (never
    // ItemNotFound) at once. For a quit: called before waiting for the
    // threads that use the store. Calls that need no prompt work as before.
    // A store that never prompts has nothing to end.
    virtual void cancelPrompts() {}
};

// Thrown by callers that need an item and met a status they cannot handle.
class SecretStoreError : public QeltError {
public:
    SecretStoreError(SecretStatus status, const std::string& description)
        : QeltError(description), m_status(status) {}
    [[nodiscard]] SecretStatus status() const noexcept { return m_status; }

private:
    SecretStatus m_status;
};

// The Secret Service store (libsecret). Where DBUS_SESSION_BUS_ADDRESS is unset,
// it uses unix:path=$XDG_RUNTIME_DIR/bus, else /run/user/<uid>/bus.
std::shared_ptr<SecretStore> makeSystemSecretStore();
// The session bus address the system store uses: DBUS_SESSION_BUS_ADDRESS
// when set, else unix:path=$XDG_RUNTIME_DIR/bus, else /run/user/<uid>/bus.
[[nodiscard]] std::string sessionBusAddress();
// A process-local store for tests.
std::shared_ptr<SecretStore> makeInMemorySecretStore();

}  // namespace qelt
