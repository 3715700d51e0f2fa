#pragma once
// Child processes, started from an argument vector and never through a shell,
// so no argument can change what runs.
//
// Two ways to start one:
// - runProcess: start, wait for the exit, capture standard output and error
//   (systemctl and the like);
// - spawnDetached: start and forget. The child gets its own session, its
//   standard streams on /dev/null and none of our other descriptors, and it is
//   reaped by a short-lived intermediate process, so it never becomes a zombie
//   of ours and outlives us (waking the desktop app).
//
// Thread contract: every function may be called from any thread; the child
// side of a fork only uses async-signal-safe calls.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Errors.h"

namespace qelt {

// A child could not be started (no such program, fork failure, ...).
class ProcessError : public QeltError {
public:
    ProcessError(int errorNumber, const std::string& description)
        : QeltError(description), m_errno(errorNumber) {}
    [[nodiscard]] int errorNumber() const noexcept { return m_errno; }

private:
    int m_errno;
};

struct ProcessResult {
    // The exit status when the child exited; 128 + the signal number when a
    // signal ended it (as a shell reports it); -1 when it was killed on time-out.
    int exitStatus = -1;
    bool timedOut = false;
    // Ended (or never started) because it was cancelled: exitStatus is -1.
    bool cancelled = false;
    // Output past ProcessOptions::outputLimit was read and dropped.
    bool outputTruncated = false;
    std::string standardOutput;
    std::string standardError;  // empty when merged into standardOutput

    [[nodiscard]] bool succeeded() const noexcept { return !timedOut && exitStatus == 0; }
};

class OutputPipeNames;

struct ProcessOptions {
    // Killed (SIGKILL) and reported timedOut when it runs longer; none waits
    // for ever. Reading stops at the kill, so a descendant that still holds
    // the output pipe cannot keep the caller waiting. The child's standard
    // input is /dev/null.
    std::optional<std::chrono::milliseconds> timeout;
    // Standard error goes into the pipe of standard output, so
    // standardOutput holds both in the order they were written.
    bool mergeStandardError = false;
    // The child leads a process group of its own, and the time-out kills the
    // whole group: a shell's children die with it.
    bool ownProcessGroup = false;
    // At most this many bytes are kept of each stream; the rest is read and
    // dropped, so a child that prints without end cannot exhaust memory.
    std::optional<std::size_t> outputLimit;
    // Where set, standardOutput and standardError are read from these named
    // pipes instead of the child's own streams, which lead to /dev/null:
    // only what opens them by name writes into the result (a login shell's
    // command, told the names, and not its profile, whatever the profile
    // does with its descriptors). Implies readUntilExit, so a pipe that is
    // never opened holds nothing up. mergeStandardError does not apply.
    const OutputPipeNames* outputPipes = nullptr;
    // Reading ends once the child has exited, with what the pipes hold
    // then, instead of when the last holder of the pipes closes them: a
    // program it left running in the background with the pipes cannot keep
    // the caller waiting.
    bool readUntilExit = false;
    // Once this turns true the child (with its group, see ownProcessGroup)
    // is killed within about cancelCheck and the result says cancelled; when
    // it is true already, nothing is started. Must outlive the call.
    const std::atomic<bool>* cancel = nullptr;
    // How often a running child's cancel flags are looked at. A test may
    // lengthen it so that a cancel seen late stands out from the machine's
    // own delays.
    std::chrono::milliseconds cancelCheck{50};
};

// Two named pipes, for a child's standard output and error, in a folder of
// their own made for one call (mode 700, in the temporary folder), removed
// with this object: their names can be given to a child in its arguments,
// and no other user can open them. Throws ProcessError when they cannot be
// made.
class OutputPipeNames {
public:
    OutputPipeNames();
    ~OutputPipeNames();
    OutputPipeNames(const OutputPipeNames&) = delete;
    OutputPipeNames& operator=(const OutputPipeNames&) = delete;

    [[nodiscard]] const std::filesystem::path& output() const { return m_output; }
    [[nodiscard]] const std::filesystem::path& errors() const { return m_errors; }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_output;
    std::filesystem::path m_errors;
};

// While set, every runProcess child is cancelled as if by its own flag:
// running ones are killed, new ones are not started. The app sets it when
// it quits, so no child (a service manager call, a login shell) keeps it
// waiting.
void setChildProcessesCancelled(bool cancelled) noexcept;

// Runs `program` (an absolute path) with `arguments` (argv[1...]), waits for it
// and returns its status and output. Throws ProcessError when it cannot be
// started.
[[nodiscard]] ProcessResult runProcess(const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments,
                                       const ProcessOptions& options = {});

// Starts `program` detached (see above) and returns without waiting for it to
// end; returns once the program has been executed. Throws ProcessError when it
// cannot be started (missing, not executable). With an `outputLog`, the
// program's standard output and error are appended to that file (created
// with mode 0600) instead of /dev/null; a log that cannot be opened is
// reported as ProcessError too, and nothing is started.
void spawnDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& outputLog = {});

// The absolute path of an executable file named `name` in one of the folders
// of $PATH (the first hit), or none. A name with a slash is not looked up.
[[nodiscard]] std::optional<std::filesystem::path> findExecutableOnPath(std::string_view name);

// Whether `path` names a regular file this user may execute.
[[nodiscard]] bool isExecutableFile(const std::filesystem::path& path);

// The absolute path of the running program (/proc/self/exe), or empty.
[[nodiscard]] std::filesystem::path currentExecutablePath();

}  // namespace qelt
