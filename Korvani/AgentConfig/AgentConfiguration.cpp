#include "AgentConfig/AgentConfiguration.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "AgentConfig/TextFill.h"
#include "KorvaniTexts.h"
#include "AgentConfig/ClaudeCodeReading.h"
#include "AgentConfig/ConfigFile.h"
#include "AgentConfig/LoginShell.h"
#include "core/QeltPaths.h"
#include "core/ServerInstaller.h"

namespace korvani::agentconfig {
namespace fs = std::filesystem;
namespace QeltPaths = qelt::QeltPaths;
namespace t = ::texts::agentconfig;
using nlohmann::json;

namespace {

constexpr std::string_view kCursorServersKey = "mcpServers";
constexpr std::string_view kVSCodeServersKey = "servers";
constexpr std::string_view kClaudeDesktopServersKey = "mcpServers";

constexpr std::string_view kVSCodeFlatpakId = "com.visualstudio.code";

fs::path cursorConfigFile() { return QeltPaths::homeDirectory() / ".cursor" / "mcp.json"; }
fs::path vsCodeUserFile() { return QeltPaths::userConfigDirectory() / "Code" / "User" / "mcp.json"; }
// A flatpak app's XDG_CONFIG_HOME is its own folder under ~/.var/app,
// whatever the user's is.
fs::path vsCodeFlatpakUserFile() {
    return QeltPaths::homeDirectory() / ".var" / "app" / kVSCodeFlatpakId / "config" / "Code" / "User" / "mcp.json";
}
fs::path claudeDesktopConfigFile() {
    return QeltPaths::userConfigDirectory() / "Claude" / "claude_desktop_config.json";
}

// One install's files: its user file, then "mcp.json" in every visible
// entry of the profiles folder beside it (listing order; nothing checked to
// exist).
std::vector<fs::path> vscodeConfigFiles(const fs::path& userFile) {
    std::vector<fs::path> files{userFile};
    std::error_code ec;
    fs::directory_iterator it(userFile.parent_path() / "profiles", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        files.push_back(it->path() / "mcp.json");
    }
    return files;
}

// Whether the user file or one of the profiles beside it names our server.
bool vscodeNamesUs(const fs::path& userFile) {
    const auto files = vscodeConfigFiles(userFile);
    return std::any_of(files.begin(), files.end(), [](const fs::path& f) {
        return ConfigFile::hasOurServer(f, kVSCodeServersKey, ConfigFile::Syntax::jsonWithComments);
    });
}

bool pathExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool anyExists(const std::vector<fs::path>& places) { return std::any_of(places.begin(), places.end(), pathExists); }

std::string runShell(std::string_view command, std::chrono::milliseconds deadline, const fs::path& shell) {
    return LoginShell::runWithoutProfileOutput(command, deadline, shell).text;
}

// `command -v` prints the path of a program it finds, and only words for
// an alias or a function, which no install leaves behind.
bool onLoginPath(std::string_view program, const AgentConfigOptions& options) {
    const fs::path found =
        LoginShell::printedPath(runShell("command -v " + std::string(program), options.shellDeadline, options.shell()));
    return found.is_absolute() && pathExists(found);
}

// A flatpak install, or the folder a flatpak VS Code keeps its user files in.
bool vscodeFlatpakInstalled(const AgentConfigOptions& options) {
    const auto places = options.vsCodeFlatpakInstallPlaces
                            ? *options.vsCodeFlatpakInstallPlaces
                            : std::vector<fs::path>{fs::path("/var/lib/flatpak/app") / kVSCodeFlatpakId,
                                                    QeltPaths::userDataDirectory() / "flatpak" / "app" /
                                                        kVSCodeFlatpakId};
    return anyExists(places) || pathExists(vsCodeFlatpakUserFile().parent_path());
}

// Any other install: a package's or the snap's folder, `code` on the login
// PATH, or the folder such a VS Code keeps its user files in.
bool vscodeNativeInstalled(const AgentConfigOptions& options) {
    const auto places = options.vsCodeInstallPlaces ? *options.vsCodeInstallPlaces
                                                    : std::vector<fs::path>{"/usr/share/code", "/snap/code"};
    if (anyExists(places)) return true;
    if (pathExists(vsCodeUserFile().parent_path())) return true;
    return onLoginPath("code", options);
}

bool vscodeInstalled(const AgentConfigOptions& options) {
    return vscodeFlatpakInstalled(options) || vscodeNativeInstalled(options);
}

// The user files the writer writes, one per install: the flatpak's when a
// flatpak install is present, the native one when a native install is or no
// flatpak is.
std::vector<fs::path> vsCodeUserFilesToWrite(const AgentConfigOptions& options) {
    const bool flatpak = vscodeFlatpakInstalled(options);
    std::vector<fs::path> files;
    if (!flatpak || vscodeNativeInstalled(options)) files.push_back(vsCodeUserFile());
    if (flatpak) files.push_back(vsCodeFlatpakUserFile());
    return files;
}

// An agent whose presence is its configuration file.
AgentConfigStatus fileAgentStatus(const fs::path& file, std::string_view serversKey) {
    if (!pathExists(file)) return AgentConfigStatus::notDetected;
    return ConfigFile::hasOurServer(file, serversKey) ? AgentConfigStatus::configured : AgentConfigStatus::detected;
}

// Configured only when every install the writer writes for reads our
// entry: with a native and a flatpak VS Code, one file naming us leaves the
// other VS Code unconnected.
AgentConfigStatus vsCodeStatus(const AgentConfigOptions& options) {
    const auto files = vsCodeUserFilesToWrite(options);
    if (std::all_of(files.begin(), files.end(), vscodeNamesUs)) return AgentConfigStatus::configured;
    return vscodeInstalled(options) ? AgentConfigStatus::detected : AgentConfigStatus::notDetected;
}

// A folder for a message: its name may come from a file, and a control
// character in it must not pass for the message's own line.
std::string shownFolder(const fs::path& folder) { return escapedControls(folder.string()); }

// What an entry runs, command and arguments, for a message.
std::string describeRun(const std::optional<std::string>& command, std::string_view args) {
    if (!command) return fill(t::claudeCodeNoCommand);
    return escapedControls(args.empty() ? *command : *command + " " + std::string(args));
}

std::string joinedArgs(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& arg : args) out += (out.empty() ? "" : " ") + arg;
    return out;
}

// Detection must never fail: whatever escapes a check counts as not found.
template <typename Check>
AgentConfigStatus neverThrowing(Check check) noexcept {
    try {
        return check();
    } catch (...) {
        return AgentConfigStatus::notDetected;
    }
}

std::string installedServerPath(const AgentConfigOptions& options) {
    return fs::absolute(qelt::ServerInstaller::installMCPHelper(options.serverSource)).string();
}

json httpEntry() { return json{{"url", QeltPaths::mcpHTTPURLString()}}; }

}  // namespace

