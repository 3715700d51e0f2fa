/*
 * Implements the two stores behind the UserDefaults interface and the flag helpers that work on
 * either. The factories return the interface type, so the store classes stay private to this code.
 * A flag travels from its enum value through its table row to a string key, then to the store's
 * Boolean calls; the row's default comes in only when a read finds no key. The system store has no
 * members, so its calls share nothing but the settings themselves, while the in-memory one guards
 * two maps with one mutex.
 */
#include "model/UserDefaults.h"

#include <map>
#include <mutex>

#include <QSettings>

#include "core/QeltPaths.h"

namespace qelt {

namespace {

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The enum value is the row index and nothing checks its range here: a number cast to UserFlag
// from outside the enumeration would read past the table.
const UserFlagEntry& entry(UserFlag flag) { return kUserFlags[static_cast<std::size_t>(flag)]; }

// A QSettings per call: distinct objects may be used on different threads
// at once (one object may not), and each sees the others' changes at once.
class SettingsUserDefaults final : public UserDefaults {
public:
    std::optional<bool> boolValue(const std::string& key) const override {
        const QSettings settings(settingsOrganizationName(), settingsApplicationName());
        const QString k = QString::fromStdString(key);
        // toBool() on a missing key would also give false, and readUserFlag() could then not tell
        // "never set" from a stored false and fall back to the row's default.
        if (!settings.contains(k)) return std::nullopt;
        return settings.value(k).toBool();
    }
    void setBool(const std::string& key, bool value) override {
        QSettings settings(settingsOrganizationName(), settingsApplicationName());
        settings.setValue(QString::fromStdString(key), value);
        settings.sync();
    }
    std::optional<std::string> textValue(const std::string& key) const override {
        const QSettings settings(settingsOrganizationName(), settingsApplicationName());
        const QString k = QString::fromStdString(key);
        if (!settings.contains(k)) return std::nullopt;
        return settings.value(k).toString().toStdString();
    }
    bool setText(const std::string& key, const std::optional<std::string>& value) override {
        QSettings settings(settingsOrganizationName(), settingsApplicationName());
        const QString k = QString::fromStdString(key);
        if (value) {
            settings.setValue(k, QString::fromStdString(*value));
        } else {
            // Removing the key makes textValue() return none again; an empty string, by contrast,
            // is stored as a value of its own.
            settings.remove(k);
        }
        // sync() comes before status(): setValue() and remove() may only change memory, so a
        // failed write to the file shows up after it.
        settings.sync();
        return settings.status() == QSettings::NoError;
    }
};

class MemoryUserDefaults final : public UserDefaults {
public:
    std::optional<bool> boolValue(const std::string& key) const override {
        std::lock_guard lock(m_mutex);
        const auto it = m_values.find(key);
        if (it == m_values.end()) return std::nullopt;
        return it->second;
    }
    void setBool(const std::string& key, bool value) override {
        std::lock_guard lock(m_mutex);
        m_values[key] = value;
    }
    std::optional<std::string> textValue(const std::string& key) const override {
        std::lock_guard lock(m_mutex);
        const auto it = m_texts.find(key);
        if (it == m_texts.end()) return std::nullopt;
        return it->second;
    }
    bool setText(const std::string& key, const std::optional<std::string>& value) override {
        std::lock_guard lock(m_mutex);
        if (value) {
            m_texts[key] = *value;
        } else {
            m_texts.erase(key);
        }
        return true;
    }

private:
    mutable std::mutex m_mutex;
    // Two maps, so one key can hold a flag and a text side by side here; in QSettings both would
    // be the same entry, and the later write would replace the earlier.
    std::map<std::string, bool> m_values;
    std::map<std::string, std::string> m_texts;
};

}  // namespace

// The settings folder carries the maker's name, as the data folder does.
QString settingsOrganizationName() { return fromView(QeltPaths::appSupportFolderName); }
QString settingsApplicationName() { return fromView(QeltPaths::productName); }

std::shared_ptr<UserDefaults> makeSystemUserDefaults() { return std::make_shared<SettingsUserDefaults>(); }
std::shared_ptr<UserDefaults> makeInMemoryUserDefaults() { return std::make_shared<MemoryUserDefaults>(); }

std::string userFlagKey(UserFlag flag) { return std::string(entry(flag).key); }

bool readUserFlag(const UserDefaults& defaults, UserFlag flag) {
    const UserFlagEntry& e = entry(flag);
    return defaults.boolValue(std::string(e.key)).value_or(e.defaultValue);
}

void writeUserFlag(UserDefaults& defaults, UserFlag flag, bool value) { defaults.setBool(userFlagKey(flag), value); }

}  // namespace qelt
