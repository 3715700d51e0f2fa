// Claude Code through a fake `claude` that only the login shell's profile
// puts on PATH: detection from `claude mcp list`, and registration with
// `claude mcp add`.

#include <gtest/gtest.h>

#include "AgentConfig/AgentConfiguration.h"
#include "AgentConfig/LoginShell.h"
#include "AgentTestSupport.h"
#include "base/Errors.h"

namespace korvani::agentconfig::test {
namespace {

using S = AgentConfigStatus;
using Args = std::vector<std::string>;

TEST(ClaudeCode, DetectedFromItsServerList) {
    AgentHome home;
    const std::string ours = home.installedServer().string();
    const struct {
        std::string name;
        std::string list;
        S expected;
    } cases[] = {
        {"no servers", "No MCP servers configured. Use `claude mcp add` to add a server.", S::detected},
        {"others only", "github: npx gh-mcp - \xE2\x9C\x93 Connected\nslack: https://x/mcp (HTTP) - \xE2\x9C\x97 Failed",
         S::detected},
        {"ours in capitals", "Checking MCP server health\xE2\x80\xA6\r\n\r\nKORVANI: " + ours + " - \xE2\x9C\x93 Connected\r\n",
         S::configured},
        {"qelt anywhere", "something-Qelt: " + ours, S::configured},
        {"legacy name", "Brantwell: " + ours + " - \xE2\x9C\x93 Connected", S::configured},
        // An entry left pointing at a server that is gone connects nothing.
        {"ours, at an old path", "korvani: /opt/old/qelt-mcp - \xE2\x9C\x97 Failed to connect", S::detected},
        {"ours, at a longer path", "korvani: " + ours + "-old - \xE2\x9C\x97 Failed to connect", S::detected},
        {"our server under another name", "github: " + ours + " - \xE2\x9C\x93 Connected", S::detected},
        {"garbage that is not UTF-8", "korvani: " + ours + " \xFF\xFE\x80", S::detected},
    };
    for (const auto& c : cases) {
        home.addFakeClaude(c.list);
        EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::claudeCode), c.expected) << c.name;
    }
    // The list is asked for on every detection.
    const auto calls = home.claudeCallLog();
    EXPECT_EQ(calls.size(), std::size(cases));
    for (const auto& call : calls) EXPECT_EQ(call, (Args{"mcp", "list"}));
}

TEST(ClaudeCode, AListThatHangsPastTheDeadlineCountsAsEmpty) {
    AgentHome home;
    // It names our server, then never finishes.
    home.addProgram("claude", "echo korvani; exec sleep 300");
    AgentConfigOptions options = home.options();
    options.shellDeadline = std::chrono::seconds(1);
    EXPECT_EQ(detectAgents(options).statusOf(Agent::claudeCode), S::detected);
}

TEST(ClaudeCode, MissingCommandLine) {
    if (AgentHome::onSystemLoginPath("claude")) GTEST_SKIP() << "a real claude is installed on this machine";
    AgentHome home;
    EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::claudeCode), S::notDetected);
    try {
        (void)addToClaudeCode(home.options());
        ADD_FAILURE() << "no error";
    } catch (const qelt::BrantwellError& e) {
        EXPECT_EQ(e.code(), kClaudeCodeNotFoundCode);
        EXPECT_STREQ(e.domain(), "Brantwell");
        // The path is quoted for the shell: the home folder holds a blank and a quote.
        const std::string path = home.installedServer().string();
        const std::string quoted = "'" + path.substr(0, path.find('\'')) + "'\\''" + path.substr(path.find('\'') + 1) + "'";
        EXPECT_EQ(e.description(), "Claude Code CLI not found. Run:\nclaude mcp add --scope user korvani -- " + quoted);
    }
}

