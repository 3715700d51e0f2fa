#include "AgentTestSupport.h"

#include <fstream>
#include <map>
#include <sstream>

#include <sys/stat.h>

#include "AgentConfig/LoginShell.h"
#include "support/TempWarehouse.h"

namespace korvani::agentconfig::test {

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& file, std::string_view content, mode_t mode) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    ::chmod(file.c_str(), mode);
}

mode_t modeOf(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

AgentHome::AgentHome()
    : m_root(qelt::makeUniqueTempDir("korvani-agents")), m_home(m_root / "home dir's \xC3\xBC"), m_bin(m_root / "fake bin") {
    fs::create_directories(m_home);
    fs::create_directories(m_bin);
    m_envHome = std::make_unique<qelt::test::ScopedEnv>("HOME", m_home.string());
    m_envConfig = std::make_unique<qelt::test::ScopedEnv>("XDG_CONFIG_HOME", configHome().string());
    m_envData = std::make_unique<qelt::test::ScopedEnv>("XDG_DATA_HOME", dataHome().string());
    // bash and sh read ~/.profile, zsh ~/.zprofile.
    const std::string profile = "PATH=" + LoginShell::quoted(m_bin.string()) + ":\"$PATH\"; export PATH\n";
    writeFile(m_home / ".profile", profile);
    writeFile(m_home / ".zprofile", profile);
}

AgentHome::~AgentHome() {
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

void AgentHome::addProgram(const std::string& name, const std::string& body) const {
    writeFile(m_bin / name, "#!/bin/sh\n" + body + "\n", 0755);
}

namespace {

// The start of every fake `claude`: logs its arguments, then picks by the first two.
std::string claudeLogAndCase(const fs::path& calls) {
    return "for a in \"$@\"; do printf '%s\\037' \"$a\"; done >> " + LoginShell::quoted(calls.string()) +
           "; echo >> " + LoginShell::quoted(calls.string()) +
           "\n"
           "case \"$1 $2\" in\n";
}

}  // namespace

void AgentHome::addStatefulClaude(const std::optional<std::string>& command) const {
    const fs::path entryFile = m_root / "claude-entry";
    std::error_code ec;
    fs::remove(entryFile, ec);
    if (command) writeFile(entryFile, *command);
    const std::string entry = LoginShell::quoted(entryFile.string());
    // Arguments as our commands give them: mcp add --scope user <name> -- <path>,
    // mcp remove --scope user <name>, mcp get <name>.
    addProgram("claude", claudeLogAndCase(claudeCalls()) +
                             "'mcp list') [ -f " + entry + " ] && printf 'korvani: %s - \\342\\234\\227 Failed to connect\\n' \"$(cat " + entry + ")\";;\n"
                             "'mcp get') [ -f " + entry + " ] || { echo \"No MCP server found with name: $3\" >&2; exit 1; }\n"
                             "  c=$(cat " + entry + ")\n"
                             "  printf '%s:\\n  Scope: User config (available in all your projects)\\n  Status: \\342\\234\\227 Failed to connect\\n' \"$3\"\n"
                             "  case \"$c\" in http*) printf '  Type: http\\n  URL: %s\\n' \"$c\";;\n"
                             "  *) printf '  Type: stdio\\n  Command: %s\\n  Args: \\n  Environment:\\n' \"$c\";; esac\n"
                             "  printf '\\nTo remove this server, run: claude mcp remove \"%s\" -s user\\n' \"$3\";;\n"
                             "'mcp add') [ -f " + entry + " ] && { echo \"MCP server $5 already exists in user config\" >&2; exit 1; }\n"
                             "  printf '%s' \"$7\" > " + entry + "; echo \"Added stdio MCP server $5 with command: $7  to user config\";;\n"
                             "'mcp remove') [ \"$5\" = korvani ] && [ -f " + entry + " ] || { echo \"No user-scoped MCP server found with name: $5\" >&2; exit 1; }\n"
                             "  rm " + entry + "; echo \"Removed MCP server \\\"$5\\\" from user config\";;\n"
                             "esac");
}

std::optional<std::string> AgentHome::claudeEntry() const {
    const fs::path entryFile = m_root / "claude-entry";
    if (!fs::exists(entryFile)) return std::nullopt;
    return readFile(entryFile);
}

void AgentHome::addFakeClaude(const std::string& listOutput, const std::string& addBody) const {
    writeFile(m_root / "claude-list", listOutput);
    addProgram("claude", claudeLogAndCase(claudeCalls()) +
                             "'mcp list') cat " +
                             LoginShell::quoted((m_root / "claude-list").string()) +
                             ";;\n"
                             "'mcp add') " +
                             (addBody.empty() ? std::string(":") : addBody) +
                             ";;\n"
                             "esac");
}

std::vector<std::vector<std::string>> AgentHome::claudeCallLog() const {
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(readFile(claudeCalls()));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> args;
        std::size_t begin = 0;
        for (std::size_t end; (end = line.find('\x1f', begin)) != std::string::npos; begin = end + 1)
            args.push_back(line.substr(begin, end - begin));
        calls.push_back(args);
    }
    return calls;
}

AgentConfigOptions AgentHome::options() const {
    AgentConfigOptions options;
    options.shellDeadline = std::chrono::seconds(20);
    options.vsCodeInstallPlaces = std::vector<fs::path>{vsCodeInstallPlace()};
    options.vsCodeFlatpakInstallPlaces = std::vector<fs::path>{vsCodeFlatpakInstallPlace()};
    const fs::path server = m_root / "build" / "qelt-mcp";
    if (!fs::exists(server)) writeFile(server, "#!/bin/sh\necho server\n", 0755);
    options.serverSource = server;
    return options;
}

bool AgentHome::onSystemLoginPath(const std::string& name) {
    static std::map<std::string, bool> known;
    if (auto it = known.find(name); it != known.end()) return it->second;
    const fs::path bare = qelt::makeUniqueTempDir("korvani-bare-home");
    bool found = false;
    {
        qelt::test::ScopedEnv home("HOME", bare.string());
        found = !LoginShell::run("command -v " + name, std::chrono::seconds(20)).text.empty();
    }
    fs::remove_all(bare);
    return known[name] = found;
}

}  // namespace korvani::agentconfig::test
