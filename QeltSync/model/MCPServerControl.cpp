#include "model/MCPServerControl.h"

#include <algorithm>
#include <fstream>
#include <thread>
#include <tuple>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "base/Errors.h"
#include "base/Utf8.h"
#include "core/QeltPaths.h"
#include "platform/HttpProbe.h"
#include "platform/Process.h"
#include "platform/ProcessScan.h"

namespace fs = std::filesystem;

namespace qelt {
namespace {

// Whether a process has let go of its files: gone, or a zombie. A killed
// process stops showing its executable before its descriptors (the
// listening socket among them) are closed, so a probe in between would meet
// a silent listener that seems to be another program's.
bool hasReleasedFiles(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return true;
    const char state = text[close + 2];
    return state == 'Z' || state == 'X';
}

constexpr const char* kHTTPArgument = "--http";
// A server log (the direct start's or the unit's) is rotated at a start once
// it passed this size, so a server that fails at every start keeps at most
// about twice this on disk.
constexpr std::uintmax_t kLogRotateSize = 64 * 1024;
// How much of the log a start reads back for its cause, and how long a line
// the detail shows: the server's own one-line messages (under 400
// characters) stay whole, only a longer line is cut, at a word.
constexpr std::size_t kCauseReadLimit = 16 * 1024;
constexpr std::size_t kCauseLineLimit = 480;
constexpr std::chrono::milliseconds kProbeTimeout{1000};
constexpr std::chrono::milliseconds kStartPollStep{100};
constexpr std::chrono::milliseconds kOtherHolderRecheck{150};
constexpr std::string_view kListeningLine = "qelt-mcp http listening on ";

// A file as its inode tells it: replacing it through a rename gives a new one.
using FileIdentity = std::tuple<dev_t, ino_t, std::int64_t, off_t>;
std::optional<FileIdentity> identityOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, st.st_size};
}

std::uintmax_t sizeOrZero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

void rotateLog(const fs::path& log) {
    if (sizeOrZero(log) <= kLogRotateSize) return;
    std::error_code ec;
    fs::rename(log, fs::path(log.string() + ".1"), ec);  // a log that cannot rotate keeps growing a little
}

// A byte inside a UTF-8 sequence, never the first of a character.
bool isInnerByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The line whole when it has at most `limit` bytes; else cut at the last
// space within the limit (mid-word only when it has none) and "…" added,
// never inside a UTF-8 sequence.
std::string shortenedAtWord(const std::string& line, std::size_t limit) {
    if (line.size() <= limit) return line;
    std::size_t cut = limit;
    while (cut > 0 && isInnerByte(line[cut])) --cut;
    if (const auto space = line.rfind(' ', cut); space != std::string::npos && space > limit / 2) cut = space;
    std::string shortened = line.substr(0, cut);
    while (!shortened.empty() && (shortened.back() == ' ' || shortened.back() == ',' || shortened.back() == ';' ||
                                  shortened.back() == ':'))
        shortened.pop_back();
    return shortened + "\u2026";
}

// Up to kCauseReadLimit bytes of the log from `offset`.
std::string readWindow(std::ifstream& in, std::uintmax_t offset) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    std::string text(kCauseReadLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// The first line (whole) the server wrote after `offset` that says more than its
// listening line: the reason it ended (a bind failure, the warehouse). Read
// in windows that start and end on a character: a line the log's window
// would cut shows as valid text with "…" where it was cut.
std::optional<std::string> firstLineSince(const fs::path& log, std::uintmax_t offset) {
    if (log.empty()) return std::nullopt;
    std::ifstream in(log, std::ios::binary);
    if (!in) return std::nullopt;
    if (sizeOrZero(log) < offset) offset = 0;  // rotated or truncated meanwhile
    std::string text = readWindow(in, offset);
    std::size_t start = 0;
    // What a server writes starts with a character; a byte inside one means
    // the window starts inside a line written by someone else (or the log
    // was rewritten in place meanwhile): it is read from its next character
    // and marked as cut.
    std::string cutBefore;
    while (start < text.size() && start < 3 && isInnerByte(text[start])) ++start;
    if (start > 0) cutBefore = "\u2026";
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        const bool pastWindow = newline == std::string::npos && text.size() == kCauseReadLimit;
        if (pastWindow && start > 0) {
            // The window ends inside this line: read it from its own start.
            offset += start;
            text = readWindow(in, offset);
            start = 0;
            continue;
        }
        const std::size_t end = std::min(newline, text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Longer than a window: kept up to its last whole character.
        if (pastWindow) line.resize(utf8::lengthOfWholeCharacters(line));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line.rfind(kListeningLine, 0) == 0) {
            cutBefore.clear();
            continue;
        }
        return cutBefore + line + (pastWindow ? "\u2026" : "");
    }
    return std::nullopt;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const fs::path ca = fs::weakly_canonical(a, ec);
    if (ec) return false;
    const fs::path cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

}  // namespace

