#include "AgentConfig/LoginShell.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <random>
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
    std::string errorBytes;
    bool timedOut = false;
    int exitStatus = -1;
};

std::optional<RawOutput> runRaw(std::string_view command, std::chrono::milliseconds deadline, const fs::path& shell,
                                const std::string& keepAfter = {}) {
    qelt::ProcessOptions options;
    options.timeout = deadline;
    options.mergeStandardError = keepAfter.empty();
    options.ownProcessGroup = true;
    options.outputLimit = kMaxOutputBytes;
    options.keepOutputAfter = keepAfter;
    try {
        qelt::ProcessResult result = qelt::runProcess(shell, {"-lc", std::string(command)}, options);
        return RawOutput{std::move(result.standardOutput), std::move(result.standardError), result.timedOut,
                         result.exitStatus};
    } catch (const std::exception&) {
        return std::nullopt;  // no shell to run: as if the command printed nothing
    }
}

std::string textOf(std::string_view bytes) {
    return qelt::utf8::isValid(bytes) ? std::string(trimmed(bytes)) : std::string();
}

// A number drawn afresh for each run, so that no profile or command can
// print the marks around the command's output.
std::string markNumber() {
    std::random_device random;
    const std::uint64_t number = (std::uint64_t{random()} << 32) ^ random();
    std::array<char, 17> hex{};
    std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(number));
    return hex.data();
}

// What a stream holds up to the end mark: the command's own output. Without
// the mark (the shell was killed, or the output cut) all of it.
std::string_view beforeMark(std::string_view bytes, std::string_view markLine) {
    return bytes.substr(0, bytes.find(markLine));
}

}  // namespace

std::string Output::said() const {
    if (errors.empty()) return text;
    return text.empty() ? errors : text + "\n" + errors;
}

Output run(std::string_view command, std::chrono::milliseconds deadline, const fs::path& shell) {
    const auto raw = runRaw(command, deadline, shell);
    if (!raw) return {};
    if (raw->timedOut) return {.text = {}, .errors = {}, .timedOut = true, .exitStatus = -1};
    return {.text = textOf(raw->bytes), .errors = {}, .timedOut = false, .exitStatus = raw->exitStatus};
}

Output runWithoutProfileOutput(std::string_view command, std::chrono::milliseconds deadline, const fs::path& shell) {
    // Each mark on a line of its own, on both streams, whatever the output
    // before it ends with (a greeting without a line feed, say). Tracing
    // is turned off quietly first (a profile's `set -x` would trace the
    // command onto its standard error), and the command runs in subshells,
    // where the profile's EXIT and DEBUG traps do not fire and whose `exit`
    // cannot skip the end mark; `&& ||` keeps a profile's `set -e` from
    // ending the shell before it, as `|| :` does where the profile closed
    // standard error and a mark cannot be printed there.
    const std::string number = markNumber();
    const std::string start = "--- korvani: the command's answer follows (" + number + ") ---";
    const std::string end = "--- korvani: the command's answer ends (" + number + ") ---";
    const std::string printStart = "printf '\\n%s\\n' " + LoginShell::quoted(start);
    const std::string printEnd = "printf '\\n%s\\n' " + LoginShell::quoted(end);
    const std::string script = "{ set +x +v; } 2>/dev/null\n(\n" + printStart + "; " + printStart +
                               " >&2 || :\n(\n" + std::string(command) + "\n) && s=0 || s=$?\n" + printEnd +
                               "; " + printEnd + " >&2 || :\nexit $s\n)";
    const auto raw = runRaw(script, deadline, shell, "\n" + start + "\n");
    if (!raw) return {};
    if (raw->timedOut) return {.text = {}, .errors = {}, .timedOut = true, .exitStatus = -1};
    const std::string endLine = "\n" + end + "\n";
    return {.text = textOf(beforeMark(raw->bytes, endLine)),
            .errors = textOf(beforeMark(raw->errorBytes, endLine)),
            .timedOut = false,
            .exitStatus = raw->exitStatus};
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
