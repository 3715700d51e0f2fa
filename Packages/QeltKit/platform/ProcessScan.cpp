#include "platform/ProcessScan.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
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
    if (!current.empty()) args.push_back(current);
    return args;
}

}  // namespace

std::vector<pid_t> findOwnProcesses(const fs::path& executable, const std::string& argument) {
    std::vector<pid_t> found;
    std::error_code ec;
    const fs::path wanted = fs::weakly_canonical(executable, ec);
    if (ec) return found;
    const uid_t me = getuid();
    const pid_t self = getpid();
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == self) continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
        std::error_code linkError;
        std::string exe = fs::read_symlink(it->path() / "exe", linkError).string();
        if (linkError) continue;
        // A server started before its file was replaced still runs the old copy.
        constexpr std::string_view kDeleted = " (deleted)";
        if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
        if (fs::path(exe) != wanted) continue;
        const auto args = argumentsOf(it->path());
        if (args.size() < 2 || std::find(args.begin() + 1, args.end(), argument) == args.end()) continue;
        found.push_back(pid);
    }
    return found;
}

int killOwnProcesses(const fs::path& executable, const std::string& argument) {
    int signalled = 0;
    for (pid_t pid : findOwnProcesses(executable, argument)) {
        if (::kill(pid, SIGKILL) == 0) ++signalled;
    }
    return signalled;
}

}  // namespace qelt
