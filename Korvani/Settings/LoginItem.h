#pragma once
// "Open at login" as an XDG autostart entry: the file
// com.brantwell.app.desktop in ($XDG_CONFIG_HOME or ~/.config)/autostart.
// The login item is on when that file exists and neither hides nor disables
// itself (Hidden=true, X-GNOME-Autostart-enabled=false).
//
// Thread contract: plain file work, callable from any thread; the Settings
// tab runs it on a worker so the UI thread never waits on the disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvani::settings::LoginItem {

inline constexpr std::string_view kFileName = "com.brantwell.app.desktop";

// ($XDG_CONFIG_HOME when absolute, else ~/.config)/autostart/com.brantwell.app.desktop.
[[nodiscard]] std::filesystem::path entryPath();

// The entry's text for the program at `program` (an absolute path).
[[nodiscard]] std::string entryText(const std::filesystem::path& program);

// One argument of an Exec line, quoted and escaped as desktop entries
// require: in double quotes, with `"`, `` ` ``, `$` and `\` escaped, then the
// string value's own escapes (\\, \n, \t, \r) and `%` doubled.
[[nodiscard]] std::string quoteExecArgument(std::string_view argument);

// Whether the entry's text turns the item on: no Hidden=true and no
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group.
[[nodiscard]] bool entryIsEnabled(std::string_view text);

// Reads the entry at `path`; false when it is missing or unreadable.
[[nodiscard]] bool isEnabled(const std::filesystem::path& path);

// Writes the entry for `program` atomically, creating the autostart folder
// (0700 when new); turning off removes the file (a missing file is fine).
// Failures come back as the user-facing description; none on success.
[[nodiscard]] std::optional<std::string> enable(const std::filesystem::path& path, const std::filesystem::path& program);
[[nodiscard]] std::optional<std::string> disable(const std::filesystem::path& path);

}  // namespace korvani::settings::LoginItem
