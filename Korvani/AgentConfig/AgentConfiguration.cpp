#include "AgentConfig/AgentConfiguration.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "AgentConfig/TextFill.h"
#include "KorvaniTexts.h"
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

// For each user file, native then flatpak: the file, then "mcp.json" in
// every visible entry of the profiles folder beside it (listing order;
// nothing checked to exist).
std::vector<fs::path> vscodeConfigFiles() {
    std::vector<fs::path> files;
    for (const fs::path& userFile : {vsCodeUserFile(), vsCodeFlatpakUserFile()}) {
        files.push_back(userFile);
        std::error_code ec;
        fs::directory_iterator it(userFile.parent_path() / "profiles", ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name.front() == '.') continue;
            files.push_back(it->path() / "mcp.json");
        }
    }
    return files;
}

bool vscodeHasOurServer() {
    const auto files = vscodeConfigFiles();
    return std::any_of(files.begin(), files.end(), [](const fs::path& f) {
        return ConfigFile::hasOurServer(f, kVSCodeServersKey, ConfigFile::Syntax::jsonWithComments);
    });
}

bool pathExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool anyExists(const std::vector<fs::path>& places) { return std::any_of(places.begin(), places.end(), pathExists); }

std::string runShell(std::string_view command, const AgentConfigOptions& options) {
    return LoginShell::run(command, options.shellDeadline).text;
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
    return !runShell("command -v code", options).empty();
}

bool vscodeInstalled(const AgentConfigOptions& options) {
    return vscodeFlatpakInstalled(options) || vscodeNativeInstalled(options);
}

// An agent whose presence is its configuration file.
AgentConfigStatus fileAgentStatus(const fs::path& file, std::string_view serversKey) {
    if (!pathExists(file)) return AgentConfigStatus::notDetected;
    return ConfigFile::hasOurServer(file, serversKey) ? AgentConfigStatus::configured : AgentConfigStatus::detected;
}

AgentConfigStatus vsCodeStatus(const AgentConfigOptions& options) {
    if (vscodeHasOurServer()) return AgentConfigStatus::configured;
    return vscodeInstalled(options) ? AgentConfigStatus::detected : AgentConfigStatus::notDetected;
}

AgentConfigStatus claudeCodeStatus(const AgentConfigOptions& options) {
    // No second login shell for a `claude` that is not there.
    if (runShell("command -v claude", options).empty()) return AgentConfigStatus::notDetected;
    return claudeListShowsOurServer(runShell("claude mcp list 2>/dev/null", options)) ? AgentConfigStatus::configured
                                                                                       : AgentConfigStatus::detected;
}

}  // namespace

bool claudeListShowsOurServer(std::string_view listOutput) {
    return QeltPaths::isBrandServerKey(listOutput);
}

namespace {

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
    const bool flatpak = vscodeFlatpakInstalled(options);
    std::vector<fs::path> files;
    if (!flatpak || vscodeNativeInstalled(options)) files.push_back(vsCodeUserFile());
    if (flatpak) files.push_back(vsCodeFlatpakUserFile());
    for (const fs::path& file : files) {
        ConfigFile::writeServerEntry(file, kVSCodeServersKey, entry, ConfigFile::Backup::always,
                                     ConfigFile::Syntax::jsonWithComments);
    }
    return fill(t::addedToVSCode, {QeltPaths::mcpHTTPURLString(), QeltPaths::mcpServerName});
}

std::string addToClaudeDesktop(const AgentConfigOptions& options) {
    const json entry{{"command", installedServerPath(options)}, {"args", json::array()}};
    ConfigFile::writeServerEntry(claudeDesktopConfigFile(), kClaudeDesktopServersKey, entry,
                                 ConfigFile::Backup::whenDroppingContent);
    return fill(t::addedToClaudeDesktop);
}

std::string addToClaudeCode(const AgentConfigOptions& options) {
    const std::string server = LoginShell::quoted(installedServerPath(options));
    const std::string add = "claude mcp add --scope user " + std::string(QeltPaths::mcpServerName) + " -- " + server;
    if (runShell("command -v claude", options).empty())
        throw qelt::BrantwellError(kClaudeCodeNotFoundCode, fill(t::claudeCodeNotFound, {add}));
    (void)runShell("claude mcp remove --scope user " + std::string(QeltPaths::legacyMCPServerName) + " >/dev/null 2>&1",
                   options);
    const LoginShell::Output output = LoginShell::run(add, options.shellDeadline);
    // Silence at the deadline is no success: the registration may not exist.
    if (output.timedOut) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.shellDeadline).count();
        const QStringView text = seconds == 1 ? t::claudeCodeTimedOutOneSecond : t::claudeCodeTimedOut;
        throw AgentConfigError(fill(text, {std::to_string(seconds), add}));
    }
    return output.text.empty() ? fill(t::addedToClaudeCode) : output.text;
}

}  // namespace korvani::agentconfig
