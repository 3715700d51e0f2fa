/*
 * Answers two questions by walking /proc: which of the user's processes run a given file with a
 * given argument, and who listens on a TCP port. Process matching resolves the wanted path once,
 * then filters the numeric entries by owner, executable link and arguments, and killing works on
 * the resulting list. The port lookup first finds the socket's inode in the kernel tables, then
 * looks for a descriptor that links to it. Nothing is cached, so each answer is a snapshot, and
 * processes may come and go during the walk.
 */
#include "platform/ProcessScan.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qelt {
namespace {

// The arguments of a process, NUL-separated in /proc/<pid>/cmdline.
std::vector<std::string> argumentsOf(const fs::path& procEntry) {
    std::ifstream in(procEntry / "cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // Keeps a last argument that has no closing NUL. Empty arguments between two NULs are kept by
    // the loop, and an empty cmdline gives an empty vector.
    if (!current.empty()) args.push_back(current);
    return args;
}

bool isProcessEntry(const fs::path& entry) {
    const std::string name = entry.filename().string();
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The file a process runs; a server started before its file was replaced
// still runs the old copy, which the link names with " (deleted)".
std::optional<fs::path> executableOf(const fs::path& procEntry) {
    std::error_code ec;
    std::string exe = fs::read_symlink(procEntry / "exe", ec).string();
    if (ec) return std::nullopt;
    constexpr std::string_view kDeleted = " (deleted)";
    // "/opt/a (deleted)" has 16 characters and is cut by 10 to "/opt/a", so it still compares
    // equal to the path asked for.
    if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    return fs::path(exe);
}

// The owner and inode of a listening socket on `port` in one of the kernel's
// socket tables, whose lines read: "sl local_address rem_address st ... uid
// timeout inode", addresses as hex "ADDR:PORT", state 0A meaning LISTEN.
std::optional<std::pair<uid_t, std::string>> listeningSocket(const fs::path& table, std::uint16_t port) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const auto colon = local.rfind(':');
        if (state != "0A" || colon == std::string::npos) continue;
        // The port is hexadecimal: "0100007F:1F90" matches port 8080.
        if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
        return std::make_pair(static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10)), inode);
    }
    return std::nullopt;
}

}  // namespace

std::vector<pid_t> findOwnProcesses(const fs::path& executable, const std::string& argument) {
    std::vector<pid_t> found;
    std::error_code ec;
    // The exe links hold resolved paths, so symlinks in the wanted path must be resolved too. The
    // weak form also accepts a file that no longer exists.
    const fs::path wanted = fs::weakly_canonical(executable, ec);
    if (ec) return found;
    const uid_t me = getuid();
    const pid_t self = getpid();
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        if (!isProcessEntry(it->path())) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(it->path().filename().string()));
        if (pid == self) continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
        // An unreadable link gives nullopt, which is unequal to every path, so that process is
        // skipped.
        if (executableOf(it->path()) != wanted) continue;
        const auto args = argumentsOf(it->path());
        // argv[0] is not searched, and the size check keeps begin() + 1 valid when there are no
        // arguments.
        if (args.size() < 2 || std::find(args.begin() + 1, args.end(), argument) == args.end()) continue;
        found.push_back(pid);
    }
    return found;
}

int killOwnProcesses(const fs::path& executable, const std::string& argument) {
    int signalled = 0;
    for (pid_t pid : findOwnProcesses(executable, argument)) {
        // A process that ended since the scan makes kill fail and is not counted.
        if (::kill(pid, SIGKILL) == 0) ++signalled;
    }
    return signalled;
}

std::optional<PortListener> findPortListener(std::uint16_t port) {
    std::optional<std::pair<uid_t, std::string>> socket = listeningSocket("/proc/net/tcp", port);
    // The IPv6 table is read only when IPv4 has no match, so an IPv4 listener wins when both
    // exist.
    if (!socket) socket = listeningSocket("/proc/net/tcp6", port);
    if (!socket) return std::nullopt;
    PortListener listener;
    listener.uid = socket->first;
    // A socket descriptor's link reads like "socket:[12345]", with the inode from the table.
    const std::string link = "socket:[" + socket->second + "]";
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        if (!isProcessEntry(it->path())) continue;
        std::error_code fdError;
        // A separate error code lets an unreadable fd folder end only this inner loop, not the
        // walk over the processes.
        for (fs::directory_iterator fd(it->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
             fd.increment(fdError)) {
            std::error_code linkError;
            if (fs::read_symlink(fd->path(), linkError).string() != link || linkError) continue;
            listener.pid = static_cast<pid_t>(std::stol(it->path().filename().string()));
            std::ifstream comm(it->path() / "comm");
            std::getline(comm, listener.name);
            listener.executable = executableOf(it->path()).value_or(fs::path());
            return listener;
        }
    }
    // No holder was visible: the caller gets the uid alone, with pid unset and name and executable
    // empty.
    return listener;
}

}  // namespace qelt
