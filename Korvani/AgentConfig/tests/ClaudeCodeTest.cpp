// Claude Code through a fake `claude` that only the login shell's profile
// puts on PATH: detection from `claude mcp list`, and registration with
// `claude mcp add`.

#include <gtest/gtest.h>

#include "AgentConfig/AgentConfiguration.h"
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
    home.addFakeClaude("");
    EXPECT_EQ(addToClaudeCode(home.options()), "Added to Claude Code.");
    EXPECT_EQ(home.claudeCallLog(),
              (std::vector<Args>{{"mcp", "remove", "--scope", "user", "brantwell"},
                                 {"mcp", "add", "--scope", "user", "korvani", "--", home.installedServer().string()}}));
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
}

// "already exists" is said of any entry of that name: one running another
// command is replaced, ours is left, and the text says which.
TEST(ClaudeCode, AnExistingEntryIsCheckedAndAStaleOneReplaced) {
    AgentHome home;
    const std::string ours = home.installedServer().string();
    home.addStatefulClaude("/opt/old/qelt-mcp");
    EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::claudeCode), S::detected);

    EXPECT_EQ(addToClaudeCode(home.options()),
              "Claude Code's korvani entry ran /opt/old/qelt-mcp; it now runs " + ours + ".");
    EXPECT_EQ(home.claudeEntry(), ours);
    const Args add{"mcp", "add", "--scope", "user", "korvani", "--", ours};
    const auto calls = home.claudeCallLog();
    ASSERT_GE(calls.size(), 5U);
    EXPECT_EQ(std::vector<Args>(calls.end() - 4, calls.end()),
              (std::vector<Args>{add, {"mcp", "get", "korvani"}, {"mcp", "remove", "--scope", "user", "korvani"}, add}));
    EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::claudeCode), S::configured);

    // Pressed again: ours stays, nothing is removed.
    const std::size_t before = home.claudeCallLog().size();
    EXPECT_EQ(addToClaudeCode(home.options()), "Claude Code already runs korvani from " + ours + ".");
    EXPECT_EQ(home.claudeEntry(), ours);
    for (std::size_t i = before; i < home.claudeCallLog().size(); ++i)
        EXPECT_NE(home.claudeCallLog()[i], (Args{"mcp", "remove", "--scope", "user", "korvani"}));

    // An entry that runs no command here (an HTTP one) is replaced too.
    home.addStatefulClaude("http://127.0.0.1:18742/mcp");
    EXPECT_EQ(addToClaudeCode(home.options()), "Claude Code's korvani entry ran no local command; it now runs " + ours + ".");
    EXPECT_EQ(home.claudeEntry(), ours);

    // An entry still there after its removal is an error, not a success.
    home.addFakeClaude("", "echo 'MCP server korvani already exists in user config' >&2; exit 1");
    try {
        (void)addToClaudeCode(home.options());
        ADD_FAILURE() << "no error";
    } catch (const AgentConfigError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Claude Code could not ", 0), 0U) << e.what();
    }
}

TEST(ClaudeCode, TheEntrysCommandFromItsDescription) {
    EXPECT_EQ(claudeEntryCommand("korvani:\r\n  Scope: User config\r\n  Type: stdio\r\n  Command: /a b/qelt-mcp \r\n  Args: \r\n"),
              "/a b/qelt-mcp");
    EXPECT_EQ(claudeEntryCommand("korvani:\n  Type: http\n  URL: http://127.0.0.1:18742/mcp\n"), std::nullopt);
    EXPECT_EQ(claudeEntryCommand(""), std::nullopt);
}

TEST(ClaudeCode, AHomeFolderNameThatIsNotUTF8StillReachesIt) {
    AgentHome home;
    home.addFakeClaude("");
    const fs::path latin1Home = home.root() / "caf\xE9 home";
    fs::create_directories(latin1Home);
    fs::copy_file(home.home() / ".profile", latin1Home / ".profile");
    qelt::test::ScopedEnv env("HOME", latin1Home.string());
    EXPECT_EQ(addToClaudeCode(home.options()), "Added to Claude Code.");
    ASSERT_EQ(home.claudeCallLog().size(), 2U);
    EXPECT_EQ(home.claudeCallLog()[1].back(), (latin1Home / ".brantwell" / "qelt-mcp").string());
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
