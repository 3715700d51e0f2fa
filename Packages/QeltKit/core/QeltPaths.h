#pragma once
// The names, identifiers and file locations both programs (the desktop app
// and qelt-mcp) must agree on. Locations are computed afresh on every call
// from the current user's home folder (HOME, else the password database), so
// a server started by an agent with a trimmed environment finds the same
// files as the app.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qelt::QeltPaths {

inline constexpr std::string_view productName = "Korvani";
// The server name in the "initialize" reply and the key of the server entry
// in AI agents' configurations.
inline constexpr std::string_view mcpServerName = "korvani";
// The entry key under the product's former name; agent configs drop it.
inline constexpr std::string_view legacyMCPServerName = "brantwell";
inline constexpr std::string_view appBundleID = "com.brantwell.app";
// The team identifier is a build setting (CMake cache QELT_TEAM_ID).
#ifndef QELT_TEAM_ID
#define QELT_TEAM_ID "BRANTWELL1"
#endif
inline constexpr std::string_view keychainAccessGroup = QELT_TEAM_ID ".com.brantwell.shared";
// The server executable stands beside the Korvani executable in the install
// tree; this is its path relative to the folder of the Korvani executable.
inline constexpr std::string_view helperRelativePath = "qelt-mcp";
// The argument the server starts the desktop app with to wake it: the app
// starts (or a running one is told) without showing its window.
inline constexpr std::string_view backgroundLaunchFlag = "--background";
inline constexpr std::string_view appSupportFolderName = "Brantwell";
inline constexpr std::string_view warehouseFileName = "warehouse.sqlite";
inline constexpr std::uint16_t mcpHTTPPort = 18742;
// qelt-mcp answers every HTTP request with "Server: qelt-mcp/<version>", so
// the app tells its own server apart from another program on the port.
inline constexpr std::string_view mcpServerSoftware = "qelt-mcp";
inline constexpr std::string_view mcpLaunchAgentLabel = "com.brantwell.mcp-http";

// The current user's home folder: $HOME when set and non-empty, else the
// password database's entry for the real user id.
[[nodiscard]] std::filesystem::path homeDirectory();

// The user's configuration folder: $XDG_CONFIG_HOME when absolute, else
// ~/.config. Creates nothing.
[[nodiscard]] std::filesystem::path userConfigDirectory();
// The user's data folder: $XDG_DATA_HOME when absolute, else
// ~/.local/share. Creates nothing.
[[nodiscard]] std::filesystem::path userDataDirectory();

// $XDG_DATA_HOME (when absolute) or ~/.local/share, then "Brantwell". Every
// call creates the folder (and missing parents); a failure to create it is
// ignored here and shows when the warehouse cannot be opened.
[[nodiscard]] std::filesystem::path applicationSupportDirectory();
// applicationSupportDirectory() / "warehouse.sqlite" (creates the folder, not the file).
[[nodiscard]] std::filesystem::path warehousePath();
// "http://127.0.0.1:18742/mcp".
[[nodiscard]] std::string mcpHTTPURLString();
// ~/.brantwell/qelt-mcp; creates nothing.
[[nodiscard]] std::filesystem::path mcpHelperPath();
// The log of the server the app starts itself (where no user service manager
// runs): ($XDG_STATE_HOME when absolute, else ~/.local/state)/Brantwell/
// qelt-mcp-http.log; creates nothing.
[[nodiscard]] std::filesystem::path mcpServerLogPath();
// The systemd user unit standing in for the launch agent:
// ($XDG_CONFIG_HOME or ~/.config)/systemd/user/com.brantwell.mcp-http.service; creates nothing.
[[nodiscard]] std::filesystem::path mcpLaunchAgentPath();

// Whether a server-entry key in an AI agent's configuration belongs to this
// product: the lower-cased key contains "korvani", "qelt" or "brantwell".
[[nodiscard]] bool isBrandServerKey(std::string_view key);

}  // namespace qelt::QeltPaths