std::string_view rawValue(AgentConfigStatus status) {
    switch (status) {
    case AgentConfigStatus::unknown: return "unknown";
    case AgentConfigStatus::notDetected: return "notDetected";
    case AgentConfigStatus::detected: return "detected";
    case AgentConfigStatus::configured: return "configured";
    }
    return "unknown";
}

std::optional<AgentConfigStatus> agentConfigStatusFromRawValue(std::string_view raw) {
    for (const auto status : {AgentConfigStatus::unknown, AgentConfigStatus::notDetected, AgentConfigStatus::detected,
                              AgentConfigStatus::configured}) {
        if (rawValue(status) == raw) return status;
    }
    return std::nullopt;
}

AgentConfigStatus AgentDetections::statusOf(Agent agent) const {
    for (const auto& detection : agents) {
        if (detection.agent == agent) return detection.status;
    }
    return AgentConfigStatus::unknown;
}

fs::path AgentConfigOptions::shell() const { return loginShell.empty() ? LoginShell::userShell() : loginShell; }

AgentDetections detectAgents(const AgentConfigOptions& options) {
    return AgentDetections{{{
        {Agent::cursor, neverThrowing([] { return fileAgentStatus(cursorConfigFile(), kCursorServersKey); })},
        {Agent::vsCode, neverThrowing([&] { return vsCodeStatus(options); })},
        {Agent::claudeCode, neverThrowing([&] { return claudeCodeStatus(options); })},
        {Agent::claudeDesktop,
         neverThrowing([] { return fileAgentStatus(claudeDesktopConfigFile(), kClaudeDesktopServersKey); })},
    }}};
}

