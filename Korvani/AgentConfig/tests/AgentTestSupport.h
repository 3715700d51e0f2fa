#pragma once
// A throw-away home for agent configuration tests: HOME, XDG_CONFIG_HOME and
// XDG_DATA_HOME point into a fresh folder whose name holds a blank, a quote
// and a non-ASCII letter (CLAUDE_CONFIG_DIR and MCP_TIMEOUT are unset), and
// the login shell's profile puts a folder of fake programs (`claude`,
// `code`) first on its PATH, as a user's profile would.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "AgentConfig/AgentConfiguration.h"
#include "support/ScopedEnv.h"

namespace korvani::agentconfig::test {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file);
void writeFile(const fs::path& file, std::string_view content, mode_t mode = 0644);
[[nodiscard]] mode_t modeOf(const fs::path& file);

class AgentHome {
public:
    AgentHome();
    ~AgentHome();
    AgentHome(const AgentHome&) = delete;
    AgentHome& operator=(const AgentHome&) = delete;

    // The fixture's own folder, holding the home folder and the fake programs.
    [[nodiscard]] const fs::path& root() const { return m_root; }
    [[nodiscard]] const fs::path& home() const { return m_home; }
    [[nodiscard]] fs::path configHome() const { return m_home / "config dir"; }
    [[nodiscard]] fs::path dataHome() const { return m_home / "data"; }
    [[nodiscard]] fs::path cursorFile() const { return m_home / ".cursor" / "mcp.json"; }
    [[nodiscard]] fs::path vsCodeUserFolder() const { return configHome() / "Code" / "User"; }
    [[nodiscard]] fs::path vsCodeFile() const { return vsCodeUserFolder() / "mcp.json"; }
    [[nodiscard]] fs::path claudeDesktopFile() const { return configHome() / "Claude" / "claude_desktop_config.json"; }
    // Where the server gets installed.
    [[nodiscard]] fs::path installedServer() const { return m_home / ".brantwell" / "qelt-mcp"; }
    // A place standing in for a system-wide VS Code install; absent at first.
    [[nodiscard]] fs::path vsCodeInstallPlace() const { return m_root / "usr-share-code"; }
    // One standing in for a flatpak VS Code install; absent at first.
    [[nodiscard]] fs::path vsCodeFlatpakInstallPlace() const { return m_root / "flatpak-app-code"; }
    // Where a flatpak VS Code keeps its user files.
    [[nodiscard]] fs::path vsCodeFlatpakUserFolder() const {
        return m_home / ".var" / "app" / "com.visualstudio.code" / "config" / "Code" / "User";
    }
    [[nodiscard]] fs::path vsCodeFlatpakFile() const { return vsCodeFlatpakUserFolder() / "mcp.json"; }
    // Claude Code's user configuration without CLAUDE_CONFIG_DIR.
    [[nodiscard]] fs::path claudeJson() const { return m_home / ".claude.json"; }
    // The log of every `claude` call: one line per call, arguments ended by \x1f.
    [[nodiscard]] fs::path claudeCalls() const { return m_root / "claude-calls"; }

    // A program on the login shell's PATH (not on ours) running `body` (sh).
    void addProgram(const std::string& name, const std::string& body) const;
    // A fake `claude` that knows only `mcp list` (printing `listOutput`) and
    // `mcp add` (running `addBody`); anything else fails as an unknown command.
    void addFakeClaude(const std::string& listOutput, const std::string& addBody = "") const;
    // A fake `claude` keeping its entries in the scopes the real one has
    // (local to the folder it runs in, the folder's .mcp.json, the user's),
    // with get, list, add and remove behaving as the real ones do (see
    // kStatefulClaude). It starts with `userCommand` as the user-scope
    // "korvani" entry (a command, or an http URL), none for no entry.
    void addStatefulClaude(const std::optional<std::string>& userCommand = std::nullopt) const;
    // Sets or (none) drops the stateful fake's "korvani" entry in the scope
    // "user" or "local" (for `folder`; empty: the current folder, the one the
    // login shells run in), with `args` (blank separated) as its arguments,
    // and writes .claude.json as the fake does.
    void setClaudeEntry(std::string_view scope, const std::optional<std::string>& command,
                        const fs::path& folder = {}, const std::string& args = {}) const;
    // A user-scope entry of another name, running `command`, for the
    // stateful fake.
    void addClaudeUserEntry(const std::string& name, const std::string& command) const;
    [[nodiscard]] std::optional<std::string> claudeEntry(std::string_view scope = "user",
                                                         const fs::path& folder = {}) const;
    // From now on the stateful fake's `get` and `list` take `seconds` to
    // check an entry running `command`, as the real ones wait for a server
    // that never answers.
    void setClaudeServerHangs(const std::string& command, int seconds) const;
    // From now on the stateful fake says it removed an entry but keeps it
    // (or, with false, removes entries again).
    void setClaudeKeepsRemovedEntries(bool keeps = true) const;
    // A project's .mcp.json naming `command` as "korvani", in the one-line
    // form the stateful fake reads.
    [[nodiscard]] static std::string projectMcpJson(const std::string& command);
    [[nodiscard]] std::vector<std::vector<std::string>> claudeCallLog() const;

    // Options pointing at the fixture's places, with short deadlines.
    [[nodiscard]] AgentConfigOptions options() const;

    // Whether a real program of that name is on the login shell's PATH
    // without our profile (a developer machine with Claude Code installed).
    [[nodiscard]] static bool onSystemLoginPath(const std::string& name);

private:
    [[nodiscard]] fs::path claudeState() const;
    [[nodiscard]] fs::path claudeEntryFile(std::string_view scope, const fs::path& folder) const;
    [[nodiscard]] fs::path claudeJsonWriter() const;
    void writeClaudeJson() const;

    fs::path m_root;
    fs::path m_home;
    fs::path m_bin;
    std::unique_ptr<qelt::test::ScopedEnv> m_envHome, m_envConfig, m_envData, m_envClaudeConfig, m_envMcpTimeout;
};

}  // namespace korvani::agentconfig::test