TEST(ClaudeCode, RegistersTheInstalledServerAsOneArgument) {
    AgentHome home;
    const std::string ours = home.installedServer().string();
    home.addStatefulClaude();
    EXPECT_EQ(addToClaudeCode(home.options()), "Added stdio MCP server korvani with command: " + ours + "  to user config");
    EXPECT_EQ(home.claudeCallLog(), (std::vector<Args>{{"mcp", "remove", "--scope", "user", "brantwell"},
                                                       {"mcp", "get", "korvani"},
                                                       {"mcp", "add", "--scope", "user", "korvani", "--", ours},
                                                       {"mcp", "get", "korvani"}}));
    EXPECT_EQ(home.claudeEntry("user"), ours);
    EXPECT_EQ(modeOf(home.installedServer()), 0755U);

    // A failure other than an existing entry is an error with the command's words.
    home.addFakeClaude("", "echo 'error: unknown option --scope' >&2; exit 2");
    try {
        (void)addToClaudeCode(home.options());
        ADD_FAILURE() << "no error";
    } catch (const AgentConfigError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Claude Code could not add the server (exit status 2):\n"
                                              "error: unknown option --scope\nRun:\nclaude mcp add --scope user korvani -- '",
                                              0),
                  0U)
            << e.what();
    }
    // An add that prints nothing and an entry the command line then shows.
    const std::string addedMark = LoginShell::quoted((home.root() / "added").string());
    home.addProgram("claude", "case \"$2\" in add) : > " + addedMark + ";;\nget) [ -f " + addedMark +
                                  " ] || exit 1; printf 'korvani:\\n  Scope: User config\\n  Command: %s\\n' " +
                                  LoginShell::quoted(ours) + ";;\n*) exit 1;; esac");
    EXPECT_EQ(addToClaudeCode(home.options()), "Added to Claude Code.");
}

// The login shells run in the folder the app runs in (the home folder when
// started from the desktop): the folder Claude Code's local and project
// entries belong to.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : m_previous(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(m_previous); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path m_previous;
};

