#pragma once
// The per-user settings the app keeps outside the warehouse: Boolean flags
// and the few texts the model keeps there (under AppModel's own keys), in
// QSettings in the app (~/.config/Brantwell/Korvani.conf), in memory in
// tests. Every flag's key and default is in kUserFlags; the model reads and
// writes them for the views (AppModel::userFlag, setUserFlag).
//
// Thread contract: both stores may be used from any thread (the system
// store opens a QSettings per call; the in-memory one holds a lock).

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

namespace qelt {

// The organisation and application names QSettings files this app's
// settings under. main() hands them to QCoreApplication, so a plain
// QSettings() opens the same file as the system store.
[[nodiscard]] QString settingsOrganizationName();
[[nodiscard]] QString settingsApplicationName();

class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    // None when the key holds no value.
    [[nodiscard]] virtual std::optional<bool> boolValue(const std::string& key) const = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    // None when the key holds no value.
    [[nodiscard]] virtual std::optional<std::string> textValue(const std::string& key) const = 0;
    // Stores `value` (none removes the key) and reports whether it reached
    // the store: a caller that deletes something on the strength of it asks.
    [[nodiscard]] virtual bool setText(const std::string& key, const std::optional<std::string>& value) = 0;
};
// QSettings(settingsOrganizationName(), settingsApplicationName()).
[[nodiscard]] std::shared_ptr<UserDefaults> makeSystemUserDefaults();
// A process-local store for tests.
[[nodiscard]] std::shared_ptr<UserDefaults> makeInMemoryUserDefaults();

// ---- The flags ------------------------------------------------------------------

enum class UserFlag {
    completedOnboarding,         // the wizard was finished (lowered when the credentials are cleared)
    mcpEnabled,                  // the MCP switch; the warehouse's own copy wins when it has one
    completedGettingStarted,     // the overview's getting-started card was finished or dismissed
    completedGettingStartedAsk,  // that card's "ask your agent" step was done
};

struct UserFlagEntry {
    UserFlag flag;
    std::string_view key;  // stored under this name; existing users' files hold it
    bool defaultValue;     // read when the key holds no value
};

inline constexpr UserFlagEntry kUserFlags[] = {
    {UserFlag::completedOnboarding, "hasCompletedOnboarding", false},
    {UserFlag::mcpEnabled, "mcpEnabled", false},
    {UserFlag::completedGettingStarted, "hasCompletedGettingStarted", false},
    {UserFlag::completedGettingStartedAsk, "hasCompletedGettingStartedAsk", false},
};
// One row per flag, in the enumeration's order: a flag finds its row by index.
static_assert([] {
    for (std::size_t i = 0; i < std::size(kUserFlags); ++i)
        if (kUserFlags[i].flag != static_cast<UserFlag>(i)) return false;
    return std::size(kUserFlags) == static_cast<std::size_t>(UserFlag::completedGettingStartedAsk) + 1;
}());

[[nodiscard]] std::string userFlagKey(UserFlag flag);
// The stored value, or the flag's default when the key holds none.
[[nodiscard]] bool readUserFlag(const UserDefaults& defaults, UserFlag flag);
void writeUserFlag(UserDefaults& defaults, UserFlag flag, bool value);

}  // namespace qelt
