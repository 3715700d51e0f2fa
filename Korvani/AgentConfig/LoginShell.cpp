#include "AgentConfig/LoginShell.h"

#include <array>
#include <cerrno>
#include <exception>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "platform/Process.h"
#include "base/Utf8.h"

namespace korvani::agentconfig::LoginShell {
namespace fs = std::filesystem;

namespace {

// Enough for any `claude mcp list`; a command printing without end is cut
// here instead of filling memory until the deadline.
constexpr std::size_t kMaxOutputBytes = 4U << 20;
constexpr const char* kFallbackShell = "/bin/bash";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

fs::path shellFor(std::string_view passwdShell) {
    static constexpr std::array<std::string_view, 5> kPosixFamily{"sh", "bash", "dash", "zsh", "ksh"};
    const fs::path shell(passwdShell);
    if (!shell.is_absolute()) return kFallbackShell;
    const std::string name = shell.filename().string();
    for (const auto family : kPosixFamily) {
        if (name == family && qelt::isExecutableFile(shell)) return shell;
    }
    return kFallbackShell;
}

fs::path userShell() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (std::size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_shell == nullptr) return kFallbackShell;
    return shellFor(found->pw_shell);
}

Output run(std::string_view command, std::chrono::milliseconds deadline, const fs::path& shell) {
    qelt::ProcessOptions options;
    options.timeout = deadline;
    options.mergeStandardError = true;
    options.ownProcessGroup = true;
    options.outputLimit = kMaxOutputBytes;
    qelt::ProcessResult result;
    try {
        result = qelt::runProcess(shell, {"-lc", std::string(command)}, options);
    } catch (const std::exception&) {
        return {};  // no shell to run: as if the command printed nothing
    }
    if (result.timedOut) return {.text = {}, .timedOut = true, .exitStatus = -1};
    if (!qelt::utf8::isValid(result.standardOutput)) return {.text = {}, .timedOut = false, .exitStatus = result.exitStatus};
    return {.text = std::string(trimmed(result.standardOutput)), .timedOut = false, .exitStatus = result.exitStatus};
}

std::string quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace korvani::agentconfig::LoginShell