std::string addToCursor(const AgentConfigOptions&) {
    ConfigFile::writeServerEntry(cursorConfigFile(), kCursorServersKey, httpEntry(), ConfigFile::Backup::always);
    return fill(t::addedToCursor, {QeltPaths::mcpHTTPURLString(), QeltPaths::mcpServerName});
}

std::string addToVSCode(const AgentConfigOptions& options) {
    json entry = httpEntry();
    entry["type"] = "http";
    const std::vector<fs::path> files = vsCodeUserFilesToWrite(options);
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            ConfigFile::writeServerEntry(files[i], kVSCodeServersKey, entry, ConfigFile::Backup::always,
                                         ConfigFile::Syntax::jsonWithComments);
        } catch (const AgentConfigError& e) {
            if (i == 0) throw;
            throw AgentConfigError(fill(t::vsCodePartlyWritten, {files[0].string(), e.what()}));
        }
    }
    return fill(t::addedToVSCode, {QeltPaths::mcpHTTPURLString(), QeltPaths::mcpServerName});
}

std::string addToClaudeDesktop(const AgentConfigOptions& options) {
    const json entry{{"command", installedServerPath(options)}, {"args", json::array()}};
    ConfigFile::writeServerEntry(claudeDesktopConfigFile(), kClaudeDesktopServersKey, entry,
                                 ConfigFile::Backup::whenDroppingContent);
    return fill(t::addedToClaudeDesktop);
}

namespace {

// A `claude mcp` command's output; one that outlives the deadline is an
// error, since the registration may or may not exist then: its fix,
// `replace`, must work whether or not an entry of our name exists.
LoginShell::Output runClaude(const std::string& command, const std::string& replace,
                             std::chrono::milliseconds deadline, const fs::path& shell) {
    LoginShell::Output output = LoginShell::runWithoutProfileOutput(command, deadline, shell);
    if (output.timedOut) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
        const QStringView text = seconds == 1 ? t::claudeCodeTimedOutOneSecond : t::claudeCodeTimedOut;
        throw AgentConfigError(fill(text, {std::to_string(seconds), replace}));
    }
    return output;
}

[[noreturn]] void throwClaudeFailed(QStringView step, const LoginShell::Output& output, const std::string& fix) {
    throw AgentConfigError(fill(t::claudeCodeFailed, {fill(step), std::to_string(output.exitStatus),
                                                      escapedControls(output.said(), /*keepLineEnds=*/true), fix}));
}

bool saysAlreadyExists(std::string_view output) {
    std::string lower(output);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower.find("already exists") != std::string::npos;
}

// Whether `claude mcp get` said anything we understand about the entry.
bool isReadable(const ClaudeCodeEntry& entry) { return entry.command || !entry.scopeLabel.empty(); }

// An entry's command and arguments for a message, in the command line's words.
std::string whatItRan(const ClaudeCodeEntry& entry) { return describeRun(entry.command, entry.args); }

// The scopes whose entries `claude mcp remove -s <scope>` removes for the
// user alone; a project's entry lives in its shared .mcp.json.
bool isPrivateScope(std::string_view scope) { return scope == "local" || scope == "user"; }

// An entry removed, and the folder its removal ran in.
struct Removed {
    fs::path folder;
    ClaudeCodeEntry entry;
};

// What the registration works with: the CLI's own words for our server and
// the add command the user can run by hand. Commands that concern a folder's
// local or project entries run in that folder (`cd` to it first: the login
// profile may have moved the shell elsewhere); a folder name is outside
// input and only ever one quoted word.
struct ClaudeCall {
    std::chrono::milliseconds deadline;
    fs::path shell;
    std::string name;
    std::string serverPath;
    std::string add;

    [[nodiscard]] static std::string inFolder(const fs::path& folder, const std::string& command) {
        if (folder.empty()) return command;
        return "cd " + LoginShell::quoted(folder.string()) + " && " + command;
    }

    // The entry `claude mcp get` shows in the folder, the one Claude Code
    // runs there; none when the command fails (no entry of that name). A
    // command line from before scopes shows no scope: its entries are the
    // user's.
    [[nodiscard]] std::optional<ClaudeCodeEntry> winner(const fs::path& folder) const {
        const LoginShell::Output shown =
            runClaude(inFolder(folder, "claude mcp get " + name), replace(), deadline, shell);
        if (shown.exitStatus != 0) return std::nullopt;
        ClaudeCodeEntry entry = claudeEntryFromGet(shown.text);
        if (entry.scope.empty() && entry.command) entry.scope = "user";
        return entry;
    }
    // The installed server with no arguments of its own.
    [[nodiscard]] bool isOurs(const ClaudeCodeEntry& entry) const {
        return entry.command == serverPath && entry.args.empty();
    }

