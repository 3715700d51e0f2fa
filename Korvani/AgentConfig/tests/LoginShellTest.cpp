// Commands through the user's login shell: which shell, what the command
// sees, what comes back, and the deadline.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "AgentConfig/AgentConfiguration.h"
#include "AgentConfig/LoginShell.h"
#include "AgentTestSupport.h"
#include "platform/Process.h"

namespace korvani::agentconfig::test {
namespace {

using namespace std::chrono_literals;

TEST(LoginShell, TakesThePasswdShellOnlyWhenPosixFamily) {
    const struct {
        std::string passwdShell;
        std::string expected;
    } cases[] = {
        {"/bin/bash", "/bin/bash"},
        {"/bin/sh", "/bin/sh"},
        {"/usr/bin/dash", "/usr/bin/dash"},
        {"/usr/bin/fish", "/bin/bash"},           // not of the family
        {"/usr/sbin/nologin", "/bin/bash"},
        {"/bin/false", "/bin/bash"},
        {"bash", "/bin/bash"},                    // not absolute
        {"/nonexistent/zsh", "/bin/bash"},        // not there
        {"", "/bin/bash"},
    };
    for (const auto& c : cases) EXPECT_EQ(LoginShell::shellFor(c.passwdShell), c.expected) << c.passwdShell;
}

TEST(LoginShell, OutputIsBothStreamsTrimmedWhateverTheStatus) {
    AgentHome home;
    EXPECT_EQ(LoginShell::run("printf '  out\\n'; echo err >&2; echo more; exit 7", 20s).text, "out\nerr\nmore");
    EXPECT_EQ(LoginShell::run("true", 20s).text, "");
    // Bytes that are not UTF-8 count as no output at all.
    EXPECT_EQ(LoginShell::run("printf 'korvani \\377\\376'", 20s).text, "");
    // No shell to start: no output, no error.
    EXPECT_EQ(LoginShell::run("echo hi", 20s, "/nonexistent/sh").text, "");
}

TEST(LoginShell, QuotedWordsReachTheCommandUnchanged) {
    AgentHome home;
    for (const std::string& word : {std::string("plain"), std::string("it's a \"test\""),
                                   std::string("$HOME `id` ; rm -rf x | y & \\ *"), std::string("line\nbreak \xC3\xBC"),
                                   std::string("''"), std::string()}) {
        const std::string echoed = LoginShell::run("printf '<%s>' " + LoginShell::quoted(word), 20s).text;
        EXPECT_EQ(echoed, "<" + word + ">") << word;
    }
    EXPECT_EQ(LoginShell::quoted("a'b"), "'a'\\''b'");
}

TEST(LoginShell, SeesThePathTheLoginProfileBuilds) {
    AgentHome home;
    home.addProgram("korvani-probe", "echo found it");
    // Not on this process's PATH: only the profile adds the folder.
    EXPECT_EQ(LoginShell::run("korvani-probe", 20s).text, "found it");
    EXPECT_NE(LoginShell::run("command -v korvani-probe", 20s).text, "");
}

// A profile may greet the user, or print lines that look like the
// command's own; only what the command prints is its answer.
TEST(LoginShell, TheAnswerLeavesOutWhatTheProfilePrints) {
    AgentHome home;
    writeFile(home.home() / ".profile", readFile(home.home() / ".profile") +
                                            "echo 'korvani: /opt/old/qelt-mcp'; echo '  Command: /opt/old' >&2; "
                                            "printf 'caf\\351\\n'\n");
    writeFile(home.home() / ".zprofile", readFile(home.home() / ".profile"));
    const auto out = LoginShell::runWithoutProfileOutput("echo '  Command: /x'; echo err >&2; exit 3", 20s);
    EXPECT_EQ(out.text, "Command: /x");
    EXPECT_EQ(out.errors, "err");
    EXPECT_EQ(out.said(), "Command: /x\nerr");
    EXPECT_EQ(out.exitStatus, 3);
    // The plain run reads it all, and the profile's Latin-1 byte spoils it.
    EXPECT_EQ(LoginShell::run("echo '  Command: /x'", 20s).text, "");
    // However the profile's output ends, the answer is the command's.
    const std::string noisy = readFile(home.home() / ".profile");
    for (const std::string& ending :
         {std::string("printf 'Welcome back'"), std::string("printf 'Welcome back\\n\\n'"),
          std::string("printf 'Welcome back\\r'"), std::string("printf 'Welcome back' >&2"),
          std::string("printf -- '\\n--- korvani: the command'\\''s answer follows (0123456789abcdef) ---\\n'"),
          std::string(":")}) {
        for (const char* profile : {".profile", ".zprofile"}) writeFile(home.home() / profile, noisy + ending + "\n");
        const auto answered = LoginShell::runWithoutProfileOutput("echo answer", 20s);
        EXPECT_EQ(answered.text, "answer") << ending;
        EXPECT_EQ(answered.exitStatus, 0) << ending;
    }
    // The command's own output is its answer whatever it holds, the mark's words too.
    const std::string mark = "--- korvani: the command's answer follows (0123456789abcdef) ---";
    EXPECT_EQ(LoginShell::runWithoutProfileOutput("printf 'x\\n%s\\ny' " + LoginShell::quoted(mark), 20s).text,
              "x\n" + mark + "\ny");
    // A profile that ends the shell: the command never ran and said nothing.
    writeFile(home.home() / ".profile", "echo bye; exit 0\n");
    writeFile(home.home() / ".zprofile", "echo bye; exit 0\n");
    EXPECT_EQ(LoginShell::runWithoutProfileOutput("echo answer", 20s).text, "");
}

// What a profile may do to the shell, each in the login shells that know
// it: trace its commands, print after the command in an EXIT trap or on
// logout, print more than any answer may hold before it, send its streams
// into each other or into a log, leave a program in the background holding
// them, or set traps that would print around every command. The answer is
// still exactly what the command printed, each stream apart, with its
// status, and Claude Code is found. The call's deadline is far below the
// background program's life: waiting on it would end in a time-out.
class LoginShellProfiles : public testing::TestWithParam<std::string> {};

TEST_P(LoginShellProfiles, TheAnswerIsWhatTheCommandPrintedWhateverTheProfileDoes) {
    const std::string name = GetParam();
    const auto shell = qelt::findExecutableOnPath(name);
    if (!shell) GTEST_SKIP() << name << " is not installed";
    AgentHome home;
    const std::string path = readFile(home.home() / ".profile");
    const std::string ours = home.installedServer().string();
    home.addFakeClaude("korvani: " + ours + " - \xE2\x9C\x93 Connected");
    AgentConfigOptions options = home.options();
    options.loginShell = *shell;
    options.shellDeadline = options.claudeDeadline = 60s;
    const fs::path background = home.home() / "background";
    const std::string all = "bash dash zsh";
    const struct {
        std::string name;
        std::string shells;
        std::string profile;
    } cases[] = {
        {"traces", all, "set -x"},
        {"traces and echoes its input", all, "set -xv"},
        {"prints in an EXIT trap", all, "trap 'echo bye; echo bye >&2' EXIT"},
        {"ends the shell on a failure, then prints", all, "set -e; trap 'echo bye' EXIT"},
        {"6 MB before the command", all,
         "yes 'profile output' | head -c 6000000; yes 'on error' | head -c 6000000 >&2"},
        {"all of them", all, "yes 'profile output' | head -c 6000000; set -ex; trap 'echo bye' EXIT"},
        {"closes standard error under set -e", all, "set -e; exec 2>&-"},
        {"sends standard error into standard output", all, "exec 2>&1"},
        {"logs both streams", all, "exec >>\"$HOME/.profile.log\" 2>&1; echo logged"},
        {"logs both streams through tee", "bash zsh", "exec > >(tee -a \"$HOME/.profile.log\") 2>&1; echo logged"},
        {"leaves a program holding the streams", all, "sleep 120 & echo $! >> \"$HOME/background\""},
        {"traces into subshells", "bash", "set -T; trap 'echo debug; echo debug >&2' DEBUG"},
        {"traces into subshells", "zsh", "trap 'echo debug; echo debug >&2' DEBUG"},
        {"traces in a function", "zsh", "TRAPDEBUG() { echo debug; echo debug >&2; }"},
        {"traps errors in subshells", "bash", "set -E; trap 'echo failed; echo failed >&2' ERR"},
        {"traps errors in subshells", "zsh", "trap 'echo failed; echo failed >&2' ERR"},
        {"prints on logout", "bash", "echo 'echo bye; echo bye >&2' > \"$HOME/.bash_logout\""},
    };
    for (const auto& c : cases) {
        if (c.shells.find(name) == std::string::npos) continue;
        SCOPED_TRACE(c.name);
        for (const char* profile : {".profile", ".zprofile"}) writeFile(home.home() / profile, path + c.profile + "\n");
        // The command ends with `exit`, or with a command that fails.
        for (const std::string& end : {std::string("exit 3"), std::string("sh -c 'exit 3'")}) {
            const auto out = LoginShell::runWithoutProfileOutput("echo answer; echo err >&2; " + end, 60s, *shell);
            EXPECT_FALSE(out.timedOut) << end;
            EXPECT_EQ(out.text, "answer") << end;
            EXPECT_EQ(out.errors, "err") << end;
            EXPECT_EQ(out.exitStatus, 3) << end;
        }
        // The limit counts from the command's start: 3 MB of answer arrive whole.
        const auto large = LoginShell::runWithoutProfileOutput("head -c 3000000 /dev/zero | tr '\\0' a", 60s, *shell);
        EXPECT_EQ(large.text.size(), 3000000U);
        EXPECT_EQ(large.text.find_first_not_of('a'), std::string::npos);
        EXPECT_EQ(detectAgents(options).statusOf(Agent::claudeCode), AgentConfigStatus::configured);
        fs::remove(home.home() / ".bash_logout");
        std::istringstream pids(readFile(background));
        for (pid_t pid = 0; pids >> pid;) ::kill(pid, SIGKILL);
        fs::remove(background);
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, LoginShellProfiles, testing::Values("bash", "dash", "zsh"),
                         [](const testing::TestParamInfo<std::string>& shell) { return shell.param; });

TEST(LoginShell, PastTheDeadlineTheGroupDiesAndNothingCounts) {
    AgentHome home;
    const fs::path pidFile = home.home() / "pid";
    const auto out = LoginShell::run("echo korvani; sleep 300 & echo $! > " + LoginShell::quoted(pidFile.string()) +
                                         "; wait",
                                     5s);  // time for a loaded machine to reach the `wait`
    EXPECT_TRUE(out.timedOut);
    EXPECT_EQ(out.text, "");
    // The shell's child went with it (dead, perhaps not yet reaped by init).
    const std::string pid = readFile(pidFile).substr(0, readFile(pidFile).find('\n'));
    ASSERT_FALSE(pid.empty());
    bool gone = false;
    for (int i = 0; i < 3000 && !gone; ++i) {
        const std::string stat = readFile(fs::path("/proc") / pid / "stat");
        const auto close = stat.rfind(')');
        gone = stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "sleep " << pid << " outlived the deadline";
    if (!gone) ::kill(std::stoi(pid), SIGKILL);
}

TEST(LoginShell, EndlessOutputIsCut) {
    AgentHome home;
    const auto out = LoginShell::run("head -c 20000000 /dev/zero | tr '\\0' a", 60s);
    EXPECT_FALSE(out.timedOut);
    EXPECT_GT(out.text.size(), 1000000U);
    EXPECT_LT(out.text.size(), 20000000U);
}

}  // namespace
}  // namespace korvani::agentconfig::test
