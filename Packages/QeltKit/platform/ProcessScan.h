#pragma once
// Finding and ending processes of our own by what they run, in place of
// pkill/pgrep with a text pattern: only processes of the current user whose
// executable is exactly the given file and whose arguments include the given
// one are ever matched, so another user's or another program's processes are
// never touched (the CI runs as root).
//
// Thread contract: callable from any thread.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qelt {

// The ids of the matching processes (reads /proc; unreadable entries are skipped).
[[nodiscard]] std::vector<pid_t> findOwnProcesses(const std::filesystem::path& executable,
                                                  const std::string& argument);
// Sends SIGKILL to every matching process; returns how many were signalled.
int killOwnProcesses(const std::filesystem::path& executable, const std::string& argument);

}  // namespace qelt
