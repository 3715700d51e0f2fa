// The model's control of the local MCP server (against a recording service
// manager, loopback holders of the port and the real qelt-mcp),
// the single-instance hand-over, and a forceSync request written by the real
// qelt-mcp and served by the poll loop.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "McpTestSupport.h"
#include "ModelTestSupport.h"
#include "SyncHarness.h"
#include "base/Utf8.h"
#include "core/ServerInstaller.h"
#include "model/AppModelTesting.h"
#include "model/MCPServerControl.h"
#include "model/SingleInstance.h"
#include "platform/Process.h"
#include "platform/ProcessScan.h"
#include "support/TempWarehouse.h"
#include "warehouse/Warehouse.h"

namespace qelt::test {
namespace {

using namespace std::chrono_literals;

// Holds 127.0.0.1:<port> as another program (or our server) would: answers
// every request with one status (and a Server header when given), accepts
// and never answers, or only binds without listening (so a server started
// there fails to bind while a probe finds nothing).
class PortHolder {
public:
    enum class Mode { answer, silent, boundOnly };
    PortHolder(std::uint16_t port, Mode mode, int status = 200, std::string server = {})
        : m_status(status), m_server(std::move(server)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        if (mode != Mode::boundOnly) ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("holder cannot bind");
        if (mode == Mode::boundOnly) return;
        if (::listen(m_fd, 8) != 0) throw std::runtime_error("holder cannot listen");
        if (mode == Mode::answer) m_thread = std::thread([this] { serve(); });
    }
    ~PortHolder() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        ::close(m_fd);
    }

private:
    void serve() {
        while (!m_stop) {
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            char buffer[4096];
            (void)::recv(client, buffer, sizeof buffer, 0);
            std::string reply = "HTTP/1.1 " + std::to_string(m_status) + " X\r\nContent-Length: 0\r\n";
            if (!m_server.empty()) reply += "Server: " + m_server + "\r\n";
            reply += "Connection: close\r\n\r\n";
            (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    int m_status;
    std::string m_server;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string ownShortName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The executable a process runs, as the kernel names it (" (deleted)" for a
// replaced file).
std::string executableOf(pid_t pid) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AppModelServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!systemKeyringReachable(&why)) GTEST_SKIP() << "no keyring (run under scripts/with-keyring.sh): " << why;
    }
    static std::string unitCall(const std::string& verb) {
        return "--user " + verb + " " + ServerInstaller::unitName();
    }
    std::string notReachable() const { return mcpNotReachableText(home.port); }
    std::string takenByUs() const {
        return mcpPortTakenText(home.port, ownShortName() + ", pid " + std::to_string(::getpid()));
    }
    static bool settle(AppModel& model) {
        return processEventsUntil([&] { return !model.isMCPControlBusy(); });
    }
    std::filesystem::path installed() const { return home.dir / ".brantwell" / "qelt-mcp"; }
    // Dependencies that install `*source` (the real server unless changed).
    AppModelDependencies realServer(std::shared_ptr<std::filesystem::path> source) {
        auto deps = home.dependencies();
        deps.installServer = [source] { return ServerInstaller::installMCPHelper(*source); };
        return deps;
    }
    ModelHome home;
};

// Whatever happens in a test, no server it started outlives it.
struct Reaper {
    std::filesystem::path server;
    ~Reaper() { (void)killOwnProcesses(server, "--http"); }
};

TEST_F(AppModelServerTest, TheSwitchIsReadFromTheWarehouseFirstThenFromUserDefaults) {
    struct Case {
        std::optional<std::string> setting;
        std::optional<bool> defaultsValue;
        bool on;
    };
    const Case cases[] = {
        {"1", std::nullopt, true},          {"true", std::nullopt, true},
        {"TRUE", std::nullopt, false},      {"yes", true, false},
        {std::nullopt, true, true},         {std::nullopt, std::nullopt, false},
        {"false", true, false},
    };
    for (const Case& c : cases) {
        ModelHome h;
        {
            auto w = h.openWarehouse();
            if (c.setting) w->setSetting(AppModel::kMcpEnabledKey, *c.setting);
            w->close();
        }
        if (c.defaultsValue) h.defaults->setBool(userFlagKey(UserFlag::mcpEnabled), *c.defaultsValue);
        AppModel model(h.dependencies());
        EXPECT_EQ(model.mcpEnabled(), c.on) << c.setting.value_or("(none)");
        ASSERT_TRUE(settle(model));
        // On: a start was tried (here the install fails); off: only a probe.
        EXPECT_EQ(model.mcpStatus(), c.on ? MCPServerStatus::error : MCPServerStatus::stopped);
    }
}

// Each holder of the port gets its own truthful state: only our own server
// is "listening"; another program is named (it runs as this user here), never
// taken for ours, whatever it answers.
TEST_F(AppModelServerTest, EachHolderOfThePortShowsAsWhatItIs) {
    AppModel model(home.dependencies());
    ASSERT_TRUE(settle(model));
    using Mode = PortHolder::Mode;
    struct Case {
        const char* holder;
        std::optional<Mode> mode;  // none: nothing holds the port
        int status;
        std::string server;
        bool enabled;
        MCPServerStatus expected;
        std::string detail;
    };
    const std::string endpoint = model.mcpEndpoint();
    const Case cases[] = {
        {"our server", Mode::answer, 405, "qelt-mcp/1.0.0", true, MCPServerStatus::listening, endpoint},
        {"our server, switch off", Mode::answer, 200, "qelt-mcp/1.0.0", false, MCPServerStatus::listening, endpoint},
        {"another server answering 200", Mode::answer, 200, "", true, MCPServerStatus::error, takenByUs()},
        {"another server answering 405", Mode::answer, 405, "nginx/1.22", true, MCPServerStatus::error, takenByUs()},
        {"another server answering 404", Mode::answer, 404, "", false, MCPServerStatus::error, takenByUs()},
        // Ours by name, but not serving: not reachable.
        {"our server answering 404", Mode::answer, 404, "qelt-mcp/1.0.0", true, MCPServerStatus::error, notReachable()},
        {"our server answering 500, switch off", Mode::answer, 500, "qelt-mcp/1.0.0", false, MCPServerStatus::stopped,
         std::string(AppModel::kMcpOffDetail)},
        {"a silent acceptor", Mode::silent, 0, "", true, MCPServerStatus::error, takenByUs()},
        {"nothing, switch on", std::nullopt, 0, "", true, MCPServerStatus::error, notReachable()},
        {"nothing, switch off", std::nullopt, 0, "", false, MCPServerStatus::stopped,
         std::string(AppModel::kMcpOffDetail)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        std::optional<PortHolder> holder;
        if (c.mode) holder.emplace(home.port, *c.mode, c.status, c.server);
        AppModelTesting::setMcpEnabled(model, c.enabled);
        model.refreshMCPStatus();
        ASSERT_TRUE(settle(model));
        EXPECT_EQ(model.mcpStatus(), c.expected);
        EXPECT_EQ(model.mcpStatusDetail(), c.detail);
    }
    model.copyMCPURL();
    EXPECT_EQ(home.clipboard, endpoint);
}

TEST_F(AppModelServerTest, AFailedInstallIsAnErrorWithoutServiceCallsOrStart) {
    AppModel model(home.dependencies());
    ASSERT_TRUE(settle(model));
    home.serviceManager.clear();
    model.setMCPEnabled(true);
    EXPECT_TRUE(model.mcpEnabled());
    EXPECT_EQ(model.mcpActivity(), MCPActivity::starting);
    ASSERT_TRUE(settle(model));
    // Stored on a worker, before the model says it is done.
    EXPECT_EQ(model.warehouse()->setting(AppModel::kMcpEnabledKey), std::string("true"));
    EXPECT_EQ(home.defaults->boolValue(userFlagKey(UserFlag::mcpEnabled)), true);
    EXPECT_EQ(model.mcpActivity(), MCPActivity::idle);
    EXPECT_EQ(model.mcpStatus(), MCPServerStatus::error);
    EXPECT_EQ(model.mcpStatusDetail(), std::string("qelt-mcp binary not found."));
    EXPECT_TRUE(home.serviceManager.calls().empty());

    // Changes in quick succession: the last one is what stays stored.
    for (const bool on : {false, true, false}) model.setMCPEnabled(on);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.warehouse()->setting(AppModel::kMcpEnabledKey), std::string("false"));
    EXPECT_EQ(home.defaults->boolValue(userFlagKey(UserFlag::mcpEnabled)), false);
}

// User defaults whose writes of the MCP switch wait at a gate the test
// opens: a switch write that is still running, as a slow disk keeps it.
class GatedSwitchDefaults final : public UserDefaults {
public:
    std::optional<bool> boolValue(const std::string& key) const override { return m_inner->boolValue(key); }
    void setBool(const std::string& key, bool value) override {
        if (key == userFlagKey(UserFlag::mcpEnabled)) {
            std::unique_lock lock(m_mutex);
            ++m_entered;
            m_changed.notify_all();
            // Only a fault makes the wait long: the UI thread waiting for
            // this write could never open the gate.
            if (!m_changed.wait_for(lock, 60s, [&] { return m_open; })) m_gateTimedOut = true;
        }
        m_inner->setBool(key, value);
    }
    std::optional<std::string> textValue(const std::string& key) const override { return m_inner->textValue(key); }
    bool setText(const std::string& key, const std::optional<std::string>& value) override {
        return m_inner->setText(key, value);
    }
    void setOpen(bool open) {
        std::lock_guard lock(m_mutex);
        m_open = open;
        m_changed.notify_all();
    }
    int entered() const {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }
    bool gateTimedOut() const {
        std::lock_guard lock(m_mutex);
        return m_gateTimedOut;
    }

private:
    std::shared_ptr<UserDefaults> m_inner = makeInMemoryUserDefaults();
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_entered = 0;
    bool m_gateTimedOut = false;
};

// Changes made while the first change's write still runs are taken at once
// (the UI thread never waits for that write); the control stays busy until
// the last write is done, and the last change is what stays stored.
TEST_F(AppModelServerTest, ASwitchChangeDuringAWriteDoesNotWaitForIt) {
    auto gated = std::make_shared<GatedSwitchDefaults>();
    auto deps = home.dependencies();
    deps.defaults = gated;
    AppModel model(std::move(deps));
    ASSERT_TRUE(settle(model));
    gated->setOpen(false);
    model.setMCPEnabled(true);
    ASSERT_TRUE(processEventsUntil([&] { return gated->entered() == 1; }));
    for (const bool on : {false, true, false}) model.setMCPEnabled(on);
    EXPECT_FALSE(model.mcpEnabled());
    EXPECT_EQ(gated->entered(), 1) << "a later write did not wait for the running one";
    // The server steps end (the install fails at once); the writes do not.
    ASSERT_TRUE(processEventsUntil([&] { return model.mcpActivity() == MCPActivity::idle; }));
    EXPECT_TRUE(model.isMCPControlBusy());

    gated->setOpen(true);
    ASSERT_TRUE(settle(model));
    EXPECT_FALSE(gated->gateTimedOut()) << "the UI thread waited for the running write";
    EXPECT_EQ(gated->entered(), 4);
    EXPECT_EQ(model.warehouse()->setting(AppModel::kMcpEnabledKey), std::string("false"));
    EXPECT_EQ(gated->boolValue(userFlagKey(UserFlag::mcpEnabled)), false);
}

// What the MCP card shows of the server's line: the detail after "The
// server said: ", and the whole detail its tooltip shows.
struct ShownCause {
    std::string said;  // the detail up to the line
    std::string shown;
    std::optional<std::string> whole;
};

// A start through a working user manager whose unit's server, at the
// restart, writes to its log with `write` and ends; the log held `before`.
ShownCause causeAfterStart(const std::string& before, const std::function<void(const std::filesystem::path&)>& write) {
    const auto dir = makeUniqueTempDir("qelt-cause");
    const auto server = dir / "qelt-mcp";
    const auto unitLog = dir / "unit.log";
    std::ofstream(unitLog, std::ios::binary) << before;
    auto deps = AppModelTesting::inertDependencies(dir);
    deps.installServer = [server] { return server; };
    deps.installedServerPath = [server] { return server; };
    deps.serverLogPath = [dir] { return dir / "server.log"; };
    deps.serviceUnitLogPath = [unitLog] { return unitLog; };
    deps.systemctl.runner = [unitLog, write](const std::filesystem::path&, const std::vector<std::string>& arguments) {
        ProcessResult result;
        result.exitStatus = arguments.size() > 1 && arguments[1] == "is-active" ? 3 : 0;
        if (arguments.size() > 1 && arguments[1] == "restart") write(unitLog);
        return result;
    };
    deps.mcpPort = freeLoopbackPort();
    ShownCause cause;
    {
        AppModel model(std::move(deps));
        model.startMCPServer();
        EXPECT_TRUE(processEventsUntil([&] { return !model.isMCPControlBusy(); }));
        const std::string detail = model.mcpStatusDetail().value_or("");
        const std::string said = " The server said: ";
        const auto at = detail.find(said);
        EXPECT_NE(at, std::string::npos) << detail;
        if (at != std::string::npos) {
            cause.said = detail.substr(0, at + said.size());
            cause.shown = detail.substr(at + said.size());
        }
        cause.whole = model.mcpStatusWholeDetail();
    }
    std::filesystem::remove_all(dir);
    return cause;
}

// The line a server wrote before it ended reaches the card whole when it is
// one of the server's own messages (under 400 characters, the advice at
// its end); a longer one is cut at a word, never inside a character.
TEST(AppModelServerCause, TheServersLineIsShownWholeOrCutAtAWord) {
    coreApplication();
    const std::string noBus =
        "qelt-mcp: cannot read the warehouse key: No D-Bus session bus is reachable at "
        "unix:path=/run/user/1000/bus (Could not connect: No such file or directory), so the system keyring "
        "cannot be used. Run Korvani inside your desktop session, or set DBUS_SESSION_BUS_ADDRESS to your "
        "session bus.";
    std::string words;
    while (words.size() < 900) words += "warehouse ";
    words += "end";
    std::string oneToken;
    while (oneToken.size() < 900) oneToken += "\u00e9";
    struct Case {
        const char* name;
        std::string line;
        bool whole;
    };
    const Case cases[] = {{"the server's own message", noBus, true},
                          {"many words", words, false},
                          {"one long word", oneToken, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShownCause cause = causeAfterStart("", [&](const std::filesystem::path& log) {
            std::ofstream(log, std::ios::app) << "qelt-mcp http listening on x\n" << c.line << "\n";
        });
        const std::string& shown = cause.shown;
        if (c.whole) {
            EXPECT_EQ(shown, c.line);
            EXPECT_EQ(cause.whole, std::nullopt);
            continue;
        }
        // The line cut on the card is kept whole beside it (its tooltip).
        EXPECT_EQ(cause.whole, cause.said + c.line);
        const std::string ellipsis = "\u2026";
        ASSERT_GT(shown.size(), ellipsis.size());
        ASSERT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis) << shown;
        const std::string kept = shown.substr(0, shown.size() - ellipsis.size());
        EXPECT_GE(kept.size(), 400u);
        EXPECT_LT(kept.size(), c.line.size());
        EXPECT_EQ(c.line.compare(0, kept.size(), kept), 0) << "not a prefix of the line";
        // At a word where there is one; else at a character's start.
        if (c.line.find(' ') != std::string::npos) {
            EXPECT_EQ(c.line[kept.size()], ' ') << kept;
        }
        EXPECT_NE(static_cast<unsigned char>(c.line[kept.size()]) & 0xC0, 0x80u) << "cut inside a character";
    }
}

// The server's log is read in windows of 16 KiB: wherever a window would
// start or end inside a character, the card's line is still text, and a
// line it had to cut says so ("…") with its tooltip.
TEST(AppModelServerCause, TheLogsWindowCutsTheLineAtACharacter) {
    coreApplication();
    constexpr std::size_t kWindow = 16 * 1024;
    const std::string listening = "qelt-mcp http listening on x\n";
    const std::string name = "\u65e5\u672c\u8a9e\u30b5\u30fc\u30d0\u30fc";  // 21 bytes
    const std::string ellipsis = "\u2026";

    // The log copied and truncated at the start, then written past the
    // length it had: the window starts inside the name's first character.
    const std::string before = "old run: ok\n";
    const std::string rewritten = "qelt-mcp: " + name + ": address in use\n";
    ASSERT_EQ(static_cast<unsigned char>(rewritten[before.size()]) & 0xC0, 0x80u);
    ShownCause cause = causeAfterStart(before, [&](const std::filesystem::path& log) {
        std::ofstream(log, std::ios::binary | std::ios::trunc) << rewritten;
    });
    EXPECT_EQ(cause.shown, ellipsis + name.substr(3) + ": address in use");
    EXPECT_TRUE(utf8::isValid(cause.shown)) << cause.shown;

    // The server's line starts near the window's end and crosses it inside
    // a character: it is read whole, from its own start.
    std::string prelude;
    while (prelude.size() + listening.size() < kWindow - 100) prelude += listening;
    std::string line = "qelt-mcp: cannot open the warehouse of";
    while (line.size() < 300) line += " " + name;
    const std::size_t crossing = kWindow - prelude.size();
    ASSERT_LT(crossing, line.size());
    ASSERT_EQ(static_cast<unsigned char>(line[crossing]) & 0xC0, 0x80u) << "the window's end is not mid-character";
    cause = causeAfterStart("", [&](const std::filesystem::path& log) {
        std::ofstream(log, std::ios::binary | std::ios::app) << prelude << line << "\n";
    });
    EXPECT_EQ(cause.shown, line);
    EXPECT_EQ(cause.whole, std::nullopt);

    // A line longer than a window: cut on the card at a word, and kept in
    // the tooltip up to the window's last whole character, with "…".
    std::string endless;
    while (endless.size() < kWindow + 4000) endless += name + " ";
    ASSERT_EQ(static_cast<unsigned char>(endless[kWindow]) & 0xC0, 0x80u) << "the window's end is not mid-character";
    cause = causeAfterStart("", [&](const std::filesystem::path& log) {
        std::ofstream(log, std::ios::binary | std::ios::app) << listening << endless << "\n";
    });
    ASSERT_GT(cause.shown.size(), ellipsis.size());
    EXPECT_EQ(cause.shown.substr(cause.shown.size() - ellipsis.size()), ellipsis);
    EXPECT_TRUE(utf8::isValid(cause.shown));
    const std::string kept = endless.substr(0, utf8::lengthOfWholeCharacters(endless.substr(0, kWindow)));
    // Compared without printing 16 KiB: the tooltip's last bytes tell.
    const std::string whole = cause.whole.value_or("");
    const std::string end = whole.substr(whole.size() - std::min<std::size_t>(whole.size(), 12));
    EXPECT_TRUE(whole == cause.said + kept + ellipsis) << "tooltip ends with " << testing::PrintToString(end);
    EXPECT_TRUE(utf8::isValid(whole));
}

// How long the model's destructor waits for a server control step that does
// not end (the app's own figure).
constexpr auto kServerStepWaitOnExit = 2s;

// A model whose server lives in `dir` (installed there, logging there) and
// whose service manager the test gives.
AppModelDependencies quitTestDependencies(const std::filesystem::path& dir) {
    auto deps = AppModelTesting::inertDependencies(dir);
    const auto server = dir / "qelt-mcp";
    deps.installServer = [server] { return server; };
    deps.installedServerPath = [server] { return server; };
    deps.serverLogPath = [dir] { return dir / "server.log"; };
    deps.serviceUnitLogPath = [dir] { return dir / "unit.log"; };
    deps.systemctl = {};
    return deps;
}

// A model destroyed while a start waits on a service manager that hangs
// (every call takes minutes) ends the call under way, makes no further one
// and starts nothing. The cancel ends the call within milliseconds, so the
// destructor returns well before its own wait for the step would give up,
// and the call's process is gone by then (a destructor that waited that
// wait out, or a process left to the call's time-out, fails). The same when
// the app's quit first cancels every child process (as main does once its
// event loop ends) and the step ends on that before the model goes.
TEST(AppModelServerQuit, DestroyingTheModelMidStepEndsTheServiceManagerCall) {
    coreApplication();
    for (const bool childrenCancelledFirst : {false, true}) {
        SCOPED_TRACE(childrenCancelledFirst ? "children cancelled first" : "model destroyed");
        const auto dir = makeUniqueTempDir("qelt-model-quit");
        const auto calls = dir / "calls";
        const auto fake = dir / "systemctl";
        {
            std::ofstream script(fake);
            script << "#!/bin/sh\necho \"$$ $*\" >> '" << calls.string() << "'\nexec sleep 600\n";
        }
        std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
        auto deps = quitTestDependencies(dir);
        deps.systemctl.program = fake;
        deps.mcpPort = freeLoopbackPort();
        auto model = std::make_unique<AppModel>(std::move(deps));
        model->startMCPServer();
        // The first call (daemon-reload) is under way.
        ASSERT_TRUE(processEventsUntil([&] { return !readAll(calls).empty(); }));
        if (childrenCancelledFirst) {
            setChildProcessesCancelled(true);
            const bool ended = processEventsUntil([&] { return !model->isMCPControlBusy(); });
            setChildProcessesCancelled(false);
            ASSERT_TRUE(ended) << "the step did not end with its call";
        }
        const auto started = std::chrono::steady_clock::now();
        model.reset();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_LT(took, kServerStepWaitOnExit) << took.count() << " ms: the destructor waited for the service manager";
        const std::string made = readAll(calls);
        EXPECT_EQ(std::count(made.begin(), made.end(), '\n'), 1) << made;
        EXPECT_NE(made.find("--user daemon-reload"), std::string::npos) << made;
        const pid_t pid = std::stoi(made);
        // Killed and reaped before the step ended, not later.
        const bool gone = ::kill(pid, 0) != 0 || executableOf(pid).empty();
        EXPECT_TRUE(gone) << "the call's process still runs";
        if (!gone) ::kill(pid, SIGKILL);
        EXPECT_FALSE(std::filesystem::exists(dir / "server.log")) << "a server was started during the quit";
        std::filesystem::remove_all(dir);
    }
}

// A step whose service manager call does not hear the cancel (a runner
// stands for it) is waited for as long as the destructor's figure, and the
// destructor returns then, not much later.
TEST(AppModelServerQuit, DestroyingTheModelWaitsForAStepThatDoesNotEndOnlyItsFigure) {
    coreApplication();
    const auto dir = makeUniqueTempDir("qelt-model-quit-stuck");
    // Shared with the step, which outlives the model.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        bool left = false;
    };
    const auto gate = std::make_shared<Gate>();
    auto deps = quitTestDependencies(dir);
    deps.systemctl.runner = [gate](const std::filesystem::path&, const std::vector<std::string>&) {
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->released; });
        gate->left = true;
        gate->changed.notify_all();
        ProcessResult refused;
        refused.exitStatus = 1;
        return refused;
    };
    deps.mcpPort = freeLoopbackPort();
    auto model = std::make_unique<AppModel>(std::move(deps));
    model->startMCPServer();
    ASSERT_TRUE(processEventsUntil([&] {
        std::lock_guard lock(gate->mutex);
        return gate->entered;
    }));
    const auto started = std::chrono::steady_clock::now();
    model.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_GE(took, kServerStepWaitOnExit);
    // A woken thread runs within milliseconds on a loaded machine.
    EXPECT_LE(took, kServerStepWaitOnExit + 1500ms) << took.count() << " ms";
    {
        std::unique_lock lock(gate->mutex);
        gate->released = true;
        gate->changed.notify_all();
        EXPECT_TRUE(gate->changed.wait_for(lock, 60s, [&] { return gate->left; }));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "server.log")) << "a server was started during the quit";
    std::filesystem::remove_all(dir);
}

