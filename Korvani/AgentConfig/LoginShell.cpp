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

// A line neither the profile nor the command prints: the command's own
// output starts after it. The number in it is drawn afresh for each run, so
// not even a profile or a command printing these words can pass for it.
std::string answerMark() {
    std::random_device random;
    const std::uint64_t number = (std::uint64_t{random()} << 32) ^ random();
    std::array<char, 17> hex{};
    std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(number));
    return "--- korvani: the command's answer follows (" + std::string(hex.data()) + ") ---";
}

}  // namespace

Output run(std::string_view command, std::chrono::milliseconds deadline, const fs::path& shell) {
    const auto raw = runRaw(command, deadline, shell);
    return outputOf(raw, raw ? std::string_view(raw->bytes) : std::string_view());
}

Output runWithoutProfileOutput(std::string_view command, std::chrono::milliseconds deadline, const fs::path& shell) {
    // The mark goes on a line of its own whatever the profile's output ends
    // with (a greeting printed without a line feed, say): the line feed
    // before it is printed here too.
    const std::string mark = answerMark();
    const std::string markLine = "\n" + mark + "\n";
    const auto raw =
        runRaw("printf '\\n%s\\n' " + LoginShell::quoted(mark) + "; " + std::string(command), deadline, shell);
    if (!raw) return {};
    // On a line of its own (a shell tracing its commands prints the mark
    // inside a line). None: the command never ran (a profile that exits,
    // say), so it printed nothing.
    const std::string_view bytes = raw->bytes;
    const std::size_t at = bytes.find(markLine);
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
