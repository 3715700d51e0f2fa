#pragma once
// Reading Claude Code's state: where its `claude` keeps its user
// configuration and how long its `mcp` commands may take (both as the
// login shell, the environment every `claude` here runs in, sets them),
// the entries that configuration and a project's .mcp.json hold, and
// whether Claude Code runs our server. Only read here: the files are
// Claude Code's to write.
//
// Thread contract: plain functions, callable from any thread; those
// running a login shell block until it ends or its deadline passes.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AgentConfig/AgentConfiguration.h"

namespace korvani::agentconfig {

// What the login shell tells of the `claude` found there.
struct ClaudeSetup {
    // Its user configuration: $CLAUDE_CONFIG_DIR/.claude.json, else
    // home/.claude.json.
    std::filesystem::path configFile;
    // How long one `claude mcp` command may run: options.claudeDeadline,
    // longer by as much as MCP_TIMEOUT raises the command line's own wait
    // on a server above its 30 seconds.
    std::chrono::milliseconds deadline{};
    // The login shell it was found in (AgentConfigOptions::shell()).
    std::filesystem::path shell;
};
// None: no `claude` on the login PATH.
[[nodiscard]] std::optional<ClaudeSetup> claudeSetup(const AgentConfigOptions& options);

// What Claude Code's user configuration holds of its entries.
struct ClaudeConfig {
    ClaudeServerEntries user;
    // The local entries, by folder as the file names it.
    std::vector<std::pair<std::filesystem::path, ClaudeServerEntries>> local;
};
// One that cannot be read or parsed holds none (Claude Code cannot read
// those entries either).
[[nodiscard]] ClaudeConfig readClaudeConfig(const std::filesystem::path& file);

[[nodiscard]] bool isSameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// The .mcp.json Claude Code reads for the project in `folder`: the nearest
// one from the folder up, else the folder's own.
[[nodiscard]] std::filesystem::path projectMcpFile(const std::filesystem::path& folder);

// Whether the entry runs `serverPath` with no arguments of its own.
[[nodiscard]] bool runsOnly(const ClaudeServerEntry& entry, std::string_view serverPath);

// A local entry of our name that Claude Code keeps for a folder.
struct LocalEntry {
    std::filesystem::path folder;
    ClaudeServerEntry entry;
};
// The local entries of our name whose folders still exist and that run
// anything but `serverPath` with no arguments.
[[nodiscard]] std::vector<LocalEntry> staleLocalEntries(const ClaudeConfig& config, const std::string& serverPath);

// Configured when Claude Code runs our server here and in every folder it
// keeps a local entry for; detected when `claude` is found; else not.
[[nodiscard]] AgentConfigStatus claudeCodeStatus(const AgentConfigOptions& options);

}  // namespace korvani::agentconfig