// Our server already answering: a working user manager is only asked to keep
// the unit enabled when the unit runs it; nothing is started beside it.
TEST_F(AppModelServerTest, StartingWhileOurServerAnswersStartsNothing) {
    auto deps = home.dependencies();
    // Nothing may be started directly: this path does not exist.
    deps.installServer = [this] { return home.dir / "no-such-server"; };
    AppModel model(std::move(deps));
    ASSERT_TRUE(settle(model));
    PortHolder ours(home.port, PortHolder::Mode::answer, 405, "qelt-mcp/1.0.0");
    home.serviceManager.answerAll(0);
    home.serviceManager.clear();
    model.startMCPServer();
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.mcpStatus(), MCPServerStatus::listening);
    EXPECT_EQ(model.mcpSupervisor(), MCPSupervisor::serviceManager);
    EXPECT_EQ(home.serviceManager.calls(),
              (std::vector<std::string>{"--user daemon-reload", "--user is-active --quiet " + ServerInstaller::unitName(),
                                        unitCall("enable")}));
}

// With a user manager, the unit is the one starter: the app starts nothing
// itself, and exactly one server runs.
TEST_F(AppModelServerTest, AWorkingUserManagerIsTheOnlyStarter) {
    ASSERT_FALSE(McpChild::binary().empty()) << "QELT_MCP_BINARY is not set";
    AppModel model(realServer(std::make_shared<std::filesystem::path>(McpChild::binary())));
    Reaper reaper{installed()};
    ASSERT_TRUE(settle(model));
    std::atomic<int> unitStarts{0};
    home.serviceManager.answerAll(0);
    home.serviceManager.setStatus("is-active", 3);  // inactive
    home.serviceManager.setAction("restart", [&] {
        ++unitStarts;
        spawnDetached(installed(), {"--http", "--port", std::to_string(home.port)});
    });
    home.serviceManager.clear();

    model.setMCPEnabled(true);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.mcpStatus(), MCPServerStatus::listening) << model.mcpStatusDetail().value_or("");
    EXPECT_EQ(model.mcpSupervisor(), MCPSupervisor::serviceManager);
    EXPECT_EQ(unitStarts, 1);
    EXPECT_EQ(findOwnProcesses(installed(), "--http").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(home.dir / "state" / "Brantwell" / "qelt-mcp-http.log"))
        << "started directly";
    const auto calls = home.serviceManager.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), unitCall("enable")), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), unitCall("restart")), 1);

    model.setMCPEnabled(false);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(home.serviceManager.calls().back(), unitCall("disable --now"));
    EXPECT_TRUE(findOwnProcesses(installed(), "--http").empty());
    EXPECT_EQ(model.mcpStatus(), MCPServerStatus::stopped);
}

