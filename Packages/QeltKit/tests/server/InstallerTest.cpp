// Child processes (run and wait, start detached) and installing the server
// with its user service unit, in a throw-away home folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/Errors.h"
#include "core/QeltPaths.h"
#include "core/ServerInstaller.h"
#include "platform/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempWarehouse.h"

namespace qelt {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeExecutable(const fs::path& p, const std::string& text, mode_t mode = 0700) {
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
}

// A descriptor left open across exec on purpose, as a listening socket of a
// library might be: children must not get it.
class LeakyDescriptor {
public:
    static constexpr int kFd = 57;
    LeakyDescriptor() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        ::dup2(fds[0], kFd);
        ::close(fds[0]);
        ::close(fds[1]);
    }
    ~LeakyDescriptor() { ::close(kFd); }
};

TEST(Process, RunCapturesOutputAndStatusWithoutAShell) {
    const auto r = runProcess("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.standardOutput, "out\n");
    EXPECT_EQ(r.standardError, "err\n");

    // Arguments arrive verbatim: nothing is expanded or split.
    const auto echo = runProcess("/bin/echo", {"$HOME", "a b", ";ls", "`id`"});
    EXPECT_TRUE(echo.succeeded());
    EXPECT_EQ(echo.standardOutput, "$HOME a b ;ls `id`\n");

    LeakyDescriptor leaky;
    const auto fds = runProcess("/bin/sh", {"-c", "ls /proc/$$/fd; readlink /proc/$$/fd/0"});
    std::istringstream lines(fds.standardOutput);
    std::set<std::string> open;
    std::string line;
    while (std::getline(lines, line)) open.insert(line);
    EXPECT_FALSE(open.count(std::to_string(LeakyDescriptor::kFd))) << fds.standardOutput;
    EXPECT_TRUE(open.count("/dev/null")) << fds.standardOutput;
}

TEST(Process, FailuresAndTimeOut) {
    try {
        (void)runProcess("/nonexistent/program", {});
        FAIL() << "no error";
    } catch (const ProcessError& e) {
        EXPECT_EQ(e.errorNumber(), ENOENT);
    }
    EXPECT_THROW((void)runProcess("sh", {"-c", "true"}), ProcessError);  // not an absolute path
    ProcessOptions options;
    options.timeout = std::chrono::milliseconds(100);
    const auto slow = runProcess("/bin/sleep", {"10"}, options);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_FALSE(slow.succeeded());
    EXPECT_EQ(runProcess("/bin/sh", {"-c", "kill -TERM $$"}).exitStatus, 128 + SIGTERM);
}

TEST(Process, DetachedChildHasItsOwnSessionAndNothingOfOurs) {
    const fs::path dir = makeUniqueTempDir("qelt-process");
    const fs::path pidFile = dir / "pid";
    LeakyDescriptor leaky;
    spawnDetached("/bin/sh", {"-c", "echo $$ > '" + pidFile.string() + ".tmp'; mv '" + pidFile.string() +
                                        ".tmp' '" + pidFile.string() + "'; exec sleep 30"});
    // Nothing of ours to reap: the intermediate process is gone already and
    // the program itself was handed to init.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // Look at the program from outside once it runs `sleep`.
    pid_t pid = 0;
    fs::path proc;
    for (int i = 0; i < 3000; ++i) {
        if (!pid) pid = static_cast<pid_t>(std::atoi(readFile(pidFile).c_str()));
        std::error_code ec;
        if (pid && fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec).filename() == "sleep") {
            proc = fs::path("/proc") / std::to_string(pid);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(proc.empty()) << "the detached program did not start";
    std::istringstream stat(readFile(proc / "stat"));
    std::string field;
    for (int i = 0; i < 6; ++i) stat >> field;  // pid comm state ppid pgrp session
    // A session of its own (led by the intermediate process that is gone, so
    // the program can never get a controlling terminal back).
    EXPECT_NE(field, std::to_string(::getsid(0)));
    for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(fs::read_symlink(proc / "fd" / fd), "/dev/null") << fd;
    // The kernel names the new executable a moment before it closes the
    // close-on-exec descriptors (our error channel), so a leak is one that
    // stays.
    const std::set<std::string> expected{"0", "1", "2"};
    std::set<std::string> open;
    for (int i = 0; i < 3000; ++i) {
        open.clear();
        for (const auto& e : fs::directory_iterator(proc / "fd")) open.insert(e.path().filename());
        if (open == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(open, expected);
    ::kill(pid, SIGKILL);

    EXPECT_THROW(spawnDetached("/nonexistent/Korvani", {}), ProcessError);
    fs::remove_all(dir);
}

TEST(Process, FindOnPathTakesOnlyAbsoluteFoldersAndExecutables) {
    const fs::path dir = makeUniqueTempDir("qelt-path");
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    writeExecutable(dir / "a" / "tool", "#!/bin/sh\n", 0600);  // not executable
    writeExecutable(dir / "b" / "tool", "#!/bin/sh\n", 0755);
    {
        const test::ScopedEnv path("PATH", "relative:" + (dir / "a").string() + "::" + (dir / "b").string());
        EXPECT_EQ(findExecutableOnPath("tool"), dir / "b" / "tool");
        EXPECT_EQ(findExecutableOnPath("b/tool"), std::nullopt);
        EXPECT_EQ(findExecutableOnPath("missing"), std::nullopt);
    }
    fs::remove_all(dir);
}

// Each test gets a home of its own (the tests run one per process).
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        home = makeUniqueTempDir("qelt-install home %x");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ASSERT_EQ(::chdir(home.c_str()), 0);  // no development build here
        source = home / "built-qelt-mcp";
        writeExecutable(source, "#!/bin/sh\necho one\n");
    }
    void TearDown() override { fs::remove_all(home); }
    fs::path home;
    fs::path source;
};

TEST_F(Installer, CopiesTheServerAndReplacesAnEarlierCopy) {
    const fs::path installed = ServerInstaller::installMCPHelper(source);
    EXPECT_EQ(installed, home / ".brantwell" / "qelt-mcp");
    EXPECT_EQ(installed, QeltPaths::mcpHelperPath());
    EXPECT_EQ(readFile(installed), readFile(source));
    struct stat st {};
    ASSERT_EQ(::stat(installed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    writeExecutable(source, "#!/bin/sh\necho two\n");
    EXPECT_EQ(ServerInstaller::installMCPHelper(source), installed);
    EXPECT_EQ(runProcess(installed, {}).standardOutput, "two\n");
    // Only the server is left in the folder: no temporary files.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home / ".brantwell")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"qelt-mcp"});
}

TEST_F(Installer, NoSourceExecutableIsErrorTenAndKeepsTheInstalledCopy) {
    const fs::path installed = ServerInstaller::installMCPHelper(source);
    for (const auto& missing : {home / "nothing-here", home / "not-executable"}) {
        if (missing.filename() == "not-executable") writeExecutable(missing, "#!/bin/sh\n", 0644);
        try {
            (void)ServerInstaller::installMCPHelper(missing);
            FAIL() << "no error for " << missing;
        } catch (const BrantwellError& e) {
            EXPECT_EQ(e.code(), 10);
            EXPECT_EQ(std::string(e.domain()), "Brantwell");
            EXPECT_EQ(e.description().rfind("qelt-mcp binary not found. Build the app or run `", 0), 0u);
            EXPECT_NE(e.description().find("` first."), std::string::npos);
        }
    }
    EXPECT_EQ(readFile(installed), readFile(source));
}

TEST_F(Installer, WritesTheUserServiceUnit) {
    ServerInstaller::writeMCPLaunchAgentUnit();
    const fs::path unit = home / "config" / "systemd" / "user" / "com.brantwell.mcp-http.service";
    EXPECT_EQ(QeltPaths::mcpLaunchAgentPath(), unit);
    const std::string text = readFile(unit);
    // The home folder's name holds a blank and a '%': quoted and escaped for systemd.
    const std::string dir = (home / ".brantwell").string();
    std::string escaped;
    for (char c : dir) escaped += (c == '%') ? std::string("%%") : std::string(1, c);
    EXPECT_NE(text.find("\nExecStart=\"" + escaped + "/qelt-mcp\" --http --port 18742\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nRestart=always\n"), std::string::npos);
    EXPECT_NE(text.find("\nStandardOutput=append:" + escaped + "/http.stdout.log\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nStandardError=append:" + escaped + "/http.stderr.log\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n[Install]\nWantedBy=default.target\n"), std::string::npos);

    // Rewriting replaces the file whole.
    ServerInstaller::writeMCPLaunchAgentUnit();
    EXPECT_EQ(readFile(unit), text);

    // systemd takes the executable name literally ('$' too) but refuses one
    // with a quote or backslash: env then runs the server from an argument,
    // where '$' is a variable and must be doubled.
    EXPECT_NE(ServerInstaller::launchAgentUnitText("/opt/a$b/qelt-mcp").find("ExecStart=\"/opt/a$b/qelt-mcp\" --http"),
              std::string::npos);
    EXPECT_NE(ServerInstaller::launchAgentUnitText("/opt/a\"b$c\\d'e/qelt-mcp").find(
                  "ExecStart=/usr/bin/env \"/opt/a\\\"b$$c\\\\d'e/qelt-mcp\" --http"),
              std::string::npos);
    EXPECT_THROW((void)ServerInstaller::launchAgentUnitText("/opt/a\nExecStartPre=/bin/evil/qelt-mcp"), QeltError);
}

// systemd itself reads the unit for homes whose names need care: a blank,
// a specifier, a variable sign and a quote.
TEST_F(Installer, SystemdAcceptsTheUnitForAnyHome) {
    const auto analyze = findExecutableOnPath("systemd-analyze");
    if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed: the unit is not checked by systemd here";
    const fs::path runtime = home / "runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    for (const std::string name : {"with blank", "percent%h", "dollar$HOME", "quote'd"}) {
        SCOPED_TRACE(name);
        const fs::path userHome = home / name;
        fs::create_directories(userHome);
        const test::ScopedEnv homeEnv("HOME", userHome.string());
        const test::ScopedEnv config("XDG_CONFIG_HOME", (userHome / "config").string());
        (void)ServerInstaller::installMCPHelper(source);
        ServerInstaller::writeMCPLaunchAgentUnit();
        ProcessOptions options;
        options.timeout = std::chrono::seconds(30);
        options.mergeStandardError = true;
        // The check needs a runtime folder, which a session without a user
        // manager (a container, the CI) lacks.
        const auto verify = runProcess("/usr/bin/env", {"XDG_RUNTIME_DIR=" + runtime.string(), analyze->string(),
                                                        "verify", "--user", QeltPaths::mcpLaunchAgentPath().string()},
                                       options);
        EXPECT_TRUE(verify.succeeded()) << verify.standardOutput << readFile(QeltPaths::mcpLaunchAgentPath());
    }
}

TEST_F(Installer, SystemctlCommands) {
    std::vector<std::vector<std::string>> calls;
    int failOn = -1;
    ServerInstaller::Systemctl fake;
    fake.program = "/usr/bin/systemctl";
    fake.runner = [&](const fs::path& program, const std::vector<std::string>& args) {
        EXPECT_EQ(program, "/usr/bin/systemctl");
        calls.push_back(args);
        ProcessResult r;
        r.exitStatus = static_cast<int>(calls.size()) - 1 == failOn ? 1 : 0;
        return r;
    };
    const std::string unit = "com.brantwell.mcp-http.service";
    EXPECT_TRUE(ServerInstaller::loadLaunchAgent(fake).succeeded());
    EXPECT_TRUE(ServerInstaller::restartLaunchAgent(fake).succeeded());
    EXPECT_TRUE(ServerInstaller::disableLaunchAgent(fake).succeeded());
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"--user", "daemon-reload"},
                                                             {"--user", "enable", "--now", unit},
                                                             {"--user", "restart", unit},
                                                             {"--user", "disable", "--now", unit}}));
    // A manager that refuses the reload is not asked to enable.
    calls.clear();
    failOn = 0;
    EXPECT_FALSE(ServerInstaller::loadLaunchAgent(fake).succeeded());
    EXPECT_EQ(calls.size(), 1u);

    // The real runner with a stand-in systemctl: an argument vector, no shell.
    const fs::path log = home / "systemctl.log";
    const fs::path script = home / "systemctl";
    writeExecutable(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + log.string() + "'; done\nexit 4\n");
    ServerInstaller::Systemctl real;
    real.program = script;
    EXPECT_EQ(ServerInstaller::restartLaunchAgent(real).exitStatus, 4);
    EXPECT_EQ(readFile(log), "--user\nrestart\n" + unit + "\n");
}

}  // namespace
}  // namespace qelt
