#include "AgentConfig/LoginShell.h"

#include <array>
#include <cerrno>
#include <exception>
#include <optional>
#include <utility>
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

namespace {

struct RawOutput {
    std::string bytes;
    bool timedOut = false;
    int exitStatus = -1;
};

std::optional<RawOutput> runRaw(std::string_view command, std::chrono::milliseconds deadline, const fs::path& shell) {
    qelt::ProcessOptions options;
    options.timeout = deadline;
    options.mergeStandardError = true;
    options.ownProcessGroup = true;
    options.outputLimit = kMaxOutputBytes;
    try {
        qelt::ProcessResult result = qelt::runProcess(shell, {"-lc", std::string(command)}, options);
        return RawOutput{std::move(result.standardOutput), result.timedOut, result.exitStatus};
    } catch (const std::exception&) {
        return std::nullopt;  // no shell to run: as if the command printed nothing
    }
}

Output outputOf(const std::optional<RawOutput>& raw, std::string_view text) {
    if (!raw) return {};
    if (raw->timedOut) return {.text = {}, .timedOut = true, .exitStatus = -1};
    if (!qelt::utf8::isValid(text)) return {.text = {}, .timedOut = false, .exitStatus = raw->exitStatus};
    return {.text = std::string(trimmed(text)), .timedOut = false, .exitStatus = raw->exitStatus};
}

// A line no profile prints: the command's own output starts after it.
constexpr std::string_view kAnswerMark = "--- korvani: the command's answer follows ---";

}  // namespace

Output run(std::string_view command, std::chrono::milliseconds deadline, const fs::path& shell) {
    const auto raw = runRaw(command, deadline, shell);
    return outputOf(raw, raw ? std::string_view(raw->bytes) : std::string_view());
}

Output runWithoutProfileOutput(std::string_view command, std::chrono::milliseconds deadline, const fs::path& shell) {
    const std::string mark(kAnswerMark);
    const auto raw = runRaw("printf '%s\\n' " + LoginShell::quoted(mark) + "; " + std::string(command), deadline, shell);
    if (!raw) return {};
    // The first mark at the start of a line (the command's own output may
    // hold anything); none: the command never ran (a profile that exits,
    // say), so it printed nothing.
    const std::string_view bytes = raw->bytes;
    const std::string markLine = mark + '\n';
    std::size_t at = bytes.find(markLine);
    while (at != std::string_view::npos && at != 0 && bytes[at - 1] != '\n') at = bytes.find(markLine, at + 1);
    const std::string_view answer =
        at == std::string_view::npos ? std::string_view() : bytes.substr(at + markLine.size());
    return outputOf(raw, answer);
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
