// Claude Code through a fake `claude` that only the login shell's profile
// puts on PATH: detection from `claude mcp list`, and registration with
// `claude mcp add`.

#include <gtest/gtest.h>

#include "AgentConfig/AgentConfiguration.h"
#include "AgentConfig/ClaudeCodeReading.h"
#include "AgentConfig/LoginShell.h"
#include "AgentTestSupport.h"
#include "base/Errors.h"

#include <nlohmann/json.hpp>

namespace korvani::agentconfig::test {
namespace {

using S = AgentConfigStatus;
using Args = std::vector<std::string>;
using nlohmann::json;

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
        {"ours, as the list prints an entry without arguments", "korvani: " + ours + "  - \xE2\x9C\x93 Connected",
         S::configured},
        {"ours without a health", "korvani: " + ours, S::configured},
        // Arguments of its own make it another server.
        {"ours, with an argument", "korvani: " + ours + " --warehouse /tmp/x - \xE2\x9C\x93 Connected", S::detected},
        {"ours, with the argument -", "korvani: " + ours + " - - \xE2\x9C\x93 Connected", S::detected},
        {"ours, with an argument and no health", "korvani: " + ours + " --stdio", S::detected},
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

// What follows the command on a line is the arguments, then the health
// check's words, which are no argument whatever they say: where the two
// could be told apart only by those words, the entry Claude Code keeps for
// the name decides.
TEST(ClaudeCode, TheListsHealthWordsAreNoArgument) {
    const std::string ours = "/home/u/.brantwell/qelt-mcp";
    const std::string untrusted = " - - Not checked (folder not trusted; run `claude` here)";
    const ClaudeServerEntry plain{ours, {}};
    const struct {
        std::string name;
        std::string line;
        std::string serverPath;
        ClaudeServerEntries configured;
        bool shown;
    } cases[] = {
        {"untrusted folder", "korvani: " + ours + untrusted, ours, {{"korvani", plain}}, true},
        {"untrusted folder, CRLF", "korvani: " + ours + untrusted + "\r\n", ours, {{"korvani", plain}}, true},
        {"untrusted folder, the argument -", "korvani: " + ours + untrusted, ours,
         {{"korvani", {ours, {"-"}}}}, false},
        {"untrusted folder, an argument", "korvani: " + ours + " --debug" + untrusted, ours,
         {{"korvani", {ours, {"--debug"}}}}, false},
        {"untrusted folder, entry of another name", "korvani: " + ours + untrusted, ours,
         {{"korvani-dev", plain}}, false},
        {"untrusted folder, nothing configured", "korvani: " + ours + untrusted, ours, {}, false},
        // The line is the command line's word on the command it runs.
        {"another command listed", "korvani: /opt/old/qelt-mcp" + untrusted, ours, {{"korvani", plain}}, false},
        {"configured over HTTP", "korvani: " + ours + untrusted, ours, {{"korvani", {std::nullopt, {}}}}, false},
        // A path holding " - ": ours, and one that only starts like ours.
        {"our path holds \" - \"", "korvani: /h/a - b/qelt-mcp" + untrusted, "/h/a - b/qelt-mcp",
         {{"korvani", {"/h/a - b/qelt-mcp", {}}}}, true},
        {"our path holds \" - \", connected", "korvani: /h/a - b/qelt-mcp  - \xE2\x9C\x93 Connected",
         "/h/a - b/qelt-mcp", {}, true},
        {"another path starting with ours and \" - \"", "korvani: /h/a - b/qelt-mcp  - \xE2\x9C\x93 Connected", "/h/a",
         {{"korvani", {"/h/a - b/qelt-mcp", {}}}}, false},
        {"another path starting with ours and \" - \", nothing configured",
         "korvani: /h/a - b/qelt-mcp  - \xE2\x9C\x93 Connected", "/h/a", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(claudeListShowsOurServer(c.line, c.serverPath, c.configured), c.shown) << c.name;
}

TEST(ClaudeCode, AListThatHangsPastTheDeadlineCountsAsEmpty) {
    AgentHome home;
    // It names our server, then never finishes.
    home.addProgram("claude", "echo korvani; exec sleep 300");
    AgentConfigOptions options = home.options();
    options.claudeDeadline = std::chrono::seconds(1);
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
         "Claude Code still runs korvani in " + folder + " from its local entry there (" + old + "), not " + ours +
             ". Run:\ncd " + quotedFolder + " && claude mcp remove korvani -s local",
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
    options.claudeDeadline = std::chrono::seconds(1);
    try {
        (void)addToClaudeCode(options);
        ADD_FAILURE() << "no error";
    } catch (const AgentConfigError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Claude Code did not answer within 1 second. Run:\n"
                                              "claude mcp remove korvani -s user 2>/dev/null; claude mcp add ",
                                              0),
                  0U)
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

// What a Connect said: its confirmation, or its error's text.
struct Outcome {
    bool failed = false;
    std::string said;
};

Outcome connect(const AgentConfigOptions& options) {
    try {
        return {false, addToClaudeCode(options)};
    } catch (const AgentConfigError& e) {
        return {true, e.what()};
    }
}

Outcome connect(const AgentHome& home) { return connect(home.options()); }

S claudeCodeStatus(const AgentHome& home) { return detectAgents(home.options()).statusOf(Agent::claudeCode); }

// The command an error ends with, for the user to run.
std::string fixIn(const std::string& error) { return error.substr(error.rfind('\n') + 1); }

std::size_t localRemovals(const AgentHome& home) {
    std::size_t n = 0;
    for (const auto& call : home.claudeCallLog())
        n += call == Args{"mcp", "remove", "korvani", "-s", "local"} ? 1 : 0;
    return n;
}

// An entry is ours only with the installed server as its command and no
// arguments of its own: one handing it others (another warehouse, say) runs
// another server.
TEST(ClaudeCode, AnEntryHandingTheServerArgumentsIsReplaced) {
    AgentHome home;
    const fs::path checkout = home.root() / "checkout";
    fs::create_directories(checkout);
    const InFolder inCheckout(checkout);
    const std::string here = fs::current_path().string();
    const std::string ours = home.installedServer().string();
    home.addStatefulClaude();
    home.setClaudeEntry("user", ours, {}, "--warehouse /tmp/old.sqlite");
    EXPECT_EQ(claudeCodeStatus(home), S::detected);
    Outcome outcome = connect(home);
    EXPECT_EQ(outcome.said,
              "Claude Code's korvani entry ran " + ours + " --warehouse /tmp/old.sqlite; it now runs " + ours + ".");
    EXPECT_EQ(home.claudeEntry("user"), ours);
    EXPECT_EQ(claudeCodeStatus(home), S::configured);

    home.setClaudeEntry("local", ours, {}, "--debug");
    EXPECT_EQ(claudeCodeStatus(home), S::detected);
    outcome = connect(home);
    EXPECT_EQ(outcome.said, "Removed Claude Code's local korvani entry for " + here + ", which ran " + ours +
                                " --debug. Claude Code now runs korvani from " + ours + ".");
    EXPECT_EQ(home.claudeEntry("local"), std::nullopt);
    EXPECT_EQ(claudeCodeStatus(home), S::configured);
}

// A login profile that prints lines looking like the command line's own
// (naming our server even) changes nothing: only the command's answer is read.
TEST(ClaudeCode, WhatTheLoginProfilePrintsIsNotTheAnswer) {
    AgentHome home;
    const InFolder inHome(home.home());
    const std::string ours = home.installedServer().string();
    std::string noise;
    for (const std::string& line : std::vector<std::string>{"korvani:", "  Scope: User config (available in all your projects)",
                                                            "  Command: " + ours, "  Args: ", "korvani: " + ours + " - ok"})
        noise += "echo " + LoginShell::quoted(line) + "\n";
    for (const char* profile : {".profile", ".zprofile"})
        writeFile(home.home() / profile, readFile(home.home() / profile) + noise);
    if (!AgentHome::onSystemLoginPath("claude")) {
        EXPECT_EQ(claudeCodeStatus(home), S::notDetected);
    }

    home.addStatefulClaude("/opt/old/qelt-mcp");
    EXPECT_EQ(claudeCodeStatus(home), S::detected);
    EXPECT_EQ(connect(home).said, "Claude Code's korvani entry ran /opt/old/qelt-mcp; it now runs " + ours + ".");
    EXPECT_EQ(home.claudeEntry("user"), ours);
    EXPECT_EQ(claudeCodeStatus(home), S::configured);
}

// Started from a checkout, Korvani runs Claude Code in a folder without
// entries of its own; the local entries Claude Code keeps for other folders
// (its ~/.claude.json lists them) are each replaced there, or named.
TEST(ClaudeCode, LocalEntriesOfOtherFoldersAreReplacedOrNamed) {
    AgentHome home;
    const fs::path checkout = home.root() / "checkout";
    // A folder name is outside input: never part of a command.
    const fs::path project = home.root() / "proj $(touch INJECTED) 'q'; touch INJECTED; \"x\"";
    const fs::path mine = home.root() / "mine";
    const fs::path gone = home.root() / "gone";
    for (const auto& folder : {checkout, project, mine, gone}) fs::create_directories(folder);
    const InFolder inCheckout(checkout);
    const std::string ours = home.installedServer().string();
    const std::string old = "/opt/old/qelt-mcp";
    const std::string homeFolder = fs::canonical(home.home()).string();
    const std::string projectFolder = fs::canonical(project).string();
    home.addStatefulClaude(ours);
    home.setClaudeEntry("local", old, home.home());
    home.setClaudeEntry("local", old + "-2", project, "--x");
    home.setClaudeEntry("local", ours, mine);
    home.setClaudeEntry("local", old, gone);
    fs::remove(gone);
    // Here Claude Code lists ours, but not in the home folder.
    EXPECT_EQ(claudeCodeStatus(home), S::detected);

    Outcome outcome = connect(home);
    EXPECT_FALSE(outcome.failed) << outcome.said;
    EXPECT_EQ(outcome.said, "Removed Claude Code's local korvani entry for " + homeFolder + ", which ran " + old +
                                ". Removed Claude Code's local korvani entry for " + projectFolder + ", which ran " +
                                old + "-2 --x. Claude Code now runs korvani from " + ours + ".");
    EXPECT_EQ(home.claudeEntry("local", home.home()), std::nullopt);
    EXPECT_EQ(home.claudeEntry("local", project), std::nullopt);
    EXPECT_EQ(home.claudeEntry("local", mine), ours);
    EXPECT_EQ(localRemovals(home), 2U);  // none in the folder already ours, none for the one gone
    for (const auto& folder : {checkout, project, home.root(), home.home()})
        EXPECT_FALSE(fs::exists(folder / "INJECTED")) << folder;
    EXPECT_EQ(claudeCodeStatus(home), S::configured);

    // A removal that does not take is named: the folder, what runs there,
    // and the command that removes it, which does once the command line does.
    home.setClaudeEntry("local", old, home.home());
    home.setClaudeKeepsRemovedEntries();
    outcome = connect(home);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.said, "Claude Code still runs korvani in " + homeFolder + " from its local entry there (" + old +
                                "), not " + ours + ". Run:\ncd " + LoginShell::quoted(homeFolder) +
                                " && claude mcp remove korvani -s local");
    EXPECT_EQ(claudeCodeStatus(home), S::detected);
    home.setClaudeKeepsRemovedEntries(false);
    EXPECT_EQ(LoginShell::run(fixIn(outcome.said), std::chrono::seconds(20)).exitStatus, 0);
    EXPECT_EQ(home.claudeEntry("local", home.home()), std::nullopt);
    EXPECT_EQ(connect(home).said, "Claude Code already runs korvani from " + ours + ".");

    // A removal that uncovers a project's entry of another command in a
    // parent folder: named, with the command run where the file is.
    const fs::path work = home.root() / "work";
    const fs::path app = work / "app";
    fs::create_directories(app);
    writeFile(work / ".mcp.json", AgentHome::projectMcpJson(old));
    home.setClaudeEntry("local", old + "-3", app);
    outcome = connect(home);
    EXPECT_TRUE(outcome.failed);
    const std::string appFolder = fs::canonical(app).string();
    const std::string workFolder = fs::canonical(work).string();
    EXPECT_EQ(outcome.said, "Removed Claude Code's local korvani entry for " + appFolder + ", which ran " + old +
                                "-3. The project's .mcp.json at " + workFolder + "/.mcp.json names another korvani server (" +
                                old + "), and Claude Code runs that one in " + appFolder + " instead of " + ours +
                                ". Korvani does not edit project files. To use " + ours +
                                " there, remove the project's entry:\ncd " + LoginShell::quoted(workFolder) +
                                " && claude mcp remove korvani -s project");
    EXPECT_EQ(readFile(work / ".mcp.json"), AgentHome::projectMcpJson(old));
    EXPECT_EQ(LoginShell::run(fixIn(outcome.said), std::chrono::seconds(20)).exitStatus, 0);
    EXPECT_EQ(connect(home).said, "Claude Code already runs korvani from " + ours + ".");
}

// The project's .mcp.json Claude Code reads may lie in a parent folder;
// `claude mcp remove -s project` edits the one in the folder it runs in.
TEST(ClaudeCode, TheFixForAParentFoldersProjectFileRunsWhereTheFileIs) {
    AgentHome home;
    const fs::path deeper = home.home() / "sub dir" / "deeper";
    fs::create_directories(deeper);
    const InFolder inDeeper(deeper);
    const std::string ours = home.installedServer().string();
    const std::string homeFolder = fs::canonical(home.home()).string();
    home.addStatefulClaude();
    writeFile(home.home() / ".mcp.json", AgentHome::projectMcpJson("/opt/old/qelt-mcp"));
    const Outcome outcome = connect(home);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.said.rfind("The project's .mcp.json at " + homeFolder + "/.mcp.json names another korvani server", 0),
              0U)
        << outcome.said;
    EXPECT_EQ(fixIn(outcome.said), "cd " + LoginShell::quoted(homeFolder) + " && claude mcp remove korvani -s project");
    // Run from where Korvani runs Claude Code, as a user pasting it would.
    const LoginShell::Output fixed = LoginShell::run(fixIn(outcome.said), std::chrono::seconds(20));
    EXPECT_EQ(fixed.exitStatus, 0) << fixed.text;
    EXPECT_EQ(connect(home).said, "Claude Code already runs korvani from " + ours + ".");
    EXPECT_EQ(claudeCodeStatus(home), S::configured);
}

// Detection reads the local entries from Claude Code's own file: one that
// runs anything else in a folder that still exists leaves Claude Code
// unconfigured, whatever the list here shows.
TEST(ClaudeCode, DetectionLooksAtEveryFoldersLocalEntry) {
    AgentHome home;
    const std::string ours = home.installedServer().string();
    home.addFakeClaude("korvani: " + ours + "  - \xE2\x9C\x93 Connected");
    const std::string there = home.home().string();
    const std::string gone = (home.root() / "gone").string();
    const auto stdio = [](const std::string& command, json args = json::array()) {
        return json{{"type", "stdio"}, {"command", command}, {"args", std::move(args)}, {"env", json::object()}};
    };
    const auto projects = [](const std::string& folder, const json& servers) {
        return json{{"projects", {{folder, {{"allowedTools", json::array()}, {"mcpServers", servers}}}}}}.dump();
    };
    // Claude Code keeps each project's history in the same file.
    json large = json::parse(projects(there, {{"korvani", stdio("/opt/old/qelt-mcp")}}));
    large["projects"][there]["history"] = json::array();
    for (int i = 0; i < 9000; ++i) large["projects"][there]["history"].push_back({{"display", std::string(1000, 'h')}});
    const struct {
        std::string name;
        std::optional<std::string> file;
        S expected;
    } cases[] = {
        {"no file", {}, S::configured},
        {"not JSON", "{\"projects\": ", S::configured},
        {"ours", projects(there, {{"korvani", stdio(ours)}}), S::configured},
        {"another command", projects(there, {{"korvani", stdio("/opt/old/qelt-mcp")}}), S::detected},
        {"ours, with arguments", projects(there, {{"korvani", stdio(ours, {"--debug"})}}), S::detected},
        {"an HTTP entry", projects(there, {{"korvani", {{"type", "http"}, {"url", "http://x/mcp"}}}}), S::detected},
        {"another command, in a file larger than an MCP file", large.dump(), S::detected},
        {"another command, for a folder that is gone", projects(gone, {{"korvani", stdio("/opt/old")}}), S::configured},
        {"another command, for a folder named relatively", projects("home", {{"korvani", stdio("/opt/old")}}),
         S::configured},
        {"another server's entry", projects(there, {{"github", stdio("/opt/old")}}), S::configured},
        // The user's entries are the list's to show.
        {"a user entry", json{{"mcpServers", {{"korvani", stdio("/opt/old")}}}}.dump(), S::configured},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(home.claudeJson(), ec);
        if (c.file) writeFile(home.claudeJson(), *c.file);
        EXPECT_EQ(claudeCodeStatus(home), c.expected) << c.name;
    }
}

// Started from a checkout, or any folder Claude Code has not trusted, its
// list checks no server and says so where the health goes: our entry is
// still ours there, and one of arguments of its own is not.
TEST(ClaudeCode, InAFolderClaudeCodeHasNotTrustedOurEntryReadsConfigured) {
    AgentHome home;
    const std::string ours = home.installedServer().string();
    const fs::path checkout = home.root() / "checkout";
    const fs::path sub = home.home() / "projects" / "app";
    for (const auto& folder : {checkout, sub}) fs::create_directories(folder);
    home.addStatefulClaude();
    bool first = true;
    for (const auto& folder : {checkout, sub, home.home()}) {
        SCOPED_TRACE(folder.string());
        const InFolder in(folder);
        EXPECT_EQ(connect(home).said, first ? "Added stdio MCP server korvani with command: " + ours + "  to user config"
                                            : "Claude Code already runs korvani from " + ours + ".");
        first = false;
        EXPECT_EQ(claudeCodeStatus(home), S::configured);
    }
    const InFolder inCheckout(checkout);
    const std::string listed = LoginShell::runWithoutProfileOutput("claude mcp list", std::chrono::seconds(20)).text;
    EXPECT_NE(listed.find("korvani: " + ours + " - - Not checked (folder not trusted; run `claude` here)"),
              std::string::npos)
        << listed;
    for (const std::string args : {"-", "--debug", "- x"}) {
        home.setClaudeEntry("user", ours, {}, args);
        EXPECT_EQ(claudeCodeStatus(home), S::detected) << args;
    }
}

// A login profile whose last output has no line feed: the command's answer
// is still found, so Claude Code and VS Code are found through the login
// shell and Connect runs.
TEST(ClaudeCode, AProfileEndingWithoutALineFeedHidesNoAnswer) {
    AgentHome home;
    const InFolder inHome(home.home());
    const std::string ours = home.installedServer().string();
    for (const char* profile : {".profile", ".zprofile"})
        writeFile(home.home() / profile, readFile(home.home() / profile) + "printf 'Welcome back'\n");
    home.addStatefulClaude();
    home.addProgram("code", "exit 0");
    EXPECT_EQ(claudeCodeStatus(home), S::detected);
    EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::vsCode), S::detected);
    EXPECT_EQ(connect(home).said, "Added stdio MCP server korvani with command: " + ours + "  to user config");
    EXPECT_EQ(claudeCodeStatus(home), S::configured);
}

