#pragma once
// Every fixed text the desktop app shows, in one UTF-8 file so wording is
// reviewed in one place. Punctuation is byte-exact: U+2026 in every "…",
// U+00B7 middle dots, U+2014 dashes. Texts with a run-time value carry Qt's
// %1, %2 markers for QString::arg.
//
// One nested namespace per view; each view appends its own block.

#include <QStringView>

namespace texts {

namespace app {
inline constexpr QStringView windowTitle = u"Korvani";
inline constexpr QStringView helpCommand = u"Korvani Help";
inline constexpr QStringView fileMenu = u"&File";
inline constexpr QStringView helpMenu = u"&Help";
inline constexpr QStringView quitCommand = u"Quit Korvani";
// The warehouse could not be opened at start-up: one line above the window's
// content. The key store's errors bring their own hint; others get this one.
inline constexpr QStringView bootstrapErrorLine = u"Korvani could not open its warehouse: %1";
inline constexpr QStringView keyringHint =
    u"Make sure the system keyring is running and unlocked, then restart Korvani.";
}  // namespace app

namespace dashboard {
inline constexpr QStringView overviewTab = u"Overview";
inline constexpr QStringView dataTab = u"Data";
inline constexpr QStringView settingsTab = u"Settings";
inline constexpr QStringView appCaption = u"App";
inline constexpr QStringView noTrackedApps = u"No tracked apps";
inline constexpr QStringView howToUseHelp = u"How to use Korvani";
}  // namespace dashboard

namespace tray {
inline constexpr QStringView appSubmenu = u"App";
inline constexpr QStringView syncingFallback = u"Syncing…";
// "<source>: <state>"
inline constexpr QStringView statusLine = u"%1: %2";
inline constexpr QStringView openOverview = u"Open Overview";
inline constexpr QStringView quit = u"Quit";
}  // namespace tray

// Texts of the shared plain functions (sync button, state label, sync time)
// used by the Overview, the Data tab, the source rows and the tray menu.
namespace shared {
inline constexpr QStringView syncing = u"Syncing…";
inline constexpr QStringView syncNow = u"Sync now";
inline constexpr QStringView resync = u"Resync";
inline constexpr QStringView retry = u"Retry";
inline constexpr QStringView syncAllApps = u"Sync all %1 apps";
inline constexpr QStringView resyncAllApps = u"Resync all %1 apps";
inline constexpr QStringView retryAllApps = u"Retry all %1 apps";
inline constexpr QStringView statePending = u"Pending";
inline constexpr QStringView stateReady = u"Ready · %1";
inline constexpr QStringView stateSyncing = u"Syncing…";
inline constexpr QStringView stateWaitingOnApple = u"Waiting on Apple";
inline constexpr QStringView stateError = u"Error";
inline constexpr QStringView today = u"today";
inline constexpr QStringView yesterday = u"yesterday";
inline constexpr QStringView daysAgo = u"%1d ago";
}  // namespace shared

namespace howto {
inline constexpr QStringView sheetTitle = u"How to use";
}  // namespace howto

}  // namespace texts
