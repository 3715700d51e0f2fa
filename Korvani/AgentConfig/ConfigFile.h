#pragma once
// Reading and rewriting an agent's JSON configuration file without ever
// losing it: bounded reads that cannot block on a pipe, a depth-limited
// parse, a backup beside the file, and a replacement through a temporary
// file and a rename that keeps the file's mode and writes through a
// symbolic link to its target.
//
// Thread contract: plain functions, callable from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace korvani::ConfigFile {

// Larger files are refused: agents' MCP files are a few kilobytes.
inline constexpr std::size_t kMaxBytes = std::size_t{8} << 20;

struct Contents {
    std::string bytes;
    mode_t mode = 0;  // permission bits
};

// The file's bytes and mode; none when it does not exist. Throws
// AgentConfigError when it exists but cannot be read (a folder, a pipe, no
// permission, larger than kMaxBytes).
[[nodiscard]] std::optional<Contents> read(const std::filesystem::path& file);

// Parses JSON text, refusing nesting deeper than a configuration needs.
// Throws nlohmann::json::exception.
[[nodiscard]] nlohmann::json parse(std::string_view bytes);

// Whether the file is a JSON object whose member `key` is an object with a
// member name of this product (QeltPaths::isBrandServerKey). False for
// anything unreadable or malformed; never throws.
[[nodiscard]] bool hasOurServer(const std::filesystem::path& file, std::string_view key) noexcept;

// The file a path finally names once symbolic links are followed (the path
// itself when it is not a link, also when the link's target is missing).
// Throws AgentConfigError for a loop of links.
[[nodiscard]] std::filesystem::path resolveLinks(const std::filesystem::path& file);

enum class Backup {
    always,               // whenever the file exists
    whenDroppingContent,  // only when the top level or the server map is not an object
};

// Sets the member named QeltPaths::mcpServerName of the object under `key`
// to `entry` and removes the member QeltPaths::legacyMCPServerName; every
// other member at every level keeps its value. A missing file is created
// (with its folders); an existing one is backed up to "<file>.bak" first as
// `backup` says. Throws AgentConfigError; the file is then unchanged.
void writeServerEntry(const std::filesystem::path& file, std::string_view key, const nlohmann::json& entry,
                      Backup backup);

}  // namespace korvani::ConfigFile