// A profile that traces its commands, prints in an EXIT trap after the
// command, or prints megabytes before it: Claude Code is found and
// connected, and VS Code, absent, is not taken for present; nor is a `code`
// that is only a function of the profile's.
TEST(ClaudeCode, AProfileThatTracesOrPrintsAroundTheCommandHidesNoAnswer) {
    if (AgentHome::onSystemLoginPath("code")) GTEST_SKIP() << "a real VS Code is installed on this machine";
    AgentHome home;
    const InFolder inHome(home.home());
    const std::string ours = home.installedServer().string();
    const std::string path = readFile(home.home() / ".profile");
    for (const std::string& noise : {std::string("set -x"), std::string("trap 'echo /bin/sh' EXIT"),
                                     std::string("yes 'profile output' | head -c 6000000"),
                                     std::string("code() { echo editing; }")}) {
        SCOPED_TRACE(noise);
        for (const char* profile : {".profile", ".zprofile"}) writeFile(home.home() / profile, path + noise + "\n");
        home.addStatefulClaude();
        EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::vsCode), S::notDetected);
        EXPECT_EQ(claudeCodeStatus(home), S::detected);
        EXPECT_EQ(connect(home).said, "Added stdio MCP server korvani with command: " + ours + "  to user config");
        EXPECT_EQ(claudeCodeStatus(home), S::configured);
    }
}

