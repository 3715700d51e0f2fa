#pragma once
// The local MCP server's control steps, each of them blocking: installing
// the server, starting it through the one starter that applies, stopping it,
// and probing who answers on its port. AppModel runs them one at a time on a
// worker and publishes their outcomes on the UI thread; nothing here touches
// Qt or the model.
//
// One starter. Where a systemd user manager answers (`systemctl --user
// daemon-reload` succeeds), the unit is the only starter and supervisor: the
// app never starts a copy beside it. Where none answers (containers, some
// WSL setups, minimal desktops), the app starts the server itself, and a
// status refresh that finds it gone starts it again: the app is the
// supervisor while it runs.
//
// Telling our server apart: a probe answer counts as ours when it carries
// "Server: qelt-mcp/..." or the listening socket belongs to the installed
// executable, and the socket is this user's; ours is serving only when it
// answers 200, 202, 400 or 405. Anything else on the port is
// another program, named when it runs as this user.
//
// Thread contract: one operation at a time (the model's queue runs them in
// order); cancel() may be called from any thread and ends the step early.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/ServerInstaller.h"
#include "model/AppModel.h"

namespace qelt {

struct MCPServerControlSettings {
    std::function<std::filesystem::path()> installServer;        // throws on failure
    std::function<std::filesystem::path()> installedServerPath;
    std::function<void()> writeServiceUnit;                      // throws on failure
    ServerInstaller::Systemctl systemctl;
    std::uint16_t port = 18742;
    std::filesystem::path serverLog;  // the direct start's output (rotated here)
    std::filesystem::path unitLog;    // where the unit sends the server's standard error
    std::chrono::milliseconds startWaitLimit{5000};  // how long a start waits for the server to answer
    std::chrono::milliseconds stopWaitLimit{2000};   // how long a stop waits for the server to exit
    std::chrono::milliseconds stopWaitStep{50};
};

// What a control step found and the model publishes.
struct MCPServerOutcome {
    MCPServerStatus status = MCPServerStatus::stopped;
    std::optional<std::string> detail;
    // Who keeps the server running from now on; none when the step did not find out.
    std::optional<MCPSupervisor> supervisor;
    // The detail with nothing cut, when `detail` shows the server's line cut short.
    std::optional<std::string> wholeDetail;
};

// "Enabled but not reachable on port <port>."
[[nodiscard]] std::string mcpNotReachableText(std::uint16_t port);
// "Port <port> is in use by another program." or, with a name,
// "Port <port> is in use by another program (<name>)."
[[nodiscard]] std::string mcpPortTakenText(std::uint16_t port, const std::string& holder);

class MCPServerControl final {
public:
    explicit MCPServerControl(MCPServerControlSettings settings);
    MCPServerControl(const MCPServerControl&) = delete;
    MCPServerControl& operator=(const MCPServerControl&) = delete;

    // Installs the server (a changed executable replaces the installed one)
    // and makes it serve: through the unit where a user manager answers,
    // else directly. A server of ours already serving an unchanged file is
    // kept; one serving a replaced file is restarted. Waits until it answers
    // (startWaitLimit) and tells why it did not: the install's error, the
    // start's error, another program on the port, or the first line the
    // server wrote before it ended.
    [[nodiscard]] MCPServerOutcome start();
    // Stops and disables the unit, ends every server process of ours (at
    // most stopWaitLimit), then probes (the switch is off).
    [[nodiscard]] MCPServerOutcome stop();
    // One probe; when the switch is on, the app is the supervisor and
    // nothing answers, starts the server again first.
    [[nodiscard]] MCPServerOutcome refresh(bool enabled, std::optional<MCPSupervisor> supervisor);

    // Ends the running step early and for good (the model goes away): the
    // service manager call under way is ended, no later one is made and no
    // server is started; the step then reports kCancelledText.
    void cancel() noexcept { m_cancelled = true; }
    static constexpr const char* kCancelledText = "Cancelled.";

private:
    enum class Holder { nothing, ours, oursSilent, other };
    struct Probe {
        Holder holder = Holder::nothing;
        std::string otherName;  // "<name>, pid <pid>" when another program of this user holds the port
    };

    [[nodiscard]] static MCPServerOutcome cancelledOutcome();
    [[nodiscard]] Probe probe(const std::filesystem::path& installed) const;
    [[nodiscard]] Probe probeOnce(const std::filesystem::path& installed) const;
    [[nodiscard]] MCPServerOutcome outcomeOf(const Probe& probe, bool enabled) const;
    [[nodiscard]] bool serviceManagerAnswers() const;
    [[nodiscard]] MCPServerOutcome startThroughUnit(const std::filesystem::path& installed, bool replaced);
    [[nodiscard]] MCPServerOutcome startDirectly(const std::filesystem::path& installed, bool replaced);
    [[nodiscard]] MCPServerOutcome spawnAndWait(const std::filesystem::path& installed);
    // Waits for our server to answer; stops early once no process of ours runs.
    [[nodiscard]] Probe waitForServer(const std::filesystem::path& installed) const;
    void endOwnProcesses(const std::filesystem::path& installed) const;
    [[nodiscard]] int systemctl(ProcessResult (*command)(const ServerInstaller::Systemctl&)) const;
    [[nodiscard]] std::string endpoint() const;
    bool waitStep(std::chrono::milliseconds step) const;

    MCPServerControlSettings m_settings;
    // Set by cancel(), and by a service manager call that the app's quit
    // ended (see systemctl()).
    mutable std::atomic<bool> m_cancelled{false};
    // The first line the server wrote before its last failed start; shown
    // with "not reachable" until it answers again. Touched by the one
    // running operation only.
    std::optional<std::string> m_lastCause;
};

}  // namespace qelt