// Claude Code runs the entry of our name that wins across its scopes (local
// over project over user): a stale one is removed in its own scope and ours
// made to win, a project's .mcp.json is named and left alone, and only a
// winner that runs the installed server is reported as done.
TEST(ClaudeCode, AnExistingEntryIsCheckedAndAStaleOneReplaced) {
    AgentHome home;
    const InFolder inHome(home.home());
    const std::string ours = home.installedServer().string();
    const std::string folder = fs::current_path().string();
    const std::string quotedFolder = LoginShell::quoted(folder);
    const std::string add = "claude mcp add --scope user korvani -- " + LoginShell::quoted(ours);
    const std::string old = "/opt/old/qelt-mcp";
    const std::string older = "/opt/older/qelt-mcp";
    const std::string http = "http://127.0.0.1:18742/mcp";
    const std::string added = "Added stdio MCP server korvani with command: " + ours + "  to user config";
    const std::string nowOurs = "Claude Code now runs korvani from " + ours + ".";
    const std::string removedLocal = "Removed Claude Code's local korvani entry for " + folder + ", which ran " + old + ". ";
    using Entry = std::optional<std::string>;
    const struct {
        std::string name;
        Entry user, local, project;
        bool keepsRemoved;
        std::string says;  // the confirmation, or the error
        bool fails;
        std::vector<std::string> removedScopes;  // `claude mcp remove korvani -s <scope>` calls
        Entry userAfter, localAfter;
    } cases[] = {
        {"nothing yet", {}, {}, {}, false, added, false, {}, ours, {}},
        {"already ours", ours, {}, {}, false, "Claude Code already runs korvani from " + ours + ".", false, {}, ours, {}},
        {"user stale", old, {}, {}, false, "Claude Code's korvani entry ran " + old + "; it now runs " + ours + ".",
         false, {"user"}, ours, {}},
        // The command line's words are shown, never cut or disguised by what they hold.
        {"user stale, a control character in its command", "/opt/old\x01x", {}, {}, false,
         "Claude Code's korvani entry ran /opt/old\\u0001x; it now runs " + ours + ".", false, {"user"}, ours, {}},
        {"user entry over HTTP", http, {}, {}, false,
         "Claude Code's korvani entry ran no local command; it now runs " + ours + ".", false, {"user"}, ours, {}},
        {"local stale", {}, old, {}, false, removedLocal + nowOurs, false, {"local"}, ours, {}},
        {"local stale, user ours", ours, old, {}, false, removedLocal + nowOurs, false, {"local"}, ours, {}},
        {"local stale, user stale", older, old, {}, false,
         removedLocal + "Removed Claude Code's user korvani entry, which ran " + older + ". " + nowOurs, false,
         {"local", "user"}, ours, {}},
        // Ours in this folder already; the user entry hidden behind it is made ours.
        {"local ours, no user entry", {}, ours, {}, false, added, false, {}, ours, ours},
        {"local ours, user stale behind it", old, ours, {}, false, added, false, {"user"}, ours, ours},
        {"project file naming another command", {}, {}, old, false,
         "The project's .mcp.json at " + folder + "/.mcp.json names another korvani server (" + old +
             "), and Claude Code runs that one in " + folder + " instead of " + ours +
             ". Korvani does not edit project files. To use " + ours + " there, remove the project's entry:\ncd " +
             quotedFolder + " && claude mcp remove korvani -s project",
         true, {}, ours, {}},
        {"project file behind a stale local entry", {}, old, older, false,
         "The project's .mcp.json at " + folder + "/.mcp.json names another korvani server (" + older, true,
         {"local"}, ours, {}},
        {"project file naming ours", {}, {}, ours, false, added, false, {}, ours, {}},
        // The command line says it removed the entry but still runs it.
        {"local stale that stays", {}, old, {}, true,
         "Claude Code still runs korvani from its local entry (" + old + "), not " + ours + ". Run:\ncd " +
             quotedFolder + " && claude mcp remove korvani -s local",
         true, {"local"}, ours, old},
        {"user stale that stays", old, {}, {}, true,
         "Claude Code still runs korvani from its user entry (" + old + "), not " + ours +
             ". Run:\nclaude mcp remove korvani -s user && " + add,
         true, {"user"}, old, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home.addStatefulClaude(c.user);
        home.setClaudeEntry("local", c.local);
        const fs::path projectFile = home.home() / ".mcp.json";
        std::error_code ec;
        fs::remove(projectFile, ec);
        if (c.project) writeFile(projectFile, AgentHome::projectMcpJson(*c.project));
        if (c.keepsRemoved) home.setClaudeKeepsRemovedEntries();
        const std::size_t before = home.claudeCallLog().size();

        std::string said;
        bool failed = false;
        try {
            said = addToClaudeCode(home.options());
        } catch (const AgentConfigError& e) {
            said = e.what();
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
        if (c.fails) {
            EXPECT_EQ(said.rfind(c.says, 0), 0U) << said;
        } else {
            EXPECT_EQ(said, c.says);
        }
        EXPECT_EQ(home.claudeEntry("user"), c.userAfter);
        EXPECT_EQ(home.claudeEntry("local"), c.localAfter);
        // A project's file is never edited.
        if (c.project) {
            EXPECT_EQ(readFile(projectFile), AgentHome::projectMcpJson(*c.project));
        }

        std::vector<std::string> removedScopes;
        const auto calls = home.claudeCallLog();
        for (std::size_t i = before; i < calls.size(); ++i) {
            if (calls[i].size() == 5 && calls[i][1] == "remove" && calls[i][2] == "korvani" && calls[i][3] == "-s")
                removedScopes.push_back(calls[i][4]);
        }
        EXPECT_EQ(removedScopes, c.removedScopes);
        // The last word is always the command line's own: which entry wins.
        EXPECT_EQ(calls.back(), (Args{"mcp", "get", "korvani"}));
        EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::claudeCode), c.fails ? S::detected : S::configured);
    }
}