    [[nodiscard]] std::string removeCommand(std::string_view scope) const {
        return "claude mcp remove " + name + " -s " + std::string(scope);
    }
    // What makes the user entry ours whether or not one exists (the add
    // alone refuses an existing name).
    [[nodiscard]] std::string replace() const { return removeCommand("user") + " 2>/dev/null; " + add; }
    // What the user runs to take an entry of that scope out of the way.
    [[nodiscard]] std::string fixFor(const fs::path& folder, std::string_view scope) const {
        if (scope == "user") return removeCommand(scope) + " && " + add;
        return inFolder(folder, removeCommand(scope));
    }

    [[nodiscard]] LoginShell::Output tryRemove(const fs::path& folder, std::string_view scope) const {
        return runClaude(scope == "user" ? removeCommand(scope) : inFolder(folder, removeCommand(scope)),
                         replace(), deadline, shell);
    }
    void remove(const fs::path& folder, std::string_view scope) const {
        const LoginShell::Output removed = tryRemove(folder, scope);
        if (removed.exitStatus != 0) throwClaudeFailed(t::claudeCodeStepRemove, removed, fixFor(folder, scope));
    }

    // What is wrong with the entry that wins in the folder: none when it is
    // ours, else the message naming it and the fix. `shownLocal` stands for
    // an entry the command line would not describe (the folder cannot be
    // entered, say): what Claude Code's configuration lists for it.
    [[nodiscard]] std::optional<std::string> problemWith(const fs::path& folder,
                                                         const std::optional<ClaudeCodeEntry>& entry,
                                                         const ClaudeCodeEntry* shownLocal = nullptr) const {
        if (entry && isOurs(*entry)) return std::nullopt;
        if (shownLocal && !(entry && isReadable(*entry)))
            return fill(t::claudeCodeStillLocal,
                        {name, shownFolder(folder), whatItRan(*shownLocal), serverPath, fixFor(folder, "local")});
        if (!entry) return fill(t::claudeCodeNoEntry, {name, add});
        if (!isReadable(*entry)) return fill(t::claudeCodeUnreadable, {name, serverPath});
        const std::string ran = whatItRan(*entry);
        if (entry->scope == "project") {
            // `claude mcp remove -s project` edits the .mcp.json of the
            // folder it runs in: the one that holds the file.
            const fs::path file = projectMcpFile(folder);
            return fill(t::claudeCodeProjectEntry, {name, ran, shownFolder(folder), shownFolder(file), serverPath,
                                                    inFolder(file.parent_path(), removeCommand("project"))});
        }
        if (entry->scope == "local")
            return fill(t::claudeCodeStillLocal, {name, shownFolder(folder), ran, serverPath, fixFor(folder, "local")});
        if (entry->scope == "user")
            return fill(t::claudeCodeStillOther, {name, entry->scope, ran, serverPath, fixFor(folder, "user")});
        return fill(t::claudeCodeOtherScope, {name, escapedName(entry->scopeLabel), ran, serverPath});
    }
};

// What was removed, in words, one sentence each.
std::string removedText(const ClaudeCall& call, const std::vector<Removed>& removed) {
    std::string out;
    for (const auto& [folder, entry] : removed) {
        const std::string ran = whatItRan(entry);
        out += entry.scope == "local" ? fill(t::claudeCodeRemovedLocal, {call.name, shownFolder(folder), ran})
                                      : fill(t::claudeCodeRemovedUser, {call.name, ran});
        out += ' ';
    }
    return out;
}

