// The model's control of the local MCP server (against a recording service
// manager, a small HTTP responder and the real qelt-mcp started directly),
// the single-instance hand-over, and a forceSync request written by the real
// qelt-mcp and served by the poll loop.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "McpTestSupport.h"
#include "ModelTestSupport.h"
#include "SyncHarness.h"
#include "core/ServerInstaller.h"
#include "model/AppModelTesting.h"
#include "model/SingleInstance.h"
#include "platform/ProcessScan.h"
#include "warehouse/Warehouse.h"

namespace qelt::test {
namespace {

using namespace std::chrono_literals;

// Answers every HTTP request on 127.0.0.1:<port> with one status.
class StatusResponder {
public:
    StatusResponder(std::uint16_t port, int status) : m_status(status) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 8) != 0)
            throw std::runtime_error("responder cannot listen");
        m_thread = std::thread([this] { serve(); });
    }
    ~StatusResponder() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }

private:
    void serve() {
        while (!m_stop) {
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            char buffer[4096];
            (void)::recv(client, buffer, sizeof buffer, 0);
            const std::string reply = "HTTP/1.1 " + std::to_string(m_status) +
                                      " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    int m_status;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class AppModelServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!systemKeyringReachable(&why)) GTEST_SKIP() << "no keyring (run under scripts/with-keyring.sh): " << why;
    }
    static std::string unitCall(const std::string& verb) {
        return "--user " + verb + " " + ServerInstaller::unitName();
    }
    std::string notReachable() const {
        return "Enabled but not reachable on port " + std::to_string(home.port) + ".";
    }
    ModelHome home;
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
        if (c.defaultsValue) h.defaults->setBool(AppModel::kMcpEnabledDefaultsKey, *c.defaultsValue);
        AppModel model(h.dependencies());
        EXPECT_EQ(model.mcpEnabled(), c.on) << c.setting.value_or("(none)");
        // On: a start was tried (here the install fails); off: only a probe.
        EXPECT_EQ(model.mcpStatus(), c.on ? MCPServerStatus::error : MCPServerStatus::stopped);
    }
}

TEST_F(AppModelServerTest, TheProbeReadsOnlyTheServersOwnAnswersAsListening) {
    AppModel model(home.dependencies());
    struct Case {
        std::optional<int> answer;  // none: nothing listens
        bool enabled;
        MCPServerStatus status;
        std::optional<std::string> detail;
    };
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(home.port) + "/mcp";
    const Case cases[] = {
        {405, false, MCPServerStatus::listening, endpoint},
        {200, true, MCPServerStatus::listening, endpoint},
        {202, true, MCPServerStatus::listening, endpoint},
        {400, true, MCPServerStatus::listening, endpoint},
        {404, true, MCPServerStatus::error, notReachable()},
        {500, false, MCPServerStatus::stopped, std::string(AppModel::kMcpOffDetail)},
        {std::nullopt, true, MCPServerStatus::error, notReachable()},
        {std::nullopt, false, MCPServerStatus::stopped, std::string(AppModel::kMcpOffDetail)},
    };
    for (const Case& c : cases) {
        std::optional<StatusResponder> responder;
        if (c.answer) responder.emplace(home.port, *c.answer);
        AppModelTesting::setMcpEnabled(model, c.enabled);
        model.refreshMCPStatus();
        EXPECT_EQ(model.mcpStatus(), c.status) << c.answer.value_or(0);
        EXPECT_EQ(model.mcpStatusDetail(), c.detail) << c.answer.value_or(0);
    }
    model.copyMCPURL();
    EXPECT_EQ(home.clipboard, endpoint);
}

