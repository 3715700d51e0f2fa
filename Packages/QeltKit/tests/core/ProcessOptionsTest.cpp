// Child processes run with one output pipe, in a group of their own, with
// bounded output: what a shell command started for the user needs.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <csignal>

#include "platform/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempWarehouse.h"

namespace qelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process id a child's shell wrote to `file` on its first line.
std::string pidIn(const fs::path& file) {
    const std::string text = readFile(file);
    return text.substr(0, text.find('\n'));
}

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool hasEnded(const std::string& pid) {
    const std::string stat = readFile(fs::path("/proc") / pid / "stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

TEST(ProcessOptions, MergedStreamsKeepTheirOrder) {
    ProcessOptions options;
    options.mergeStandardError = true;
    const auto r = runProcess("/bin/sh", {"-c", "echo 1; echo 2 >&2; echo 3; echo 4 >&2; exit 5"}, options);
    EXPECT_EQ(r.standardOutput, "1\n2\n3\n4\n");
    EXPECT_EQ(r.standardError, "");
    EXPECT_EQ(r.exitStatus, 5);
}

TEST(ProcessOptions, TimeOutKillsTheWholeGroup) {
    const fs::path dir = makeUniqueTempDir("qelt-group");
    const fs::path pidFile = dir / "pid";
    ProcessOptions options;
    // Long enough for a loaded machine to start the grandchild before it.
    options.timeout = 5s;
    options.ownProcessGroup = true;
    // The grandchild holds the output pipe: without the group kill the read
    // would never end.
    const auto r = runProcess("/bin/sh", {"-c", "sleep 300 & echo $! > '" + pidFile.string() + "'; wait"}, options);
    EXPECT_TRUE(r.timedOut);
    const std::string pid = pidIn(pidFile);
    ASSERT_FALSE(pid.empty());
    bool ended = false;
    for (int i = 0; i < 3000 && !(ended = hasEnded(pid)); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended);
    if (!ended) ::kill(std::stoi(pid), SIGKILL);
    fs::remove_all(dir);
}

TEST(ProcessOptions, DeadlineHoldsAfterTheChildClosesItsPipes) {
    ProcessOptions options;
    options.timeout = 300ms;
    // The shell becomes the sleep, so the kill at the deadline leaves nothing behind.
    const auto r = runProcess("/bin/sh", {"-c", "exec >&- 2>&-; exec sleep 300"}, options);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitStatus, -1);
}

TEST(ProcessOptions, OutputBeyondTheLimitIsDropped) {
    ProcessOptions options;
    options.outputLimit = 1000;
    const auto r = runProcess("/bin/sh", {"-c", "head -c 100000 /dev/zero; echo tail >&2"}, options);
    EXPECT_EQ(r.standardOutput, std::string(1000, '\0'));
    EXPECT_EQ(r.standardError, "tail\n");
    EXPECT_TRUE(r.outputTruncated);
    EXPECT_EQ(r.exitStatus, 0);  // read to the end, not cut off
}

// Given named pipes for the output, a child's standard streams lead
// nowhere, whatever it does to them, it holds no descriptor a shell can
// name but its standard ones, and only what opens the pipes by name is
// read. A pipe nothing opens holds nothing up, nor does a program left in
// the background with one.
TEST(ProcessOptions, OutputIsReadFromTheNamedPipesOnly) {
    const fs::path dir = makeUniqueTempDir("qelt-named-output");
    const fs::path pidFile = dir / "pid";
    const OutputPipeNames pipes;
    ASSERT_TRUE(fs::is_fifo(pipes.output()));
    ASSERT_TRUE(fs::is_fifo(pipes.errors()));
    EXPECT_EQ(fs::status(pipes.output().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string out = "'" + pipes.output().string() + "'";
    const std::string err = "'" + pipes.errors().string() + "'";
    ProcessOptions options;
    options.timeout = 60s;
    options.ownProcessGroup = true;
    options.outputPipes = &pipes;
    const std::string script = "echo out; echo err >&2; exec 2>&1; echo merged; exec 7>&1 8>&2; echo seven >&7; "
                                "exec 7>&- 8>&-; for fd in 3 4 5 6 7 8 9; do "
                                "{ true >&$fd; } 2>/dev/null && echo \"holds $fd\" >>" + out + "; done; "
                                "{ echo answer; sleep 120 & echo $! > '" + pidFile.string() + "'; } >>" + out +
                                "; echo error >" + err + "; exit 4";
    const auto r = runProcess("/bin/sh", {"-c", script}, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.standardOutput, "answer\n");
    EXPECT_EQ(r.standardError, "error\n");
    EXPECT_EQ(r.exitStatus, 4);
    if (const std::string pid = pidIn(pidFile); !pid.empty()) ::kill(std::stoi(pid), SIGKILL);

    const auto silent = runProcess("/bin/sh", {"-c", "echo nothing for the pipes; exit 2"}, options);
    EXPECT_FALSE(silent.timedOut);
    EXPECT_EQ(silent.standardOutput, "");
    EXPECT_EQ(silent.exitStatus, 2);

    fs::path folder;
    {
        const OutputPipeNames gone;
        folder = gone.output().parent_path();
    }
    EXPECT_FALSE(fs::exists(folder));
    fs::remove_all(dir);
}

// A temporary folder that takes no folder (read-only, or /proc) does not
// cost the output: the pipes are made in the next place that takes them.
TEST(ProcessOptions, NamedPipesAreMadeWhereTheTemporaryFolderTakesNone) {
    const fs::path dir = makeUniqueTempDir("qelt-named-elsewhere");
    for (const std::string& temp : {std::string("/proc"), dir.string()}) {
        SCOPED_TRACE(temp);
        const test::ScopedEnv tmpdir("TMPDIR", temp);
        const OutputPipeNames pipes;
        EXPECT_TRUE(fs::is_fifo(pipes.output()));
        EXPECT_EQ(pipes.output().parent_path().parent_path() == fs::path(temp), temp != "/proc");
        ProcessOptions options;
        options.timeout = 60s;
        options.outputPipes = &pipes;
        const auto r = runProcess("/bin/sh", {"-c", "echo answer >'" + pipes.output().string() + "'"}, options);
        EXPECT_EQ(r.standardOutput, "answer\n");
    }
    fs::remove_all(dir);
}

// A child that fills a pipe to its brim (64 KiB, one write) and ends at
// once: reading until the exit still takes every byte, from a pipe of ours
// and from a named pipe alike. Run many times, as the exit is most often
// seen before the reading has caught up.
TEST(ProcessOptions, WhatThePipesHoldAtTheExitIsRead) {
    const OutputPipeNames pipes;
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named pipes" : "pipes of ours");
        ProcessOptions options;
        options.timeout = 60s;
        options.readUntilExit = true;
        if (named) options.outputPipes = &pipes;
        const std::string target = named ? " >'" + pipes.output().string() + "'" : std::string();
        int whole = 0;
        for (int run = 0; run < 100; ++run) {
            const auto r = runProcess("/bin/sh", {"-c", "exec head -c 65536 /dev/zero" + target}, options);
            ASSERT_FALSE(r.timedOut);
            EXPECT_EQ(r.standardOutput.size(), 65536U) << "run " << run;
            whole += r.standardOutput.size() == 65536U ? 1 : 0;
        }
        EXPECT_EQ(whole, 100);
    }
}

// Reading until the exit: a program the child leaves in the background
// holding the pipes, living far past the deadline, neither holds the call
// up nor costs anything the child wrote, however much it wrote.
TEST(ProcessOptions, ReadingUntilTheExitLeavesBackgroundHoldersBehind) {
    const fs::path dir = makeUniqueTempDir("qelt-until-exit");
    const fs::path pidFile = dir / "pid";
    ProcessOptions options;
    options.timeout = 60s;
    options.ownProcessGroup = true;
    options.readUntilExit = true;
    const auto r = runProcess("/bin/sh",
                              {"-c", "sleep 120 & echo $! > '" + pidFile.string() +
                                         "'; echo answer; head -c 3000000 /dev/zero >&2; exit 5"},
                              options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.standardOutput, "answer\n");
    EXPECT_EQ(r.standardError, std::string(3000000, '\0'));
    EXPECT_EQ(r.exitStatus, 5);
    const std::string pid = pidIn(pidFile);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(hasEnded(pid)) << "the program in the background is the child's to keep";
    ::kill(std::stoi(pid), SIGKILL);
    fs::remove_all(dir);
}

// A cancel ends a child that would run for minutes, whether it still holds
// its pipes or has closed them, its group with it; a call already
// cancelled starts nothing; the process-wide switch (the app's quit) does
// the same for every call. The flags are looked at every second here, far
// above a loaded machine's delays: a cancel must end the call within that
// second and a little more.
TEST(ProcessOptions, ACancelEndsTheChildAtOnce) {
    const fs::path dir = makeUniqueTempDir("qelt-cancel");
    struct Case {
        const char* name;
        std::string script;
        bool processWide;
    };
    // Each script makes this file once it is where the cancel must find it.
    const fs::path ready = dir / "ready";
    const std::string makeReady = ": > '" + ready.string() + "'; ";
    const Case cases[] = {
        {"holding its pipes", makeReady + "sleep 300", false},
        {"pipes closed", "exec >&- 2>&-; " + makeReady + "sleep 300", false},
        {"a shell's child", "sleep 300 & echo $! > '" + (dir / "pid").string() + "'; " + makeReady + "wait", false},
        {"every child", makeReady + "sleep 300", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> cancel{false};
        ProcessOptions options;
        options.timeout = 60s;
        options.ownProcessGroup = true;
        options.cancelCheck = 1s;
        if (!c.processWide) options.cancel = &cancel;
        std::atomic<std::chrono::steady_clock::time_point> cancelledAt{};
        fs::remove(ready);
        std::thread canceller([&] {
            for (int i = 0; i < 6000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
            cancelledAt = std::chrono::steady_clock::now();
            if (c.processWide) setChildProcessesCancelled(true);
            else cancel = true;
        });
        const auto r = runProcess("/bin/sh", {"-c", c.script}, options);
        const auto ended = std::chrono::steady_clock::now();
        canceller.join();
        EXPECT_TRUE(r.cancelled);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitStatus, -1);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - cancelledAt.load());
        EXPECT_LE(took, options.cancelCheck + 1s) << took.count() << " ms after the cancel";

        // Once cancelled, nothing more is started.
        const fs::path marker = dir / "started";
        const auto again = runProcess("/bin/sh", {"-c", "touch '" + marker.string() + "'"}, options);
        EXPECT_TRUE(again.cancelled);
        EXPECT_FALSE(fs::exists(marker));
        setChildProcessesCancelled(false);
    }
    const std::string pid = pidIn(dir / "pid");
    ASSERT_FALSE(pid.empty());
    bool ended = false;
    for (int i = 0; i < 500 && !(ended = hasEnded(pid)); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended);
    if (!ended) ::kill(std::stoi(pid), SIGKILL);
    // Cleared again: children run as before.
    EXPECT_EQ(runProcess("/bin/sh", {"-c", "exit 3"}).exitStatus, 3);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qelt