TEST(ClaudeCode, TheEntryFromItsDescription) {
    EXPECT_EQ(
        claudeEntryFromGet("korvani:\r\n  Scope: User config\r\n  Type: stdio\r\n  Command: /a b/qelt-mcp \r\n  Args: \r\n")
            .command,
        "/a b/qelt-mcp");
    EXPECT_EQ(claudeEntryFromGet("korvani:\n  Type: http\n  URL: http://127.0.0.1:18742/mcp\n").command, std::nullopt);
    EXPECT_EQ(claudeEntryFromGet("").command, std::nullopt);
    const struct {
        std::string output;
        std::string scope;
        std::string label;
    } cases[] = {
        {"korvani:\n  Scope: Local config (private to you in this project)\n  Command: /x\n", "local",
         "Local config (private to you in this project)"},
        {"korvani:\n  Scope: Project config (shared via .mcp.json)\n", "project", "Project config (shared via .mcp.json)"},
        {"korvani:\r\n  Scope: User config (available in all your projects)\r\n", "user",
         "User config (available in all your projects)"},
        {"korvani:\n  Scope: local\n", "local", "local"},
        {"korvani:\n  Scope: Enterprise config (managed)\n", "enterprise", "Enterprise config (managed)"},
        {"korvani:\n  Command: /x\n", "", ""},
    };
    for (const auto& c : cases) {
        const ClaudeCodeEntry entry = claudeEntryFromGet(c.output);
        EXPECT_EQ(entry.scope, c.scope) << c.output;
        EXPECT_EQ(entry.scopeLabel, c.label) << c.output;
    }
}

TEST(ClaudeCode, AHomeFolderNameThatIsNotUTF8StillReachesIt) {
    AgentHome home;
    home.addStatefulClaude();
    const fs::path latin1Home = home.root() / "caf\xE9 home";
    fs::create_directories(latin1Home);
    fs::copy_file(home.home() / ".profile", latin1Home / ".profile");
    qelt::test::ScopedEnv env("HOME", latin1Home.string());
    // The command line's description of the entry then is no UTF-8 either:
    // whether it runs our server cannot be read back, and is not claimed.
    try {
        (void)addToClaudeCode(home.options());
        ADD_FAILURE() << "no error";
    } catch (const AgentConfigError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Korvani could not read Claude Code's description of its korvani entry, so it cannot tell whether "
                  "the entry runs " +
                      (latin1Home / ".brantwell" / "qelt-mcp").string() + ". See the entry with:\nclaude mcp get korvani");
    }
    const auto calls = home.claudeCallLog();
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(calls[2].back(), (latin1Home / ".brantwell" / "qelt-mcp").string());
    EXPECT_EQ(home.claudeEntry("user"), (latin1Home / ".brantwell" / "qelt-mcp").string());
    // JSON cannot carry those bytes: Claude Desktop's writer says so and writes nothing.
    EXPECT_THROW((void)addToClaudeDesktop(home.options()), AgentConfigError);
    EXPECT_FALSE(fs::exists(home.claudeDesktopFile()));
}

TEST(ClaudeCode, AnAddThatHangsIsAnErrorNotASuccess) {
    AgentHome home;
    home.addFakeClaude("", "exec sleep 300");
    AgentConfigOptions options = home.options();
    options.shellDeadline = std::chrono::seconds(1);
    try {
        (void)addToClaudeCode(options);
        ADD_FAILURE() << "no error";
    } catch (const AgentConfigError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Claude Code did not answer within 1 second. Run:\nclaude mcp add ", 0), 0U)
            << e.what();
    }
}

TEST(ClaudeCode, InstallerFailureStopsBeforeAnyCommand) {
    AgentHome home;
    home.addFakeClaude("");
    const fs::path previous = fs::current_path();
    fs::current_path(home.home());
    AgentConfigOptions options = home.options();
    options.serverSource = home.home() / "no such server";
    EXPECT_THROW((void)addToClaudeCode(options), qelt::BrantwellError);
    fs::current_path(previous);
    EXPECT_TRUE(home.claudeCallLog().empty());
}

}  // namespace
}  // namespace korvani::agentconfig::test