// Without a user manager the app starts the server, and starts it again
// when a status refresh finds it gone.
TEST_F(AppModelServerTest, WithoutAUserManagerTheAppStartsAndSupervisesTheServer) {
    ASSERT_FALSE(McpChild::binary().empty()) << "QELT_MCP_BINARY is not set";
    AppModel model(realServer(std::make_shared<std::filesystem::path>(McpChild::binary())));
    Reaper reaper{installed()};
    ASSERT_TRUE(settle(model));
    home.serviceManager.clear();

    model.setMCPEnabled(true);
    ASSERT_TRUE(settle(model));
    ASSERT_EQ(model.mcpStatus(), MCPServerStatus::listening) << model.mcpStatusDetail().value_or("");
    EXPECT_EQ(model.mcpStatusDetail(), model.mcpEndpoint());
    EXPECT_EQ(model.mcpSupervisor(), MCPSupervisor::app);
    auto running = findOwnProcesses(installed(), "--http");
    ASSERT_EQ(running.size(), 1u);
    // The manager was asked once (and failed); no unit start was tried.
    EXPECT_EQ(home.serviceManager.calls(), std::vector<std::string>{"--user daemon-reload"});
    // Its output goes to the app's log.
    EXPECT_NE(readAll(home.dir / "state" / "Brantwell" / "qelt-mcp-http.log").find("qelt-mcp http listening on"),
              std::string::npos);

    ::kill(running[0], SIGKILL);
    ASSERT_TRUE(processEventsUntil([&] { return findOwnProcesses(installed(), "--http").empty(); }));
    model.refreshMCPStatus();
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.mcpStatus(), MCPServerStatus::listening) << model.mcpStatusDetail().value_or("");
    const auto restarted = findOwnProcesses(installed(), "--http");
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_NE(restarted[0], running[0]);

    model.setMCPEnabled(false);
    ASSERT_TRUE(settle(model));
    EXPECT_TRUE(findOwnProcesses(installed(), "--http").empty());
    EXPECT_EQ(model.warehouse()->setting(AppModel::kMcpEnabledKey), std::string("false"));
    EXPECT_EQ(model.mcpStatus(), MCPServerStatus::stopped);
    EXPECT_EQ(model.mcpStatusDetail(), std::string(AppModel::kMcpOffDetail));
    // Off: a refresh starts nothing.
    model.refreshMCPStatus();
    ASSERT_TRUE(settle(model));
    EXPECT_TRUE(findOwnProcesses(installed(), "--http").empty());
}

