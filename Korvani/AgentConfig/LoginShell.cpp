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
    std::string errorBytes;
    bool timedOut = false;
    int exitStatus = -1;
};

// Where the command's answer is read from in runWithoutProfileOutput(): its
// standard output on this descriptor, its standard error on the next. Not
// 3 or 4, which a profile swapping its streams is most likely to take.
constexpr int kAnswerDescriptor = 7;

std::optional<RawOutput> runRaw(std::string_view command, std::chrono::milliseconds deadline, const fs::path& shell,
                                bool answerApart = false) {
    qelt::ProcessOptions options;
    options.timeout = deadline;
    options.mergeStandardError = !answerApart;
    options.ownProcessGroup = true;
    options.outputLimit = kMaxOutputBytes;
    if (answerApart) {
        options.outputDescriptor = kAnswerDescriptor;
        options.readUntilExit = true;
    }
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
    // The shell's own streams lead nowhere: only the command writes to the
    // descriptors its answer is read from, so whatever the profile prints,
    // wherever it sends the streams and whatever it leaves running, none
    // of it reaches the answer. Tracing is turned off quietly, and the
    // traps a profile may set are cleared (bash and zsh run DEBUG before
    // every command and ERR after a failing one, zsh in subshells too),
    // each apart and with `|| :`: a shell refuses a name it does not know,
    // and a profile's `set -e` must not end it there. The command runs in a
    // subshell, so that its `exit` does not make a login bash run
    // ~/.bash_logout with the answer's descriptors.
    const std::string a = std::to_string(kAnswerDescriptor);
    const std::string e = std::to_string(kAnswerDescriptor + 1);
    std::string script = "{ set +x +v; } 2>/dev/null\ntrap - EXIT";
    for (const char* trap : {"ERR", "ZERR", "DEBUG", "RETURN"})
        script += std::string("; trap - ") + trap + " 2>/dev/null || :";
    script += "\n(\n" + std::string(command) + "\n) >&" + a + " 2>&" + e + " " + a + ">&- " + e + ">&-";
    const auto raw = runRaw(script, deadline, shell, true);
    if (!raw) return {};
    if (raw->timedOut) return {.text = {}, .errors = {}, .timedOut = true, .exitStatus = -1};
    return {.text = textOf(raw->bytes), .errors = textOf(raw->errorBytes), .timedOut = false,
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
