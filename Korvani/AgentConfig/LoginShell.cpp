#include "AgentConfig/LoginShell.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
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

// `answer`: the output is read from these named pipes, which only the
// command opens (see runWithoutProfileOutput()), not from the shell's streams.
std::optional<RawOutput> runRaw(std::string_view command, std::chrono::milliseconds deadline, const fs::path& shell,
                                const qelt::OutputPipeNames* answer = nullptr) {
    qelt::ProcessOptions options;
    options.timeout = deadline;
    options.mergeStandardError = answer == nullptr;
    options.ownProcessGroup = true;
    options.outputLimit = kMaxOutputBytes;
    options.outputPipes = answer;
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
    // The command's streams go to named pipes in a folder made for this
    // call, named only in the command's own redirection: whatever the
    // profile prints, wherever it sends the shell's streams, whatever
    // descriptors it opens, copies or closes and whatever it leaves
    // running, none of it reaches the answer, and the answer reaches
    // nothing of the profile's. Tracing is turned off quietly, and the
    // traps that would run around the command are cleared (bash and zsh
    // run DEBUG before every command and ERR after a failing one, zsh in
    // subshells too), each apart and with `|| :`: a shell refuses a name it
    // does not know, and a profile's `set -e` must not end it there. The
    // EXIT trap stays: a profile may end there what it started, as at the
    // end of a terminal's login. The command runs in a subshell, so that
    // its `exit` ends only the subshell.
    std::optional<qelt::OutputPipeNames> answer;
    try {
        answer.emplace();
    } catch (const std::exception&) {
        return {};
    }
    std::string script = "{ set +x +v; } 2>/dev/null\n";
    for (const char* trap : {"ERR", "ZERR", "DEBUG", "RETURN"})
        script += std::string("trap - ") + trap + " 2>/dev/null || :; ";
    script += "\n(\n" + std::string(command) + "\n) >" + LoginShell::quoted(answer->output().string()) + " 2>" +
              LoginShell::quoted(answer->errors().string());
    const auto raw = runRaw(script, deadline, shell, &*answer);
    if (!raw) return {};
    if (raw->timedOut) return {.text = {}, .errors = {}, .timedOut = true, .exitStatus = -1};
    return {.text = textOf(raw->bytes), .errors = textOf(raw->errorBytes), .timedOut = false,
            .exitStatus = raw->exitStatus};
}

namespace {

// The inside of $'...': none where an escape is not one ksh writes.
std::optional<std::string> ansiCUnquoted(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i == in.size()) return std::nullopt;
        const char c = in[i];
        switch (c) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'e':
            case 'E': out += '\x1B'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case '\\':
            case '\'':
            case '"':
            case '?': out += c; break;
            case 'x': {
                // \x[HH] (ksh) or \xH / \xHH.
                const bool bracketed = i + 1 < in.size() && in[i + 1] == '[';
                const std::size_t from = i + (bracketed ? 2 : 1);
                unsigned value = 0;
                const char* const begin = in.data() + std::min(from, in.size());
                const char* const last = begin + std::min<std::ptrdiff_t>(2, in.data() + in.size() - begin);
                const auto [end, error] = std::from_chars(begin, last, value, 16);
                std::size_t at = from + static_cast<std::size_t>(end - begin);
                if (error != std::errc() || (bracketed && (at >= in.size() || in[at++] != ']'))) return std::nullopt;
                out += static_cast<char>(value);
                i = at - 1;
                break;
            }
            default: {
                if (c < '0' || c > '7') return std::nullopt;
                int value = 0;
                std::size_t at = i;
                while (at < in.size() && at < i + 3 && in[at] >= '0' && in[at] <= '7') value = value * 8 + (in[at++] - '0');
                out += static_cast<char>(value);
                i = at - 1;
            }
        }
    }
    return out;
}

}  // namespace

std::string printedPath(std::string_view text) {
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'' &&
        text.substr(1, text.size() - 2).find('\'') == std::string_view::npos)
        return std::string(text.substr(1, text.size() - 2));
    if (text.size() >= 3 && text.substr(0, 2) == "$'" && text.back() == '\'') {
        if (auto word = ansiCUnquoted(text.substr(2, text.size() - 3))) return *word;
    }
    return std::string(text);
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