// A server that cannot bind says why, and the card shows its first line.
TEST_F(AppModelServerTest, AServerThatFailsToBindShowsItsCause) {
    ASSERT_FALSE(McpChild::binary().empty()) << "QELT_MCP_BINARY is not set";
    AppModel model(realServer(std::make_shared<std::filesystem::path>(McpChild::binary())));
    Reaper reaper{installed()};
    ASSERT_TRUE(settle(model));
    PortHolder bound(home.port, PortHolder::Mode::boundOnly);
    model.setMCPEnabled(true);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.mcpStatus(), MCPServerStatus::error);
    const std::string detail = model.mcpStatusDetail().value_or("");
    EXPECT_EQ(detail.rfind(notReachable() + " The server said: qelt-mcp: cannot listen on 127.0.0.1:" +
                               std::to_string(home.port),
                           0),
              0u)
        << detail;
    EXPECT_NE(detail.find("in use"), std::string::npos) << detail;
}

// The unit's log is rotated at a start once it has grown, and the cause the
// unit's server wrote after the start is still what the card shows.
TEST_F(AppModelServerTest, TheUnitsLogIsRotatedAtAStartAndKeepsTheCause) {
    ASSERT_FALSE(McpChild::binary().empty()) << "QELT_MCP_BINARY is not set";
    auto deps = realServer(std::make_shared<std::filesystem::path>(McpChild::binary()));
    const std::filesystem::path log = home.dir / "unit" / "http.stderr.log";
    deps.serviceUnitLogPath = [log] { return log; };
    std::filesystem::create_directories(log.parent_path());
    const std::string earlier(200 * 1024, 'x');
    std::ofstream(log, std::ios::binary) << earlier;
    const auto contents = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    AppModel model(std::move(deps));
    Reaper reaper{installed()};
    ASSERT_TRUE(settle(model));
    home.serviceManager.answerAll(0);
    home.serviceManager.setStatus("is-active", 3);  // inactive
    home.serviceManager.setAction("restart", [&] {
        // What the manager does: open the log for appending, run the server.
        std::ofstream(log, std::ios::app) << "qelt-mcp: cannot listen on 127.0.0.1: address in use\n";
    });

    model.setMCPEnabled(true);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.mcpStatus(), MCPServerStatus::error);
    const std::string detail = model.mcpStatusDetail().value_or("");
    EXPECT_NE(detail.find("The server said: qelt-mcp: cannot listen on 127.0.0.1: address in use"), std::string::npos)
        << detail;
    EXPECT_EQ(contents(log.string() + ".1"), earlier);
    EXPECT_EQ(contents(log), "qelt-mcp: cannot listen on 127.0.0.1: address in use\n");
}

