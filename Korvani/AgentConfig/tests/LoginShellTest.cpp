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

// Whether the process has ended (gone, or a zombie nobody reaped yet),
// waiting for it as long as only a hang would take.
bool endsSoon(pid_t pid) {
    for (int i = 0; i < 6000; ++i) {
        const std::string stat = readFile(fs::path("/proc") / std::to_string(pid) / "stat");
        const auto close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// What a profile may do to the shell, each in the login shells that know
// it: trace its commands, print after the command in an EXIT trap or on
// logout, print more than any answer may hold before it, send its streams
// into each other or into a log, leave a program in the background holding
// them, set traps that would print around every command, open, copy or
// close descriptors for its own use, or start a program and end it at
// exit. The answer is still exactly what the command printed, each stream
// apart, with its status; Claude Code and VS Code are found and Connect
// works; nothing of Korvani's reaches a file the profile opened; and what
// the profile ends at exit is gone after every shell. The call's deadline
// is far below the background program's life: waiting on it would end in
// a time-out.
class LoginShellProfiles : public testing::TestWithParam<std::string> {};

TEST_P(LoginShellProfiles, TheAnswerIsWhatTheCommandPrintedWhateverTheProfileDoes) {
    const std::string name = GetParam();
    const auto shell = qelt::findExecutableOnPath(name);
    if (!shell) GTEST_SKIP() << name << " is not installed";
    AgentHome home;
    const std::string path = readFile(home.home() / ".profile");
    const std::string ours = home.installedServer().string();
    home.addStatefulClaude(ours);
    home.addProgram("code", "exit 0");
    AgentConfigOptions options = home.options();
    options.loginShell = *shell;
    options.shellDeadline = options.claudeDeadline = 60s;
    const fs::path background = home.home() / "background";
    const fs::path log = home.home() / ".profile.log";
    const std::string all = "bash dash zsh ksh";
    // The profile notes each program it starts in `background`; `endsThem`:
    // it ends them at exit, so none may be left.
    const std::string started = "echo $! >> \"$HOME/background\"";
    const struct {
        std::string name;
        std::string shells;
        std::string profile;
        bool endsThem = false;
    } cases[] = {
        {"traces", all, "set -x"},
        {"traces and echoes its input", all, "set -xv"},
        {"prints in an EXIT trap", all, "trap 'echo bye; echo bye >&2' EXIT"},
        {"ends the shell on a failure, then prints", all, "set -e; trap 'echo bye' EXIT"},
        {"greets under set -e", all, "set -e; echo welcome"},
        {"6 MB before the command", all,
         "yes 'profile output' | head -c 6000000; yes 'on error' | head -c 6000000 >&2"},
        {"all of them", all, "yes 'profile output' | head -c 6000000; set -ex; trap 'echo bye' EXIT"},
        {"closes standard error under set -e", all, "set -e; exec 2>&-"},
        {"sends standard error into standard output", all, "exec 2>&1"},
        {"logs both streams", all, "exec >>\"$HOME/.profile.log\" 2>&1; echo logged"},
        {"logs both streams through tee", "bash zsh ksh", "exec > >(tee -a \"$HOME/.profile.log\") 2>&1; echo logged"},
        {"leaves a program holding the streams", all, "sleep 120 & " + started},
        {"ends at exit a program it started", all, "sleep 300 & " + started + "; trap \"kill $!\" EXIT", true},
        {"ends its agent at exit", all,
         "if command -v ssh-agent >/dev/null; then eval \"$(ssh-agent -s)\" >/dev/null; "
         "echo $SSH_AGENT_PID >> \"$HOME/background\"; trap 'kill $SSH_AGENT_PID' EXIT; fi",
         true},
        {"keeps a log on descriptor 7", all, "exec 7>>\"$HOME/.profile.log\""},
        {"saves its streams on descriptors 7 and 8", all, "exec 7>&1 8>&2"},
        {"closes descriptor 7", all, "exec 7>&-"},
        {"closes descriptor 8", all, "exec 8>&-"},
        {"keeps every descriptor it can name", all,
         "for fd in 3 4 5 6 7 8 9; do eval \"exec $fd>>\\\"\\$HOME/.profile.log\\\"\"; done"},
        {"traces into subshells", "bash", "set -T; trap 'echo debug; echo debug >&2' DEBUG"},
        {"traces into subshells", "zsh ksh", "trap 'echo debug; echo debug >&2' DEBUG"},
        {"traces in a function", "zsh", "TRAPDEBUG() { echo debug; echo debug >&2; }"},
        {"traps errors in subshells", "bash", "set -E; trap 'echo failed; echo failed >&2' ERR"},
        {"traps errors in subshells", "zsh ksh", "trap 'echo failed; echo failed >&2' ERR"},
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
        const AgentDetections found = detectAgents(options);
        EXPECT_EQ(found.statusOf(Agent::claudeCode), AgentConfigStatus::configured);
        EXPECT_EQ(found.statusOf(Agent::vsCode), AgentConfigStatus::detected);
        try {
            EXPECT_NE(addToClaudeCode(options), "");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "Connect failed: " << e.what();
        }
        EXPECT_EQ(home.claudeEntry("user"), ours);
        const std::string logged = readFile(log);
        for (const char* ourWords : {"answer", "err\n", "aaaa", "korvani", "Added", "\xE2\x9C\x93"})
            EXPECT_EQ(logged.find(ourWords), std::string::npos) << "the profile's log holds " << ourWords;
        std::istringstream pids(readFile(background));
        for (pid_t pid = 0; pids >> pid;) {
            if (c.endsThem) {
                EXPECT_TRUE(endsSoon(pid)) << "pid " << pid << " outlived its login shell";
            }
            ::kill(pid, SIGKILL);
        }
        fs::remove(home.home() / ".bash_logout");
        fs::remove(background);
        fs::remove(log);
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, LoginShellProfiles, testing::Values("bash", "dash", "zsh", "ksh"),
                         [](const testing::TestParamInfo<std::string>& shell) { return shell.param; });

// Detection, and Connect, run their commands in the login shell the options
// name; without one, in the user's.
TEST(LoginShell, TheOptionsShellIsTheOneDetectionAndConnectRun) {
    AgentHome home;
    home.addStatefulClaude();
    const fs::path calls = home.root() / "shell-calls";
    const fs::path recorder = home.root() / "recording-sh";
    writeFile(recorder, "#!/bin/sh\necho called >> " + LoginShell::quoted(calls.string()) + "\nexec /bin/sh \"$@\"\n",
              0755);
    AgentConfigOptions options = home.options();
    options.loginShell = recorder;
    (void)detectAgents(options);
    const std::string detected = readFile(calls);
    EXPECT_NE(detected, "") << "detection did not run the options' shell";
    (void)addToClaudeCode(options);
    EXPECT_GT(readFile(calls).size(), detected.size()) << "Connect did not run the options' shell";
    fs::remove(calls);
    options.loginShell.clear();
    (void)detectAgents(options);
    EXPECT_EQ(readFile(calls), "");
}

// ksh quotes a path `command -v` prints when it holds a blank or another
// special character; the path is read back from whatever a shell prints.
TEST(LoginShell, ThePrintedPathIsReadBackFromEveryShellsQuoting) {
    const struct {
        std::string printed;
        std::string path;
    } cases[] = {
        {"/usr/bin/code", "/usr/bin/code"},
        {"'/opt/fake bin/code'", "/opt/fake bin/code"},
        {"'/opt/a\\b/code'", "/opt/a\\b/code"},
        {"$'/opt/k q\\'\xC3\xBC x/code'", "/opt/k q'\xC3\xBC x/code"},
        {"$'/opt/a\\tb\\nc\\Ed/code'", "/opt/a\tb\nc\x1B" "d/code"},
        {"$'/opt/a\\x[01]b\\x[ff]c/code'", "/opt/a\x01" "b\xFF" "c/code"},
        {"$'/opt/\\101\\x42/code'", "/opt/AB/code"},
        {"code", "code"},                       // a function or builtin: no path
        {"alias code='x'", "alias code='x'"},
        {"$'/opt/a\\qb'", "$'/opt/a\\qb'"},     // no escape ksh writes: as it stands
        {"'/opt/a'b'", "'/opt/a'b'"},
    };
    for (const auto& c : cases) EXPECT_EQ(LoginShell::printedPath(c.printed), c.path) << c.printed;

    // What the shells truly print, ksh among them, for folders with such names.
    AgentHome home;
    const fs::path places = home.root() / "places";
    for (const std::string& name : {std::string("fake bin"), std::string("k q'\xC3\xBC x"), std::string("a\tb"),
                                    std::string("a\\b"), std::string("a\x01" "b"), std::string("a\nb")}) {
        const fs::path program = places / name / "korvani-probe";
        fs::create_directories(program.parent_path());
        writeFile(program, "#!/bin/sh\n", 0755);
        for (const char* shellName : {"bash", "dash", "zsh", "ksh"}) {
            const auto shell = qelt::findExecutableOnPath(shellName);
            if (!shell) continue;
            const auto out = LoginShell::runWithoutProfileOutput(
                "PATH=" + LoginShell::quoted(program.parent_path().string()) + ":$PATH; command -v korvani-probe", 60s,
                *shell);
            EXPECT_EQ(LoginShell::printedPath(out.text), program.string()) << shellName << " printed " << out.text;
        }
    }
}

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
    const bool gone = endsSoon(std::stoi(pid));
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
