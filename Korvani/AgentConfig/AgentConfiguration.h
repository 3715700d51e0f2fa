#pragma once
// Connecting AI agents to the local MCP server: whether Cursor, VS Code,
// Claude Code and Claude Desktop are present and already name our server, and
// writing each one's MCP entry on request.
//
// Nothing is kept between calls: each call reads the agents' files and the
// `claude` command line afresh. Where they live (home = $HOME, else the
// password database; config = $XDG_CONFIG_HOME when absolute, else
// home/.config):
//
//   Cursor          home/.cursor/mcp.json, "mcpServers": {"korvani": {"url": <endpoint>}}
//   VS Code         config/Code/User/mcp.json and, for the flatpak,
//                   home/.var/app/com.visualstudio.code/config/Code/User/mcp.json
//                   (and, for detection only, profiles/<profile>/mcp.json
//                   beside each), read as JSON with Comments,
//                   "servers": {"korvani": {"type": "http", "url": <endpoint>}}.
//                   The writer writes the flatpak's file when a flatpak
//                   install is present, the other one when a native (deb,
//                   rpm, tarball, snap) install is present or no flatpak
//                   is: both when both are; VS Code counts as configured
//                   only when each of those names our server. The snap is a
//                   classic one and reads the native place.
//   Claude Desktop  config/Claude/claude_desktop_config.json,
//                   "mcpServers": {"korvani": {"command": <installed server>, "args": []}}
//   Claude Code     `claude mcp add --scope user korvani -- <installed server>`;
//                   its entries are read from its user configuration,
//                   $CLAUDE_CONFIG_DIR/.claude.json when the login shell
//                   sets that variable, else home/.claude.json: the user's
//                   under "mcpServers", the local ones under
//                   "projects": {<folder>: {"mcpServers": {"korvani": ...}}}
//
// A writer keeps everything else in the file with its values, drops the
// former entry "brantwell", and rewrites the file pretty-printed with sorted
// member names, through a temporary file and a rename (a failure leaves the
// old file whole). The file keeps its permission bits, a symbolic link is
// written through to its target, and the previous content is kept in
// "<file>.bak" (for Claude Desktop only when the write drops content the
// file held). A file that would not change is not written, nor backed up.
// A file the user cannot write, one with comments (VS Code), and one naming
// a member twice in an object are refused (see ConfigFile::writeServerEntry).
//
// Shell commands run in the user's login shell (so they see the PATH the
// user's profile sets up), in a process group of their own, killed as a
// group at the deadline; only what the command prints is read (its answer
// on standard output, its standard error apart), never what the profile
// prints, wherever it sends it, nor its traces or traps.
//
// Thread contract: plain synchronous functions that may block for as long as
// their shell commands run (up to the deadline each). Call them on a worker
// thread and apply the results on the UI thread.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Errors.h"

namespace korvani::agentconfig {

// The configuration state of one agent.
enum class AgentConfigStatus {
    unknown,      // not determined yet (never a detection result)
    notDetected,  // the agent was not found
    detected,     // found, but its configuration does not name our server
    configured,   // its configuration names our server
};

// "unknown", "notDetected", "detected", "configured".
[[nodiscard]] std::string_view rawValue(AgentConfigStatus status);
// The status of a raw value; none for any other text.
[[nodiscard]] std::optional<AgentConfigStatus> agentConfigStatusFromRawValue(std::string_view raw);

enum class Agent { cursor, vsCode, claudeCode, claudeDesktop };

struct AgentDetection {
    Agent agent;
    AgentConfigStatus status;
};

struct AgentDetections {
    // Cursor, VS Code, Claude Code, Claude Desktop, in this order.
    std::array<AgentDetection, 4> agents;
    // Look results up by agent; the cards show them in another order.
    [[nodiscard]] AgentConfigStatus statusOf(Agent agent) const;
};

struct AgentConfigOptions {
    // How long one shell command may run; past it its process group is
    // killed and its output counts as empty.
    std::chrono::milliseconds shellDeadline = std::chrono::seconds(30);
    // How long one `claude mcp` command may run. Above the command line's
    // own 30 seconds for a server to connect: `get` and `list` check the
    // entry's server and, for one that never answers, wait that long first.
    // A longer wait set by its user (MCP_TIMEOUT, in milliseconds, as the
    // login shell has it) lengthens this by as much.
    std::chrono::milliseconds claudeDeadline = std::chrono::seconds(60);
    // The server executable the Claude writers install; none: the one beside
    // this program (see ServerInstaller::installMCPHelper).
    std::optional<std::filesystem::path> serverSource;
    // Places whose existence shows a native VS Code install; none:
    // /usr/share/code and /snap/code.
    std::optional<std::vector<std::filesystem::path>> vsCodeInstallPlaces;
    // Places whose existence shows a flatpak VS Code install; none: the
    // system and the user flatpak com.visualstudio.code.
    std::optional<std::vector<std::filesystem::path>> vsCodeFlatpakInstallPlaces;
    // The login shell the commands run in; empty: the user's
    // (LoginShell::userShell()).
    std::filesystem::path loginShell;