// An old entry whose server never answers keeps `claude mcp get` waiting
// the command line's own 30 seconds; Korvani waits longer for it than for
// another shell command. The stand-in's wait stands for those 30 seconds
// and outlasts the shell commands' limit here.
TEST(ClaudeCode, AGetWaitingOnAServerThatNeverAnswersIsWaitedFor) {
    EXPECT_GT(AgentConfigOptions{}.claudeDeadline, std::chrono::seconds(30));
    AgentHome home;
    const InFolder inHome(home.home());
    const std::string ours = home.installedServer().string();
    const std::string old = "/opt/old/qelt-mcp";
    home.addStatefulClaude(old);
    home.setClaudeServerHangs(old, 6);
    AgentConfigOptions options = home.options();
    options.shellDeadline = std::chrono::seconds(5);
    ASSERT_GT(options.claudeDeadline, std::chrono::seconds(6));
    EXPECT_EQ(connect(options).said, "Claude Code's korvani entry ran " + old + "; it now runs " + ours + ".");
    EXPECT_EQ(home.claudeEntry("user"), ours);
    EXPECT_EQ(claudeCodeStatus(home), S::configured);
}

// Claude Code waits on a server as long as its user's MCP_TIMEOUT says, set
// in the profile or in the environment the login shell passes on; Korvani
// then waits longer still. The fixed limit of 2 seconds stands for the 60
// seconds a raised wait outlasts; the old entry's server holds `get` up
// for 5.
TEST(ClaudeCode, AWaitRaisedByMcpTimeoutIsWaitedFor) {
    AgentHome home;
    const InFolder inHome(home.home());
    const std::string ours = home.installedServer().string();
    const std::string old = "/opt/old/qelt-mcp";
    const std::string path = readFile(home.home() / ".profile");
    AgentConfigOptions options = home.options();
    options.claudeDeadline = std::chrono::seconds(2);
    const struct {
        std::string name;
        std::string profile;
        std::optional<std::string> environment;
    } cases[] = {
        {"in the profile", "MCP_TIMEOUT=61000; export MCP_TIMEOUT", std::nullopt},
        {"in the environment", "", "61000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* profile : {".profile", ".zprofile"}) writeFile(home.home() / profile, path + c.profile + "\n");
        const qelt::test::ScopedEnv environment("MCP_TIMEOUT", c.environment);
        home.addStatefulClaude(old);
        home.setClaudeServerHangs(old, 5);
        EXPECT_EQ(connect(options).said, "Claude Code's korvani entry ran " + old + "; it now runs " + ours + ".");
        EXPECT_EQ(home.claudeEntry("user"), ours);
        EXPECT_EQ(detectAgents(options).statusOf(Agent::claudeCode), S::configured);
    }
}

// Only MCP_TIMEOUT's leading blanks, plus and digits are read, in the
// shell: whatever follows them, a byte that is not text or the words that
// would name another configuration folder, neither hides Claude Code nor
// moves its configuration, and the wait is still raised.
TEST(ClaudeCode, McpTimeoutCountsUpToItsDigits) {
    AgentHome home;
    home.addFakeClaude("");
    const AgentConfigOptions options = home.options();
    for (const std::string timeout : {"61000\xFF\xFE", " +61000;CLAUDE_CONFIG_DIR=/elsewhere", "61000ms"}) {
        const qelt::test::ScopedEnv environment("MCP_TIMEOUT", timeout);
        const auto setup = claudeSetup(options);
        EXPECT_TRUE(setup) << timeout;
        if (!setup) continue;
        EXPECT_EQ(setup->deadline, options.claudeDeadline + std::chrono::seconds(31)) << timeout;
        EXPECT_EQ(setup->configFile, home.claudeJson()) << timeout;
    }
}

// Past the limit Connect says so, with a command that makes the user entry
// ours whether or not one exists.
TEST(ClaudeCode, TheCommandSuggestedAfterATimeOutWorksAsShown) {
    AgentHome home;
    const InFolder inHome(home.home());
    const std::string ours = home.installedServer().string();
    const std::string old = "/opt/old/qelt-mcp";
    AgentConfigOptions options = home.options();
    options.claudeDeadline = std::chrono::seconds(2);
    home.addStatefulClaude(old);
    home.setClaudeServerHangs(old, 300);
    const Outcome outcome = connect(options);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.said, "Claude Code did not answer within 2 seconds. Run:\nclaude mcp remove korvani -s user "
                            "2>/dev/null; claude mcp add --scope user korvani -- " +
                                LoginShell::quoted(ours));
    for (const std::optional<std::string>& before : {std::optional<std::string>(old), std::optional<std::string>()}) {
        home.setClaudeEntry("user", before);
        const LoginShell::Output fixed = LoginShell::run(fixIn(outcome.said), std::chrono::seconds(20));
        EXPECT_EQ(fixed.exitStatus, 0) << fixed.text;
        EXPECT_EQ(home.claudeEntry("user"), ours);
    }
}