// An upgrade takes effect: a changed executable replaces the installed one
// and the server running the old file is restarted; an unchanged one is
// neither rewritten nor restarted.
TEST_F(AppModelServerTest, AChangedServerReplacesTheRunningOne) {
    ASSERT_FALSE(McpChild::binary().empty()) << "QELT_MCP_BINARY is not set";
    auto source = std::make_shared<std::filesystem::path>(McpChild::binary());
    AppModel model(realServer(source));
    Reaper reaper{installed()};
    ASSERT_TRUE(settle(model));
    model.setMCPEnabled(true);
    ASSERT_TRUE(settle(model));
    ASSERT_EQ(model.mcpStatus(), MCPServerStatus::listening) << model.mcpStatusDetail().value_or("");
    const auto old = findOwnProcesses(installed(), "--http");
    ASSERT_EQ(old.size(), 1u);

    // The same content: the file keeps its inode and the server keeps running.
    struct stat before {};
    ASSERT_EQ(::stat(installed().c_str(), &before), 0);
    model.startMCPServer();
    ASSERT_TRUE(settle(model));
    struct stat after {};
    ASSERT_EQ(::stat(installed().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(findOwnProcesses(installed(), "--http"), old);

    // A newer build (here: the same program with bytes appended).
    const auto newer = home.dir / "newer-qelt-mcp";
    std::filesystem::copy_file(McpChild::binary(), newer);
    std::ofstream(newer, std::ios::app | std::ios::binary) << "newer build";
    ::chmod(newer.c_str(), 0755);
    *source = newer;
    model.setMCPEnabled(true);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.mcpStatus(), MCPServerStatus::listening) << model.mcpStatusDetail().value_or("");
    const auto now = findOwnProcesses(installed(), "--http");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], old[0]);
    EXPECT_EQ(executableOf(now[0]), installed().string());  // not "(deleted)": the new file serves
    EXPECT_EQ(readAll(installed()), readAll(newer));
}