std::string mcpNotReachableText(std::uint16_t port) {
    return "Enabled but not reachable on port " + std::to_string(port) + ".";
}

std::string mcpPortTakenText(std::uint16_t port, const std::string& holder) {
    const std::string text = "Port " + std::to_string(port) + " is in use by another program";
    return holder.empty() ? text + "." : text + " (" + holder + ").";
}

MCPServerControl::MCPServerControl(MCPServerControlSettings settings) : m_settings(std::move(settings)) {
    // A cancel ends the service manager call under way, not only the waits.
    m_settings.systemctl.cancel = &m_cancelled;
}

MCPServerOutcome MCPServerControl::cancelledOutcome() {
    return {MCPServerStatus::error, std::string(kCancelledText), std::nullopt, std::nullopt};
}

std::string MCPServerControl::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(m_settings.port) + "/mcp";
}

bool MCPServerControl::waitStep(std::chrono::milliseconds step) const {
    if (m_cancelled) return false;
    std::this_thread::sleep_for(step);
    return !m_cancelled;
}

MCPServerControl::Probe MCPServerControl::probe(const fs::path& installed) const {
    const Probe found = probeOnce(installed);
    if (found.holder != Holder::other) return found;
    // A server that has just ended (killed, or stopped by the service
    // manager) drops its executable before its listening socket: a probe in
    // between meets a holder that looks like another program. Another
    // program's socket is still there a moment later; a dying one is not.
    if (!waitStep(kOtherHolderRecheck)) return found;
    return probeOnce(installed);
}

MCPServerControl::Probe MCPServerControl::probeOnce(const fs::path& installed) const {
    const HttpProbeResult answer = probeLocalHTTP(endpoint(), kProbeTimeout);
    if (answer.outcome == HttpProbeResult::Outcome::nothingListens) return {};
    const bool answered = answer.outcome == HttpProbeResult::Outcome::answered;
    const std::string ourSoftware = std::string(QeltPaths::mcpServerSoftware) + "/";
    const bool namesUs = answered && answer.server.rfind(ourSoftware, 0) == 0;
    // What only a serving endpoint answers (a GET without a session: 405;
    // 400, 200 and 202 from other builds): a server of ours answering
    // anything else (404, 500) is not serving.
    const bool serving = answered && (answer.status == 200 || answer.status == 202 || answer.status == 400 ||
                                      answer.status == 405);
    const auto listener = findPortListener(m_settings.port);
    // Another user's qelt-mcp serves another warehouse: not ours either.
    const bool thisUser = !listener || listener->uid == ::getuid();
    const bool ourFile = listener && listener->pid && sameFile(listener->executable, installed);
    if (thisUser && (namesUs || ourFile)) return {serving ? Holder::ours : Holder::oursSilent, {}};
    Probe other{Holder::other, {}};
    if (listener && listener->pid && listener->uid == ::getuid())
        other.otherName = listener->name + ", pid " + std::to_string(*listener->pid);
    return other;
}

