#include "AgentConfig/ClaudeCodeReading.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "AgentConfig/ConfigFile.h"
#include "AgentConfig/LoginShell.h"
#include "core/QeltPaths.h"

namespace korvani::agentconfig {
namespace fs = std::filesystem;
namespace QeltPaths = qelt::QeltPaths;
using nlohmann::json;

namespace {

// Claude Code's user configuration: besides its user entries it lists, by
// folder, the local entries it keeps (and each project's history, so it may
// be large).
constexpr std::size_t kClaudeConfigMaxBytes = std::size_t{64} << 20;
constexpr std::string_view kClaudeProjectsKey = "projects";
constexpr std::string_view kClaudeServersKey = "mcpServers";

// How long the command line waits on a server (`get` and `list` check the
// entry's server first) unless MCP_TIMEOUT says otherwise.
constexpr std::chrono::milliseconds kClaudeOwnWait = std::chrono::seconds(30);
// Past a day a wait is the user's choice never to give up; kept in range.
constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(24);

// The milliseconds MCP_TIMEOUT gives, read as generously as a number
// parser that takes leading digits (blanks, a "+" before them; whatever
// follows them left out): a wait read longer than the command line's only
// makes us wait longer. None: no such digits.
std::optional<std::chrono::milliseconds> mcpTimeoutFrom(std::string_view said) {
    while (!said.empty() && (said.front() == ' ' || said.front() == '\t' || said.front() == '\n')) said.remove_prefix(1);
    if (!said.empty() && said.front() == '+') said.remove_prefix(1);
    std::uint64_t ms = 0;
    const auto [end, error] = std::from_chars(said.data(), said.data() + said.size(), ms);
    if (end == said.data()) return std::nullopt;
    if (error == std::errc::result_out_of_range || ms > static_cast<std::uint64_t>(kLongestWait.count()))
        return kLongestWait;
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

ClaudeServerEntry serverEntryFrom(const json& entry) {
    ClaudeServerEntry out;
    if (!entry.is_object()) return out;
    if (const auto command = entry.find("command"); command != entry.end() && command->is_string())
        out.command = command->get<std::string>();
    if (const auto args = entry.find("args"); args != entry.end() && args->is_array()) {
        for (const auto& arg : *args) out.args.push_back(arg.is_string() ? arg.get<std::string>() : arg.dump());
    }
    return out;
}

// The entries of the server map under "mcpServers" of `object`.
ClaudeServerEntries serverEntriesOf(const json& object) {
    ClaudeServerEntries entries;
    if (!object.is_object()) return entries;
    const auto servers = object.find(kClaudeServersKey);
    if (servers == object.end() || !servers->is_object()) return entries;
    for (const auto& [name, entry] : servers->items()) entries.insert_or_assign(name, serverEntryFrom(entry));
    return entries;
}

ClaudeServerEntries projectEntries(const fs::path& folder) {
    try {
        const auto contents = ConfigFile::read(projectMcpFile(folder));
        return contents ? serverEntriesOf(ConfigFile::parse(contents->bytes)) : ClaudeServerEntries{};
    } catch (const std::exception&) {
        return {};
    }
}

// By name, the entries Claude Code runs in `folder`: a local one for the
// folder over the project's .mcp.json over the user's.
ClaudeServerEntries entriesRunIn(const ClaudeConfig& config, const fs::path& folder) {
    ClaudeServerEntries entries = config.user;
    for (auto& [name, entry] : projectEntries(folder)) entries.insert_or_assign(name, std::move(entry));
    for (const auto& [localFolder, local] : config.local) {
        if (!isSameFolder(localFolder, folder)) continue;
        for (const auto& [name, entry] : local) entries.insert_or_assign(name, entry);
    }
    return entries;
}

bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmedLine(std::string_view line) {
    while (!line.empty() && isLineSpace(line.front())) line.remove_prefix(1);
    while (!line.empty() && isLineSpace(line.back())) line.remove_suffix(1);
    return line;
}

template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        visit(trimmedLine(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

// `command -v claude` in the login shell, where that `claude` keeps its
// user configuration, and how long it waits on a server. CLAUDE_CONFIG_DIR
// and MCP_TIMEOUT are read from the login shell, the environment every
// `claude` command here runs in, since the profile may set them whatever
// this program's environment holds. An empty folder counts as unset; a
// relative one is taken from the folder the shells start in.
std::optional<ClaudeSetup> claudeSetup(const AgentConfigOptions& options) {
    constexpr std::string_view kTimeoutSaid = "MCP_TIMEOUT=";
    constexpr std::string_view kConfigDirSaid = ";CLAUDE_CONFIG_DIR=";
    // The wait first, cut where its leading blanks, "+" and digits end (only
    // those count), so neither a ';' nor a byte that is not text in it can
    // spoil the answer, and the folder after it may hold anything; the final
    // ';' keeps blanks that end the folder's name from being trimmed.
    const fs::path shell = options.shell();
    const std::string said =
        LoginShell::runWithoutProfileOutput(
            "command -v claude >/dev/null && t=${MCP_TIMEOUT-} && printf '%s%s%s%s;' " +
                LoginShell::quoted(kTimeoutSaid) + " \"${t%%[!0-9 +]*}\" " + LoginShell::quoted(kConfigDirSaid) +
                " \"${CLAUDE_CONFIG_DIR-}\"",
            options.shellDeadline, shell)
            .text;
    if (said.rfind(kTimeoutSaid, 0) != 0 || said.back() != ';') return std::nullopt;
    const std::size_t dirAt = said.find(kConfigDirSaid);
    if (dirAt == std::string::npos) return std::nullopt;
    const std::string_view timeout = std::string_view(said).substr(kTimeoutSaid.size(), dirAt - kTimeoutSaid.size());
    const std::size_t dirStart = dirAt + kConfigDirSaid.size();
    const std::string dir = said.substr(dirStart, said.size() - dirStart - 1);

    ClaudeSetup setup;
    setup.deadline = options.claudeDeadline;
    setup.shell = shell;
    if (const auto wait = mcpTimeoutFrom(timeout); wait && *wait > kClaudeOwnWait)
        setup.deadline += *wait - kClaudeOwnWait;
    if (dir.empty()) {
        setup.configFile = QeltPaths::homeDirectory() / ".claude.json";
    } else {
        std::error_code ec;
        const fs::path absolute = fs::absolute(dir, ec);
        setup.configFile = (ec ? fs::path(dir) : absolute) / ".claude.json";
    }
    return setup;
}

ClaudeConfig readClaudeConfig(const fs::path& file) {
    json config;
    try {
        const auto contents = ConfigFile::read(file, kClaudeConfigMaxBytes);
        if (!contents) return {};
        // Only the server maps, the user's and projects → <folder> →
        // mcpServers: the histories beside them are never held.
        config = ConfigFile::parse(contents->bytes, [](int depth, const std::string& name) {
            if (depth == 1) return name == kClaudeProjectsKey || name == kClaudeServersKey;
            if (depth == 3) return name == kClaudeServersKey || name == "command" || name == "args";
            return true;
        });
    } catch (const std::exception&) {
        return {};
    }
    ClaudeConfig out;
    out.user = serverEntriesOf(config);
    if (!config.is_object()) return out;
    const auto projects = config.find(kClaudeProjectsKey);
    if (projects == config.end() || !projects->is_object()) return out;
    for (const auto& [folder, project] : projects->items()) {
        ClaudeServerEntries entries = serverEntriesOf(project);
        if (!entries.empty()) out.local.emplace_back(fs::path(folder), std::move(entries));
    }
    return out;
}

bool isSameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return a == b || fs::equivalent(a, b, ec);
}

fs::path projectMcpFile(const fs::path& folder) {
    for (fs::path dir = folder;; dir = dir.parent_path()) {
        std::error_code ec;
        if (fs::is_regular_file(dir / ".mcp.json", ec)) return dir / ".mcp.json";
        if (dir == dir.parent_path() || dir.empty()) break;
    }
    return folder / ".mcp.json";
}

bool runsOnly(const ClaudeServerEntry& entry, std::string_view serverPath) {
    return entry.command == serverPath && entry.args.empty();
}

std::vector<LocalEntry> staleLocalEntries(const ClaudeConfig& config, const std::string& serverPath) {
    std::vector<LocalEntry> stale;
    for (const auto& [folder, entries] : config.local) {
        const auto entry = entries.find(QeltPaths::mcpServerName);
        if (entry == entries.end()) continue;
        std::error_code ec;
        if (!folder.is_absolute() || !fs::is_directory(folder, ec)) continue;
        if (!runsOnly(entry->second, serverPath)) stale.push_back({folder, entry->second});
    }
    return stale;
}

// The list shows our server here, or, when it outlasts its deadline (a
// server of another name that never answers holds it up), the entries
// Claude Code runs here do: the same entries the list would have shown.
AgentConfigStatus claudeCodeStatus(const AgentConfigOptions& options) {
    // No second login shell for a `claude` that is not there.
    const auto setup = claudeSetup(options);
    if (!setup) return AgentConfigStatus::notDetected;
    const std::string ours = fs::absolute(QeltPaths::mcpHelperPath()).string();
    const LoginShell::Output list =
        LoginShell::runWithoutProfileOutput("claude mcp list 2>/dev/null", setup->deadline, setup->shell);
    const ClaudeConfig config = readClaudeConfig(setup->configFile);
    std::error_code ec;
    const ClaudeServerEntries here = entriesRunIn(config, fs::current_path(ec));
    const bool shown = list.timedOut ? std::any_of(here.begin(), here.end(),
                                                   [&](const auto& entry) {
                                                       return QeltPaths::isBrandServerKey(entry.first) &&
                                                              runsOnly(entry.second, ours);
                                                   })
                                     : claudeListShowsOurServer(list.text, ours, here);
    return shown && staleLocalEntries(config, ours).empty() ? AgentConfigStatus::configured
                                                             : AgentConfigStatus::detected;
}

// `claude mcp list` prints one "<name>: <command> <args> - <health>" line
// per server: ours is the installed server followed by the health alone.
// What follows the command is plain when it is nothing, or " - " and words
// that neither start with "-" nor hold " - " (an argument would stand
// before the " - "). Otherwise (an argument "-", a health of "- Not
// checked", a path holding " - ") the configured entry of the line's name
// tells.
bool claudeListShowsOurServer(std::string_view listOutput, std::string_view serverPath,
                              const ClaudeServerEntries& configured) {
    bool shown = false;
    forEachLine(listOutput, [&](std::string_view line) {
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos) return;
        const std::string_view name = line.substr(0, colon);
        if (!QeltPaths::isBrandServerKey(name)) return;
        std::string_view rest = line.substr(colon + 2);
        if (rest.substr(0, serverPath.size()) != serverPath) return;
        rest.remove_prefix(serverPath.size());
        if (!rest.empty() && rest.front() != ' ') return;  // a longer path
        rest = trimmedLine(rest);
        if (rest.empty() ||
            (rest.substr(0, 2) == "- " && rest.substr(2, 1) != "-" && rest.find(" - ") == std::string_view::npos)) {
            shown = true;
        } else if (rest.substr(0, 2) == "- ") {
            const auto entry = configured.find(name);
            if (entry != configured.end() && runsOnly(entry->second, serverPath)) shown = true;
        }
    });
    return shown;
}

ClaudeCodeEntry claudeEntryFromGet(std::string_view getOutput) {
    constexpr std::string_view kCommand = "Command:";
    constexpr std::string_view kArgs = "Args:";
    constexpr std::string_view kScope = "Scope:";
    ClaudeCodeEntry entry;
    std::optional<std::string> label;
    std::optional<std::string> args;
    forEachLine(getOutput, [&](std::string_view line) {
        if (!entry.command && line.substr(0, kCommand.size()) == kCommand)
            entry.command = std::string(trimmedLine(line.substr(kCommand.size())));
        if (!args && line.substr(0, kArgs.size()) == kArgs) args = std::string(trimmedLine(line.substr(kArgs.size())));
        if (!label && line.substr(0, kScope.size()) == kScope)
            label = std::string(trimmedLine(line.substr(kScope.size())));
    });
    entry.args = args.value_or("");
    // "Local config (private to you in this project)", "User config (...)",
    // "Project config (...)": the first word, in lower case.
    if (label) {
        entry.scopeLabel = *label;
        const std::string_view word = std::string_view(*label).substr(0, label->find(' '));
        std::transform(word.begin(), word.end(), std::back_inserter(entry.scope),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    }
    return entry;
}

}  // namespace korvani::agentconfig