// A server of another name that never answers holds `claude mcp list` up
// past the limit: the entries Claude Code's configuration runs here, the
// ones the list would have shown, tell instead.
TEST(ClaudeCode, AListThatTimesOutIsReadFromTheConfiguration) {
    AgentHome home;
    const InFolder inHome(home.home());
    const std::string ours = home.installedServer().string();
    const std::string old = "/opt/old/qelt-mcp";
    const fs::path other = home.root() / "other";
    fs::create_directories(other);
    home.addStatefulClaude();
    home.addClaudeUserEntry("slow", "/opt/slow/server");
    home.setClaudeServerHangs("/opt/slow/server", 300);
    // Only the list hangs: Connect keeps the usual limit, which a loaded
    // machine's shells never come near.
    AgentConfigOptions options = home.options();
    options.claudeDeadline = std::chrono::seconds(2);
    const auto status = [&] { return detectAgents(options).statusOf(Agent::claudeCode); };
    EXPECT_EQ(connect(home).said, "Added stdio MCP server korvani with command: " + ours + "  to user config");
    EXPECT_EQ(status(), S::configured);
    home.setClaudeEntry("local", old, other);
    EXPECT_EQ(status(), S::detected) << "a local entry of another command elsewhere";
    home.setClaudeEntry("local", std::nullopt, other);
    home.setClaudeEntry("user", old);
    EXPECT_EQ(status(), S::detected) << "the user entry runs another command";
    home.setClaudeEntry("user", ours, {}, "--debug");
    EXPECT_EQ(status(), S::detected) << "ours, with an argument";
}