MCPServerOutcome MCPServerControl::outcomeOf(const Probe& found, bool enabled) const {
    switch (found.holder) {
    case Holder::ours: return {MCPServerStatus::listening, endpoint(), std::nullopt, std::nullopt};
    case Holder::other:
        return {MCPServerStatus::error, mcpPortTakenText(m_settings.port, found.otherName), std::nullopt, std::nullopt};
    case Holder::nothing:
    case Holder::oursSilent: break;
    }
    if (!enabled) return {MCPServerStatus::stopped, std::string(AppModel::kMcpOffDetail), std::nullopt, std::nullopt};
    const std::string detail = mcpNotReachableText(m_settings.port);
    MCPServerOutcome outcome{MCPServerStatus::error, detail, std::nullopt, std::nullopt};
    if (m_lastCause) {
        const std::string said = detail + " The server said: ";
        const std::string shown = shortenedAtWord(*m_lastCause, kCauseLineLimit);
        outcome.detail = said + shown;
        if (shown != *m_lastCause) outcome.wholeDetail = said + *m_lastCause;
    }
    return outcome;
}

int MCPServerControl::systemctl(ProcessResult (*command)(const ServerInstaller::Systemctl&)) const {
    if (m_cancelled) return -1;  // a quit: no further call
    try {
        const ProcessResult result = command(m_settings.systemctl);
        // The app's quit cancels every child process before the model
        // cancels this step: a call ended that way ends the step as cancel()
        // does, or its failure would read as "no service manager" and the
        // quitting app would start a server directly, with no one left to
        // supervise it.
        if (result.cancelled) m_cancelled = true;
        return result.timedOut ? -1 : result.exitStatus;
    } catch (...) {
        return -1;  // systemctl missing: the call counts as failed
    }
}

bool MCPServerControl::serviceManagerAnswers() const {
    try {
        if (m_settings.writeServiceUnit) m_settings.writeServiceUnit();
    } catch (...) {
        return false;  // a unit that cannot be written: the app starts the server itself
    }
    return systemctl(ServerInstaller::reloadServiceManager) == 0;
}

void MCPServerControl::endOwnProcesses(const fs::path& installed) const {
    std::vector<pid_t> killed;
    try {
        killed = findOwnProcesses(installed, kHTTPArgument);
        (void)killOwnProcesses(installed, kHTTPArgument);
    } catch (...) {
        // A scan that cannot run kills nothing.
    }
    const auto deadline = std::chrono::steady_clock::now() + m_settings.stopWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        bool running = false;
        try {
            running = !findOwnProcesses(installed, kHTTPArgument).empty();
        } catch (...) {
            running = false;
        }
        running = running || !std::all_of(killed.begin(), killed.end(), hasReleasedFiles);
        if (!running || !waitStep(m_settings.stopWaitStep)) break;
    }
}

MCPServerControl::Probe MCPServerControl::waitForServer(const fs::path& installed) const {
    const auto deadline = std::chrono::steady_clock::now() + m_settings.startWaitLimit;
    for (;;) {
        const Probe found = probe(installed);
        if (found.holder == Holder::ours || found.holder == Holder::other) return found;
        bool running = true;
        try {
            running = !findOwnProcesses(installed, kHTTPArgument).empty();
        } catch (...) {
            // Unknown: keep waiting for the answer.
        }
        if (!running || std::chrono::steady_clock::now() >= deadline || !waitStep(kStartPollStep)) return found;
    }
}

MCPServerOutcome MCPServerControl::start() {
    fs::path installed;
    try {
        if (!m_settings.installServer)
            throw BrantwellError(BrantwellError::ServerExecutableNotFound, "qelt-mcp binary not found.");
        const auto before = identityOf(m_settings.installedServerPath());
        installed = m_settings.installServer();
        // A new file (the install skips an unchanged one): a server still
        // running the old one serves from a deleted file until restarted.
        const bool replaced = identityOf(installed) != before;
        if (serviceManagerAnswers()) return startThroughUnit(installed, replaced);
        if (m_cancelled) return cancelledOutcome();  // the manager's call was ended, not refused
        return startDirectly(installed, replaced);
    } catch (const std::exception& e) {
        return {MCPServerStatus::error, std::string(e.what()), std::nullopt, std::nullopt};
    }
}

