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
    const struct {
        std::string name;
        std::string list;
        S expected;
    } cases[] = {
        {"no servers", "No MCP servers configured. Use `claude mcp add` to add a server.", S::detected},
        {"others only", "github: npx gh-mcp - \xE2\x9C\x93 Connected\nslack: https://x/mcp (HTTP) - \xE2\x9C\x97 Failed",
         S::detected},
        {"ours in capitals", "Checking MCP server health\xE2\x80\xA6\n\nKORVANI: /home/a/.brantwell/qelt-mcp - "
                             "\xE2\x9C\x93 Connected",
         S::configured},
        {"qelt anywhere", "something-Qelt: run", S::configured},
        {"legacy name", "Brantwell: /old/qelt - \xE2\x9C\x93 Connected", S::configured},
        {"garbage that is not UTF-8", "korvani \xFF\xFE\x80", S::detected},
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

    // Whatever the command line says is passed on, complaint or not.
    home.addFakeClaude("", "echo 'MCP server korvani already exists in user config' >&2; exit 1");
    EXPECT_EQ(addToClaudeCode(home.options()), "MCP server korvani already exists in user config");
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
