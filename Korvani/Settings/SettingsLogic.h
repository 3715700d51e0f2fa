#pragma once
// The Settings tab's and the tracked-apps editor's rules as plain functions:
// button titles, confirmation texts, outcome messages, the editor's app
// order and what it saves.

#include <exception>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "Shared/WarehouseClosed.h"
#include "core/Vocabulary.h"

namespace korvani::settings {

// "Sync all sources now" for none or one tracked app, else "Sync all <n> tracked apps".
[[nodiscard]] QString settingsSyncTitle(int trackedAppCount);
// The sync button is disabled while the tracked apps are unknown or not
// read yet: with the warehouse not open (or still opening) there is nothing
// to sync into, and a click would do nothing.
[[nodiscard]] bool settingsSyncEnabled(shared::TrackedAppsState apps) noexcept;
// "Manage tracked apps…" waits while the warehouse opens: the model does
// not hold the user's list then (a reset holds none), and an editor opened
// meanwhile would tick what it holds and save that over theirs. With the
// warehouse not open it stays enabled: the editor then says why it cannot
// save.
[[nodiscard]] bool settingsManageEnabled(shared::TrackedAppsState apps) noexcept;

// The two destructive actions that ask first.
enum class SettingsConfirm { resetWarehouse, clearCredentials };

struct ConfirmTexts {
    QString title;
    QString message;
    QString destructiveButton;
};
[[nodiscard]] ConfirmTexts confirmTexts(SettingsConfirm confirm);

// The message after a successful reset.
[[nodiscard]] QString resetDoneMessage(bool trackedAppsEmpty);
// The message after a failed one: a reset refused because the settings file
// did not take what it keeps says so, naming `settingsFolder`; any other
// failure shows its own description.
[[nodiscard]] QString resetFailedMessage(const std::exception_ptr& error, const QString& settingsFolder);

// The account's apps by name, compared case-insensitively in the user's
// locale; names that compare equal keep the listing's order.
[[nodiscard]] std::vector<qelt::QeltAppSummary> sortedAccountApps(std::vector<qelt::QeltAppSummary> apps);

// `accountApps`, then every tracked app (in the tracked order) the account
// did not list, so it can still be unticked.
[[nodiscard]] std::vector<qelt::QeltAppSummary> withMissingTrackedApps(std::vector<qelt::QeltAppSummary> accountApps,
                                                                      const std::vector<qelt::QeltAppSummary>& tracked);

// The ticked apps in the order of `accountApps`.
[[nodiscard]] std::vector<qelt::QeltAppSummary> appsToSave(const std::vector<qelt::QeltAppSummary>& accountApps,
                                                         const std::set<std::string>& tickedIds);

// Save needs a tick and no load or save under way.
[[nodiscard]] bool editorCanSave(std::size_t tickedCount, bool isSaving, bool isLoading);

}  // namespace korvani::settings
