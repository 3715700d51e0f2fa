#pragma once
// Reading and rewriting an agent's JSON configuration file without ever
// losing it: bounded reads that cannot block on a pipe, a depth-limited
// parse, a backup beside the file, and a replacement through a temporary
// file and a rename that keeps the file's mode and writes through a
// symbolic link to its target. A rewrite holds an advisory lock on the
// file's folder from the read to the rename, so two writers at once (two
// instances of the app, or two agents' files linked to one target) take
// turns instead of backing up or overwriting each other's output.
//
// Thread contract: plain functions, callable from any thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace korvani::agentconfig::ConfigFile {

// Larger files are refused: agents' MCP files are a few kilobytes.
inline constexpr std::size_t kMaxBytes = std::size_t{8} << 20;

struct Contents {
    std::string bytes;
    mode_t mode = 0;  // permission bits
};

// The file's bytes and mode; none when it does not exist. Throws
// AgentConfigError when it exists but cannot be read (a folder, a pipe, no
// permission, larger than `maxBytes`).
[[nodiscard]] std::optional<Contents> read(const std::filesystem::path& file, std::size_t maxBytes = kMaxBytes);

// The dialect an agent reads its file in.
enum class Syntax {
    json,              // strict JSON
    jsonWithComments,  // also // and /* */ comments and trailing commas (VS Code's "JSON with Comments")
};

// Parses JSON text, refusing nesting deeper than a configuration needs and a
// NUL byte anywhere. Throws nlohmann::json::exception (or std::runtime_error
// for the depth and the NUL).
[[nodiscard]] nlohmann::json parse(std::string_view bytes);
// The same, keeping only the object members `keep` accepts, by their depth
// (1 for a member of the top-level object) and name; what a member holds is
// kept whole once it is. A large file is read without holding what is not
// looked at.
[[nodiscard]] nlohmann::json parse(std::string_view bytes,
                                   const std::function<bool(int depth, const std::string& name)>& keep);

// JSON with Comments made plain JSON: every comment and every trailing comma
// outside a string becomes blanks (line ends are kept), so positions in the
// text stay where they were. Strict JSON comes back unchanged. An unfinished
// block comment runs to the end. Never throws but std::bad_alloc.
[[nodiscard]] std::string withoutComments(std::string_view bytes);

// Whether the file, read in `syntax`, is a JSON object whose member `key` is
// an object with a member name of this product
// (QeltPaths::isBrandServerKey). False for anything unreadable or
// malformed; never throws.
[[nodiscard]] bool hasOurServer(const std::filesystem::path& file, std::string_view key,
                                Syntax syntax = Syntax::json) noexcept;

// The file a path finally names once symbolic links are followed (the path
// itself when it is not a link, also when the link's target is missing).
// Throws AgentConfigError for a loop of links.
[[nodiscard]] std::filesystem::path resolveLinks(const std::filesystem::path& file);

enum class Backup {
    always,               // whenever the file exists
    whenDroppingContent,  // only when the top level or the server map is not an object
};

// How long a rewrite waits for another writer's lock on the folder.
inline constexpr std::chrono::seconds kLockWait{10};
// A temporary sibling left by a killed write (".<name>.XXXXXX") that no
// process holds open is removed by the next rewrite once it is this old.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// Sets the member named QeltPaths::mcpServerName of the object under `key`
// to `entry` and removes the member QeltPaths::legacyMCPServerName; every
// other member at every level keeps its value. A missing file is created
// (with its folders); an existing one is backed up to "<file>.bak" first as
// `backup` says. When the result is the file's present text, nothing is
// written, the backup neither, so it keeps what the user had.
// Throws AgentConfigError (the file is then unchanged) for a file that
// cannot be read, is not JSON (`syntax` only picks the message: a file with
// comments is refused with the entry to add by hand, since a rewrite would
// lose them), names one member twice in an object (a rewrite would keep only
// the last), cannot be written by this user, or cannot be backed up or
// replaced, and when another writer holds the folder longer than kLockWait.
void writeServerEntry(const std::filesystem::path& file, std::string_view key, const nlohmann::json& entry,
                      Backup backup, Syntax syntax = Syntax::json);

}  // namespace korvani::agentconfig::ConfigFile