// The local entries Claude Code keeps for other folders than `here` that run
// anything else: each is removed in its folder, so the user entry (ours by
// now) runs there; one that stays, or whose removal uncovers a project's
// entry of another command, is a problem named in `problems`.
void replaceLocalEntriesElsewhere(const ClaudeCall& call, const fs::path& configFile, const fs::path& here,
                                  std::vector<Removed>& removed, std::vector<std::string>& problems) {
    for (const LocalEntry& local : staleLocalEntries(readClaudeConfig(configFile), call.serverPath)) {
        if (isSameFolder(local.folder, here)) continue;
        const ClaudeCodeEntry listed{"local", {}, local.entry.command, joinedArgs(local.entry.args)};
        const bool removedThere = call.tryRemove(local.folder, "local").exitStatus == 0;
        const std::optional<ClaudeCodeEntry> winner = call.winner(local.folder);
        if (removedThere && !(winner && winner->scope == "local")) removed.push_back({local.folder, listed});
        if (auto problem = call.problemWith(local.folder, winner, &listed)) problems.push_back(std::move(*problem));
    }
}

}  // namespace

// Claude Code runs the entry of our name that wins across its scopes: a
// local one (for the folder the command runs in) over the project's
// .mcp.json over the user's. One that runs anything but the installed server
// is taken out of the way in its own scope, the user entry is made ours, and
// only a winner that then runs the installed server counts as done, here
// and in every folder Claude Code keeps a local entry for. A project's file
// is the project's: its entry is named, never edited.
std::string addToClaudeCode(const AgentConfigOptions& options) {
    const std::string serverPath = installedServerPath(options);
    const std::string name(QeltPaths::mcpServerName);
    const std::string add = "claude mcp add --scope user " + name + " -- " + LoginShell::quoted(serverPath);
    const auto setup = claudeSetup(options);
    if (!setup) throw qelt::BrantwellError(kClaudeCodeNotFoundCode, fill(t::claudeCodeNotFound, {add}));
    (void)runShell("claude mcp remove --scope user " + std::string(QeltPaths::legacyMCPServerName) + " >/dev/null 2>&1",
                   setup->deadline, setup->shell);
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    const ClaudeCall call{setup->deadline, setup->shell, name, serverPath, add};

    // Each private scope at most once: a removal that does not take leaves
    // the same winner, which the check at the end reports.
    std::vector<Removed> removed;
    std::optional<ClaudeCodeEntry> winner = call.winner(here);
    while (winner && !call.isOurs(*winner) && isPrivateScope(winner->scope) &&
           std::none_of(removed.begin(), removed.end(), [&](const auto& r) { return r.entry.scope == winner->scope; })) {
        call.remove(here, winner->scope);
        removed.push_back({here, *winner});
        winner = call.winner(here);
    }

    // The user entry is what every other folder sees: make it ours, unless
    // it is the winner (ours, or one whose removal did not take, which the
    // check below names).
    std::optional<std::string> addedText;
    if (!(winner && winner->scope == "user")) {
        LoginShell::Output added = runClaude(add, call.replace(), call.deadline, call.shell);
        if (added.exitStatus != 0) {
            if (!saysAlreadyExists(added.said())) throwClaudeFailed(t::claudeCodeStepAdd, added, add);
            // A user entry behind a local or project one: `get` cannot show
            // what it runs, so it is replaced.
            call.remove(here, "user");
            added = runClaude(add, call.replace(), call.deadline, call.shell);
            if (added.exitStatus != 0) throwClaudeFailed(t::claudeCodeStepAdd, added, call.fixFor(here, "user"));
        }
        addedText = added.text;
    }

    if (auto problem = call.problemWith(here, call.winner(here))) throw AgentConfigError(*problem);
    const std::size_t removedHere = removed.size();
    std::vector<std::string> problems;
    replaceLocalEntriesElsewhere(call, setup->configFile, here, removed, problems);
    if (!problems.empty()) {
        std::string text = removedText(call, removed);
        for (std::size_t i = 0; i < problems.size(); ++i) text += (i == 0 ? "" : "\n\n") + problems[i];
        throw AgentConfigError(text);
    }

    if (removed.size() == 1 && removedHere == 1 && removed.front().entry.scope == "user") {
        const auto& old = removed.front().entry;
        return old.command ? fill(t::claudeCodeReplaced, {name, whatItRan(old), serverPath})
                           : fill(t::claudeCodeReplacedOther, {name, serverPath});
    }
    if (!removed.empty()) return removedText(call, removed) + fill(t::claudeCodeNowRuns, {name, serverPath});
    if (!addedText) return fill(t::claudeCodeAlreadyOurs, {name, serverPath});
    return addedText->empty() ? fill(t::addedToClaudeCode) : *addedText;
}

}  // namespace korvani::agentconfig