TEST_F(AppModelServerTest, AForceSyncFromTheRealServerIsServedAfterTheHandOver) {
    ASSERT_FALSE(McpChild::binary().empty()) << "QELT_MCP_BINARY is not set";
    {
        auto w = home.openWarehouse();
        w->setTrackedApps({appAlpha(), appBeta()});
        w->close();
    }
    home.storeCredentials();
    AppModel model(home.dependencies());
    int runs = 0, passes = 0;
    QObject::connect(&model, &AppModel::syncRunFinished, [&] { ++runs; });
    QObject::connect(&model, &AppModel::pollPassFinished, [&] { ++passes; });
    ASSERT_TRUE(processEventsUntil([&] { return runs == 1 && passes == 1; }));
    home.fake.clearRequests();

    // This process is the app; a later start hands its arguments over.
    const QString socket = QString::fromStdString((home.dir / "instance.sock").string());
    SingleInstance instance(socket);
    ASSERT_EQ(instance.claim({}), SingleInstance::Role::primary);
    QStringList handedOver;
    QObject::connect(&instance, &SingleInstance::messageReceived, [&](const QStringList& arguments) {
        handedOver = arguments;
        model.handleSecondStart(arguments);
    });

    McpChild child({}, {{"HOME", home.dir.string()},
                        {"XDG_DATA_HOME", (home.dir / "data").string()},
                        {"XDG_CONFIG_HOME", (home.dir / "config").string()}});
    child.request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                   {"params", {{"protocolVersion", "2025-03-26"}, {"capabilities", nlohmann::json::object()}}}});
    const auto reply = child.request({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                                      {"params", {{"name", "qelt_sync_status"},
                                                  {"arguments", {{"appId", "200"}, {"forceSync", true}}}}}});
    ASSERT_FALSE(reply.contains("error")) << reply.dump();
    ASSERT_EQ(model.warehouse()->pendingSyncRequests().size(), 1u);

    // The later start is another process: the app answers it from its loop.
    std::atomic<std::optional<SingleInstance::Role>> role;
    std::thread later([&] {
        SingleInstance second(socket);
        role = second.claim({QStringLiteral("--background")});
    });
    const bool answered = processEventsUntil([&] { return role.load().has_value(); });
    later.join();
    ASSERT_TRUE(answered);
    ASSERT_EQ(role.load(), SingleInstance::Role::handedOff);
    ASSERT_TRUE(processEventsUntil([&] { return passes == 2; }));
    EXPECT_EQ(handedOver, QStringList{QStringLiteral("--background")});
    EXPECT_TRUE(SingleInstance::wantsBackground(handedOver));
    EXPECT_TRUE(model.warehouse()->pendingSyncRequests().empty());
    EXPECT_FALSE(home.fake.requestsTo("/v1/apps/200/customerReviews").empty());
    EXPECT_TRUE(home.fake.requestsTo("/v1/apps/100/customerReviews").empty());
}

TEST(SingleInstanceTest, AStaleSocketIsTakenOverAndNoInstanceMeansPrimary) {
    coreApplication();
    const auto dir = makeUniqueTempDir("qelt-instance");
    const QString socket = QString::fromStdString((dir / "i.sock").string());
    {
        SingleInstance first(socket);
        ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
    }
    // The first is gone (its socket file may remain): the next start becomes the app.
    SingleInstance next(socket);
    EXPECT_EQ(next.claim({QStringLiteral("--background")}, 200ms), SingleInstance::Role::primary);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qelt::test