// CLAUDE_CONFIG_DIR, set by the login profile, moves Claude Code's user
// configuration: its local entries are read and replaced from there, and
// ~/.claude.json, which that claude no longer reads, counts for nothing.
TEST(ClaudeCode, TheConfigurationFolderTheLoginShellNames) {
    AgentHome home;
    const fs::path checkout = home.root() / "checkout";
    const fs::path configDir = home.root() / "claude config";
    fs::create_directories(checkout);
    fs::create_directories(configDir);
    const InFolder inHome(home.home());
    const std::string ours = home.installedServer().string();
    const std::string old = "/opt/old/qelt-mcp";
    const std::string checkoutFolder = fs::canonical(checkout).string();
    for (const char* profile : {".profile", ".zprofile"})
        writeFile(home.home() / profile, readFile(home.home() / profile) + "CLAUDE_CONFIG_DIR=" +
                                             LoginShell::quoted(configDir.string()) + "; export CLAUDE_CONFIG_DIR\n");
    home.addStatefulClaude(ours);
    home.setClaudeEntry("local", old, checkout);
    ASSERT_TRUE(fs::exists(configDir / ".claude.json"));
    ASSERT_FALSE(fs::exists(home.claudeJson()));
    EXPECT_EQ(claudeCodeStatus(home), S::detected);

    const Outcome outcome = connect(home);
    EXPECT_FALSE(outcome.failed) << outcome.said;
    EXPECT_EQ(outcome.said, "Removed Claude Code's local korvani entry for " + checkoutFolder + ", which ran " + old +
                                ". Claude Code now runs korvani from " + ours + ".");
    EXPECT_EQ(home.claudeEntry("local", checkout), std::nullopt);
    EXPECT_EQ(claudeCodeStatus(home), S::configured);

    const json stale{{"projects", {{checkoutFolder, {{"mcpServers", {{"korvani", {{"command", old}, {"args", json::array()}}}}}}}}},
                     {"mcpServers", {{"korvani", {{"command", old}, {"args", {"-"}}}}}}};
    writeFile(home.claudeJson(), stale.dump());
    EXPECT_EQ(claudeCodeStatus(home), S::configured);
    EXPECT_EQ(connect(home).said, "Claude Code already runs korvani from " + ours + ".");
}

}  // namespace
}  // namespace korvani::agentconfig::test