    // loginShell, or the user's when it is empty.
    [[nodiscard]] std::filesystem::path shell() const;
};

// A configuration file that could not be read, parsed or written; the
// description names the file and says why (texts::agentconfig in KorvaniTexts.h).
class AgentConfigError : public qelt::QeltError {
public:
    using QeltError::QeltError;
};

// The error code (domain "Brantwell") of a missing `claude` command line.
inline constexpr int kClaudeCodeNotFoundCode = 20;

// An MCP entry as Claude Code's configuration holds it.
struct ClaudeServerEntry {
    std::optional<std::string> command;  // none for an HTTP entry
    std::vector<std::string> args;
};
// Entries by name.
using ClaudeServerEntries = std::map<std::string, ClaudeServerEntry, std::less<>>;

// Whether the output of `claude mcp list` shows an entry of this product
// (QeltPaths::isBrandServerKey) that runs `serverPath`, the installed
// server, with no arguments: one left pointing elsewhere, or handing the
// server arguments of its own, is no connection.
// A line reads "<name>: <command> <arguments> - <health>", and the health
// check's words differ with the command line's version and the folder's
// trust ("- Not checked (folder not trusted; ...)"): where they could be
// taken for an argument, `configured` (the entries Claude Code runs in the
// folder, from its configuration) tells by the entry of the line's name,
// its command and its arguments; without such an entry that line counts as
// another server.
[[nodiscard]] bool claudeListShowsOurServer(std::string_view listOutput, std::string_view serverPath,
                                            const ClaudeServerEntries& configured = {});

// The entry `claude mcp get` shows: the one Claude Code runs, from the scope
// that wins (local over project over user).
struct ClaudeCodeEntry {
    // "local", "project", "user": the first word of the "Scope:" line in
    // lower case (another word for another scope); empty when there is no
    // such line (a command line from before scopes).
    std::string scope;
    // The "Scope:" line's words ("User config (available in all your
    // projects)"); empty when there is none.
    std::string scopeLabel;
    // The command it runs, from the "Command:" line; none when there is no
    // such line (an HTTP entry, say).
    std::optional<std::string> command;
    // The arguments it passes, the "Args:" line's words as shown (blank
    // separated); empty when the line is blank or missing.
    std::string args;
};
[[nodiscard]] ClaudeCodeEntry claudeEntryFromGet(std::string_view getOutput);

// The four statuses; Claude Code counts as configured only when its list
// shows our server (or, for a list that outlasts the deadline, the entries
// its configuration runs here do) and no local entry of our name it keeps
// for an existing folder runs anything else; VS Code's `code` on the login
// PATH counts as an install only as a path that exists. Never throws: an
// unreadable or malformed file, a shell that cannot start, a command that
// prints nothing, hangs or prints what is not UTF-8 all count as "not
// configured" or "not found".
[[nodiscard]] AgentDetections detectAgents(const AgentConfigOptions& options = {});

// The JSON writers: each returns the confirmation to show and throws
// AgentConfigError for a file that cannot be read, is not JSON, or cannot be
// backed up or written (the file is then unchanged; addToVSCode stops at the
// first of its files that fails, the error names it and, with two VS Code
// installs, the one already written). addToClaudeDesktop first
// installs the server and passes on the installer's errors
// (qelt::BrantwellError 10, std::filesystem::filesystem_error) before any
// file is touched.
std::string addToCursor(const AgentConfigOptions& options = {});
std::string addToVSCode(const AgentConfigOptions& options = {});
std::string addToClaudeDesktop(const AgentConfigOptions& options = {});

// Installs the server, removes a "brantwell" registration and makes the
// "korvani" entry Claude Code runs the installed server with no arguments,
// in the folder this program runs in and in every folder Claude Code keeps a
// local entry of that name for (listed in its user configuration under
// "projects"; folders that no longer exist are left alone). In this
// program's folder (`claude mcp get`) an entry running anything else is
// removed in its own scope (local or user), the user-scope
// entry is added (`claude mcp add --scope user`); in each other folder a
// local entry running anything else is removed (`claude mcp remove -s
// local`, run in that folder), so the user entry is what runs there. A
// project's .mcp.json is never edited. Returns the add command's own output,
// "Added to Claude Code." when it prints nothing, or a text saying what was
// already there or what was removed.
// Throws the installer's errors, qelt::BrantwellError kClaudeCodeNotFoundCode
// when `claude` is not found (the description holds the command to run), and
// AgentConfigError when a `claude mcp` command fails (its exit status and
// output) or outlives the deadline (the command to run then removes the
// user entry and adds ours), or when the entry that wins afterwards
// in any of those folders still runs something else (naming the folder,
// its scope, what it runs, and the command that fixes it: for a project's
// .mcp.json, the file, and a command run in the file's own folder).
std::string addToClaudeCode(const AgentConfigOptions& options = {});

}  // namespace korvani::agentconfig
