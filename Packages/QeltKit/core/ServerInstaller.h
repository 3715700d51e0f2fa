#pragma once
// Installing qelt-mcp where AI agents and the service manager can start it
// from a stable place (~/.brantwell/qelt-mcp), writing the systemd user unit
// that keeps it serving HTTP on QeltPaths::mcpHTTPPort, and driving that unit with
// `systemctl --user`.
//
// Every file is replaced through a temporary file in the same folder and a
// rename, so a reader (or a running server) never sees half a file. Child
// processes get an argument vector, never a shell.
//
// Thread contract: plain functions, callable from any thread; each blocks
// while its child process runs.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace qelt::ServerInstaller {

// The unit's name: the launch agent label plus ".service".
[[nodiscard]] std::string unitName();

// Copies the server executable to QeltPaths::mcpHelperPath() (creating
// ~/.brantwell) with mode 0755 and returns that location. A destination that
// already holds the same bytes with mode 0755 is left as it is (not
// rewritten, so its inode stays: a caller can tell an upgrade by it). The source is the
// first executable file among: `source` when given; the qelt-mcp beside the
// running program (the install tree); in a debug build only, the development
// build build/Packages/QeltKit/qelt-mcp under the current folder.
// Throws BrantwellError 10 when none exists, and the file system's error
// (std::filesystem::filesystem_error) when a folder, the copy or the rename
// fails; the installed copy is then the previous one, untouched.
// Linux executables carry no signature, so nothing is checked or re-signed.
std::filesystem::path installMCPHelper(const std::optional<std::filesystem::path>& source = std::nullopt);

// The unit text for the installed server at `serverPath`. Throws QeltError
// for a path systemd cannot carry (a line break in it).
[[nodiscard]] std::string launchAgentUnitText(const std::filesystem::path& serverPath);

// The unit's standard error log: http.stderr.log beside the installed server.
[[nodiscard]] std::filesystem::path launchAgentErrorLogPath();

// Writes the unit to QeltPaths::mcpLaunchAgentPath() (creating its folder),
// replacing any earlier one. It runs the installed server with "--http",
// "--port" QeltPaths::mcpHTTPPort, restarts it whenever it ends, and appends its output to
// http.stdout.log and http.stderr.log beside the installed server. It does
// not load the unit. Throws the file system's error.
void writeMCPLaunchAgentUnit();

// Runs one systemctl command; replaceable in tests.
using CommandRunner =
    std::function<ProcessResult(const std::filesystem::path& program, const std::vector<std::string>& arguments)>;

struct Systemctl {
    // The systemctl program; found on PATH when empty.
    std::filesystem::path program;
    CommandRunner runner;  // runProcess with a time-out when empty
    // Ends a running call (the child is killed) and refuses new ones once
    // true; not seen by a runner. Must outlive the calls.
    const std::atomic<bool>* cancel = nullptr;
};

// The unit's three service-manager operations, each `systemctl --user ...`.
// They return the (last) command's result: a non-zero status means the user
// manager refused or is absent (no user session), and the caller falls back
// to starting the server itself. Throws ProcessError when systemctl cannot be
// started at all (not installed).
//   stop and disable:  disable --now <unit>
//   load and start:    daemon-reload, then enable --now <unit>
//   restart:           restart <unit>
// and the steps the app's control takes one by one:
//   reloadServiceManager:  daemon-reload (succeeds only where a user manager answers)
//   enableLaunchAgent:     enable <unit> (started at login; not started now)
//   isLaunchAgentActive:   is-active --quiet <unit> (status 0: active)
ProcessResult disableLaunchAgent(const Systemctl& systemctl = {});
ProcessResult loadLaunchAgent(const Systemctl& systemctl = {});
ProcessResult restartLaunchAgent(const Systemctl& systemctl = {});
ProcessResult reloadServiceManager(const Systemctl& systemctl = {});
ProcessResult enableLaunchAgent(const Systemctl& systemctl = {});
ProcessResult isLaunchAgentActive(const Systemctl& systemctl = {});

}  // namespace qelt::ServerInstaller
