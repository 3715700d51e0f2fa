#pragma once
// Finding and ending processes of our own by what they run, in place of
// pkill/pgrep with a text pattern: only processes of the current user whose
// executable is exactly the given file and whose arguments include the given
// one are ever matched, so another user's or another program's processes are
// never touched (the CI runs as root).
//
// Thread contract: callable from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qelt {

// The ids of the matching processes (reads /proc; unreadable entries are skipped).
[[nodiscard]] std::vector<pid_t> findOwnProcesses(const std::filesystem::path& executable,
                                                  const std::string& argument);
// Sends SIGKILL to every matching process; returns how many were signalled.
int killOwnProcesses(const std::filesystem::path& executable, const std::string& argument);

// The program listening on a TCP port of this computer (IPv4 or IPv6, any
// local address), read from /proc/net/tcp{,6} and the processes' descriptors.
struct PortListener {
    uid_t uid = 0;  // the socket's owner
    // The process holding the socket, when it can be seen (another user's
    // descriptors are not readable unless we run as root).
    std::optional<pid_t> pid;
    std::string name;                   // its short name (/proc/<pid>/comm)
    std::filesystem::path executable;   // /proc/<pid>/exe, without " (deleted)"
};
// None when nothing listens on the port.
[[nodiscard]] std::optional<PortListener> findPortListener(std::uint16_t port);

}  // namespace qelt