MCPServerOutcome MCPServerControl::startThroughUnit(const fs::path& installed, bool replaced) {
    MCPServerOutcome outcome;
    const Probe before = probe(installed);
    if (before.holder == Holder::other) {
        // The unit would only fail to bind and restart until its start limit.
        outcome = outcomeOf(before, true);
    } else if (before.holder == Holder::ours && !replaced &&
               systemctl(ServerInstaller::isLaunchAgentActive) == 0) {
        (void)systemctl(ServerInstaller::enableLaunchAgent);  // started at the next login too
        m_lastCause.reset();
        outcome = outcomeOf(before, true);
    } else {
        // Our server outside the unit (an earlier direct start), a silent
        // one, or one serving a replaced file gives way: the unit starts the
        // one copy.
        endOwnProcesses(installed);
        // The unit appends to its log and the manager reopens it at each
        // start, so a start is where it can be rotated.
        if (!m_settings.unitLog.empty()) rotateLog(m_settings.unitLog);
        const std::uintmax_t mark = sizeOrZero(m_settings.unitLog);
        (void)systemctl(ServerInstaller::enableLaunchAgent);
        // A manager that refuses to start the unit runs nothing: the unit is
        // disabled again, and the app is the one starter instead.
        if (systemctl(ServerInstaller::restartLaunchAgent) != 0) {
            if (m_cancelled) return cancelledOutcome();
            (void)systemctl(ServerInstaller::disableLaunchAgent);
            return startDirectly(installed, false);
        }
        const Probe after = waitForServer(installed);
        if (after.holder == Holder::ours) m_lastCause.reset();
        else m_lastCause = firstLineSince(m_settings.unitLog, mark);
        outcome = outcomeOf(after, true);
    }
    outcome.supervisor = MCPSupervisor::serviceManager;
    return outcome;
}

MCPServerOutcome MCPServerControl::startDirectly(const fs::path& installed, bool replaced) {
    const Probe before = probe(installed);
    MCPServerOutcome outcome;
    if (before.holder == Holder::other || (before.holder == Holder::ours && !replaced)) {
        if (before.holder == Holder::ours) m_lastCause.reset();
        outcome = outcomeOf(before, true);
    } else {
        endOwnProcesses(installed);
        outcome = spawnAndWait(installed);
    }
    outcome.supervisor = MCPSupervisor::app;
    return outcome;
}

MCPServerOutcome MCPServerControl::spawnAndWait(const fs::path& installed) {
    if (m_cancelled) return cancelledOutcome();  // nothing new starts during a quit
    const fs::path& log = m_settings.serverLog;
    std::uintmax_t mark = 0;
    if (!log.empty()) {
        std::error_code ec;
        fs::create_directories(log.parent_path(), ec);  // an error shows as the start's own
        rotateLog(log);
        mark = sizeOrZero(log);
    }
    try {
        spawnDetached(installed, {kHTTPArgument, "--port", std::to_string(m_settings.port)}, log);
    } catch (const std::exception& e) {
        return {MCPServerStatus::error, std::string(e.what()), std::nullopt, std::nullopt};
    }
    const Probe after = waitForServer(installed);
    if (after.holder == Holder::ours) m_lastCause.reset();
    else m_lastCause = firstLineSince(log, mark);
    return outcomeOf(after, true);
}

MCPServerOutcome MCPServerControl::stop() {
    (void)systemctl(ServerInstaller::disableLaunchAgent);
    const fs::path installed = m_settings.installedServerPath();
    endOwnProcesses(installed);
    m_lastCause.reset();
    return outcomeOf(probe(installed), false);
}

MCPServerOutcome MCPServerControl::refresh(bool enabled, std::optional<MCPSupervisor> supervisor) {
    const fs::path installed = m_settings.installedServerPath();
    const Probe found = probe(installed);
    if (enabled && supervisor == MCPSupervisor::app && found.holder == Holder::nothing) {
        // Nobody else restarts it here: the app does, while it runs.
        MCPServerOutcome outcome = spawnAndWait(installed);
        outcome.supervisor = MCPSupervisor::app;
        return outcome;
    }
    return outcomeOf(found, enabled);
}

}  // namespace qelt