TEST_F(AppModelServerTest, StartingWhileTheEndpointAnswersOnlyReloadsTheUnit) {
    struct Case {
        int enableStatus;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {0, {unitCall("disable --now"), "--user daemon-reload", unitCall("enable --now")}},
        // A failing load is followed by exactly one restart.
        {1, {unitCall("disable --now"), "--user daemon-reload", unitCall("enable --now"), unitCall("restart")}},
    };
    for (const Case& c : cases) {
        auto deps = home.dependencies();
        // Nothing may be started directly: this path does not exist.
        deps.installServer = [this] { return home.dir / "no-such-server"; };
        AppModel model(std::move(deps));
        StatusResponder responder(home.port, 405);
        home.serviceManager.clear();
        home.serviceManager.setStatus("daemon-reload", 0);
        home.serviceManager.setStatus("enable", c.enableStatus);
        model.startMCPServer();
        EXPECT_EQ(model.mcpStatus(), MCPServerStatus::listening);
        EXPECT_EQ(home.serviceManager.calls(), c.calls);
    }
}

TEST_F(AppModelServerTest, AFailedInstallIsAnErrorWithoutServiceCallsOrStart) {
    AppModel model(home.dependencies());
    home.serviceManager.clear();
    model.setMCPEnabled(true);
    EXPECT_TRUE(model.mcpEnabled());
    EXPECT_EQ(model.warehouse()->setting(AppModel::kMcpEnabledKey), std::string("true"));
    EXPECT_EQ(home.defaults->boolValue(AppModel::kMcpEnabledDefaultsKey), true);
    EXPECT_EQ(model.mcpStatus(), MCPServerStatus::error);
    EXPECT_EQ(model.mcpStatusDetail(), std::string("qelt-mcp binary not found."));
    EXPECT_TRUE(home.serviceManager.calls().empty());
}

TEST_F(AppModelServerTest, StartsAndStopsTheRealServerDirectly) {
    const auto binary = McpChild::binary();
    ASSERT_FALSE(binary.empty()) << "QELT_MCP_BINARY is not set";
    auto deps = home.dependencies();
    deps.installServer = [binary] { return ServerInstaller::installMCPHelper(binary); };
    AppModel model(std::move(deps));
    const auto installed = home.dir / ".brantwell" / "qelt-mcp";
    // Whatever happens below, no server of this test outlives it.
    struct Reaper {
        std::filesystem::path server;
        ~Reaper() { (void)killOwnProcesses(server, "--http"); }
    } reaper{installed};
    home.serviceManager.clear();

    model.setMCPEnabled(true);
    // Started directly; the state waits for the re-check.
    EXPECT_EQ(model.mcpStatus(), MCPServerStatus::stopped);
    EXPECT_TRUE(std::filesystem::exists(installed));
    const auto calls = home.serviceManager.calls();
    ASSERT_EQ(calls.size(), 3u);  // no user manager here: the load fails and one restart follows
    EXPECT_EQ(calls[2], unitCall("restart"));
    // The one re-check after the start; a slow start is caught by the next
    // probe, as the Overview's timer does.
    ASSERT_TRUE(processEventsUntil([&] { return model.mcpStatus() != MCPServerStatus::stopped; }));
    ASSERT_TRUE(processEventsUntil([&] {
        if (model.mcpStatus() != MCPServerStatus::listening) model.refreshMCPStatus();
        return model.mcpStatus() == MCPServerStatus::listening;
    })) << model.mcpStatusDetail().value_or("");
    EXPECT_EQ(model.mcpStatusDetail(), model.mcpEndpoint());
    EXPECT_EQ(findOwnProcesses(installed, "--http").size(), 1u);

    model.setMCPEnabled(false);
    EXPECT_TRUE(findOwnProcesses(installed, "--http").empty());
    EXPECT_EQ(model.warehouse()->setting(AppModel::kMcpEnabledKey), std::string("false"));
    ASSERT_TRUE(processEventsUntil([&] { return model.mcpStatus() == MCPServerStatus::stopped; }));
    EXPECT_EQ(model.mcpStatusDetail(), std::string(AppModel::kMcpOffDetail));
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

    SingleInstance second(socket);
    ASSERT_EQ(second.claim({QStringLiteral("--background")}), SingleInstance::Role::handedOff);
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
