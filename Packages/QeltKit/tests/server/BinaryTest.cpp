// The real qelt-mcp program as a child process, over stdio and over HTTP,
// against a warehouse in a throw-away home folder keyed from the real Secret
// Service (run under scripts/with-keyring.sh).

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include <sys/stat.h>

#include "McpTestSupport.h"
#include "server/QeltMCPMain.h"
#include "support/TempWarehouse.h"

namespace qelt::test {
namespace {

using nlohmann::json;

const char* const kTools[] = {"qelt_review_analysis", "qelt_subscription_health", "qelt_conversion_funnel",
                              "qelt_sync_status",     "qelt_data_catalog",        "qelt_downloads",
                              "qelt_iap_catalog",     "qelt_finance_reports"};

class BinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(McpChild::binary().empty()) << "QELT_MCP_BINARY is not set";
    }
    // Seeds the child's warehouse; skips when no Secret Service is reachable.
    void seed(bool withData = true) {
        // Read before the store is made: it may fill the variable in itself.
        const bool haveBus = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
        std::string why;
        auto w = openWithSystemStore(home.warehousePath(), &why);
        if (!w && !haveBus)
            GTEST_SKIP() << "no session bus (run under scripts/with-keyring.sh): " << why;
        ASSERT_TRUE(w) << "the system keyring failed: " << why;
        if (withData) seedFixtureAccount(*w);
        w->close();
    }
    std::map<std::string, std::string> env() const { return home.environment(); }

    ChildHome home;
};

TEST_F(BinaryTest, StdioSession) {
    seed();
    if (IsSkipped() || HasFatalFailure()) return;
    McpChild child({}, env());
    const json init = child.request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                                     {"params", {{"protocolVersion", "2025-03-26"}, {"capabilities", json::object()}}}});
    EXPECT_EQ(init["result"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ(init["result"]["serverInfo"]["name"], "korvani");
    child.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");

    const json list = child.request({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}});
    EXPECT_EQ(list["result"]["tools"], QeltMCPRuntime::toolsManifest());

    int id = 10;
    for (const char* tool : kTools) {
        SCOPED_TRACE(tool);
        const json r = child.request({{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"},
                                      {"params", {{"name", tool}, {"arguments", {{"periodDays", 30}}}}}});
        ASSERT_TRUE(r.contains("result")) << r.dump();
        const json record = json::parse(r["result"]["content"][0]["text"].get<std::string>());
        EXPECT_TRUE(record.is_object());
    }
    // The first tracked app by name is the default.
    const json downloads = child.request(
        {{"id", 30}, {"method", "tools/call"}, {"params", {{"name", "qelt_downloads"}}}});
    EXPECT_EQ(json::parse(downloads["result"]["content"][0]["text"].get<std::string>())["app_id"], "100");

    // Bad input: nothing comes back, and the next request is served.
    child.write("not json\n");
    child.write("[1,2]\n");
    child.write("{\"id\":1,\"method\":\"ping\",\"x\":\"\xff\"}\n");
    child.write(std::string(5000, '[') + "\n");
    child.write("Content-Length: nope\r\n\r\n");
    child.write("{\"id\":99,\"method\":\"ping\",\"pad\":\"" + std::string(9 << 20, 'x') + "\"}\n");  // too large
    const json pong = child.request({{"id", "after"}, {"method", "ping"}});
    EXPECT_EQ(pong, json::parse(R"({"jsonrpc":"2.0","id":"after","result":{}})"));

    const json unknown = child.request({{"id", 40}, {"method", "tools/call"}, {"params", {{"name", "nope"}}}});
    EXPECT_EQ(unknown["error"], json({{"code", -32000}, {"message", "Unknown tool: nope"}}));
    const json noMethod = child.request({{"id", 41}, {"method", "prompts/list"}});
    EXPECT_EQ(noMethod["error"]["code"], -32601);
    const json wrongType = child.request({{"id", 42}, {"method", "tools/call"},
                                          {"params", {{"name", "qelt_downloads"}, {"arguments", {{"periodDays", 1e300}}}}}});
    EXPECT_EQ(wrongType["error"]["code"], -32000);

    // Header framing in, one line out.
    const std::string body = R"({"jsonrpc":"2.0","id":50,"method":"ping"})";
    child.write("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(json::parse(child.readLine().value_or("null"))["id"], 50);

    // End of input ends the program with status 0 and nothing more written.
    child.write(R"({"id":60,"method":"ping"})");  // cut off: never answered
    child.closeInput();
    EXPECT_EQ(child.waitExit(), 0);
    EXPECT_EQ(child.drainOutput(), "");
}

TEST_F(BinaryTest, NoTrackedAppMeansAnAppIdIsRequired) {
    seed(/*withData=*/false);
    if (IsSkipped() || HasFatalFailure()) return;
    McpChild child({}, env());
    const json r = child.request({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "qelt_downloads"}}}});
    EXPECT_EQ(r["error"], json({{"code", -32000}, {"message", "appId is required (no tracked app configured)."}}));
    // An id that nothing in the warehouse knows is no app to answer for.
    const json named = child.request({{"id", 2}, {"method", "tools/call"},
                                      {"params", {{"name", "qelt_downloads"}, {"arguments", {{"appId", 5}}}}}});
    EXPECT_EQ(named["error"]["message"],
              "No app with the id \"5\" is tracked or has data in the warehouse. No app is tracked yet: add the app in "
              "Korvani and sync it first.");
    child.closeInput();
    EXPECT_EQ(child.waitExit(), 0);
}

// Starts the child in HTTP mode on a free port; returns the port read from
// its listening line.
// The port of the listening line on standard error; other lines before it
// (a daemon's warnings) are passed over.
std::uint16_t startHttp(McpChild& child, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::regex re("^qelt-mcp http listening on http://127\\.0\\.0\\.1:([0-9]+)/mcp$");
    std::string seen;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto line = child.readErrorLine(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!line) break;
        std::smatch m;
        if (std::regex_search(*line, m, re)) return static_cast<std::uint16_t>(std::stoi(m[1]));
        seen += *line + "\n";
    }
    ADD_FAILURE() << "no listening line; standard error:\n" << seen;
    return 0;
}

TEST_F(BinaryTest, HttpSessionWakesTheDesktopApp) {
    seed();
    if (IsSkipped() || HasFatalFailure()) return;
    // A stand-in desktop app on PATH that records each start.
    const auto bin = home.dir / "bin";
    std::filesystem::create_directories(bin);
    const auto wakeLog = home.dir / "wakes.log";
    {
        std::ofstream script(bin / "Korvani");
        script << "#!/bin/sh\necho \"started $*\" >> \"" << wakeLog.string() << "\"\n";
    }
    ::chmod((bin / "Korvani").c_str(), 0755);
    auto environment = env();
    environment["PATH"] = bin.string() + ":" + std::getenv("PATH");

    McpChild child({"--http", "--port", "0"}, environment);
    const auto port = startHttp(child);
    ASSERT_NE(port, 0);

    const auto rpc = [port](const json& message) {
        const auto r = httpRequest(port, "POST", "/mcp", message.dump(), {{"Accept", "application/json, text/event-stream"}});
        EXPECT_EQ(r.status, 200) << message.dump();
        return r.status == 200 ? json::parse(r.body) : json();
    };
    EXPECT_EQ(rpc({{"id", 1}, {"method", "initialize"}})["result"]["serverInfo"]["version"], "1.0.0");
    EXPECT_EQ(httpRequest(port, "POST", "/mcp", R"({"method":"notifications/initialized"})").status, 202);
    EXPECT_EQ(rpc({{"id", 2}, {"method", "tools/list"}})["result"]["tools"], QeltMCPRuntime::toolsManifest());
    for (const char* tool : kTools) {
        SCOPED_TRACE(tool);
        EXPECT_TRUE(rpc({{"id", 3}, {"method", "tools/call"}, {"params", {{"name", tool}}}}).contains("result"));
    }
    const json sync = rpc({{"id", 4}, {"method", "tools/call"},
                           {"params", {{"name", "qelt_sync_status"}, {"arguments", {{"forceSync", true}}}}}});
    EXPECT_TRUE(sync.contains("result"));
    // The wake is detached: wait for the stand-in to have run.
    std::string wakes;
    for (int i = 0; i < 1200 && wakes.empty(); ++i) {
        std::ifstream in(wakeLog);
        std::getline(in, wakes);
        if (wakes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(wakes, "started --background");

    EXPECT_EQ(httpRequest(port, "POST", "/mcp", R"({"id":5,"method":"ping"})", {{"Origin", "https://evil.example"}}).status,
              403);
    // Bad input gets the transport's answer, and the next request is served.
    const std::pair<std::string, int> bad[] = {
        {"not json", 400}, {"[1,2]", 202}, {"{\"id\":1,\"method\":\"ping\",\"x\":\"\xff\"}", 400},
        {std::string(5000, '[') + std::string(5000, ']'), 400}, {"42", 202},
    };
    for (const auto& [body, status] : bad) EXPECT_EQ(httpRequest(port, "POST", "/mcp", body).status, status) << body.substr(0, 20);
    const json unknownTool = rpc({{"id", 6}, {"method", "tools/call"}, {"params", {{"name", "nope"}}}});
    EXPECT_EQ(unknownTool["error"]["message"], "Unknown tool: nope");
    {
        RawClient huge(port);
        huge.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 104857600\r\n\r\n{");
        EXPECT_EQ(parseResponse(huge.readUntilClose()).status, 413);
        EXPECT_TRUE(huge.closedByPeer);
    }
    EXPECT_EQ(rpc({{"id", 7}, {"method", "ping"}})["id"], 7);
    // Every answer names the server, so the desktop app tells it apart from
    // another program on its port.
    const auto wrongPath = httpRequest(port, "GET", "/elsewhere");
    EXPECT_EQ(wrongPath.status, 404);
    EXPECT_EQ(wrongPath.headers.count("server") ? wrongPath.headers.at("server") : "", "qelt-mcp/1.0.0");
    // The queued request is in the shared warehouse for the desktop app.
    std::string why;
    auto w = openWithSystemStore(home.warehousePath(), &why);
    ASSERT_TRUE(w) << why;
    const auto pending = w->pendingSyncRequests();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].appId, "100");
}

// A reset in the desktop app deletes the warehouse and makes a new one while
// an agent holds its stdio server: the next calls read and write the new
// file. A file deleted with none in its place is a tool error saying what
// happened and what to do, until a new one is there.
TEST_F(BinaryTest, ANewWarehouseAtThePathIsServedAndADeletedOneIsSaidSo) {
    seed();
    if (IsSkipped() || HasFatalFailure()) return;
    // A stand-in desktop app on PATH, so the sync request wakes nothing real.
    const auto bin = home.dir / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "Korvani") << "#!/bin/sh\nexit 0\n";
    ::chmod((bin / "Korvani").c_str(), 0755);
    auto environment = env();
    environment["PATH"] = bin.string() + ":" + std::getenv("PATH");
    McpChild child({}, environment);

    const auto path = home.warehousePath();
    int id = 0;
    auto call = [&](const char* tool, const json& arguments) {
        // The keyring, shared by many test processes, now and then fails
        // the lookup of a reopening: that error asks to call again.
        json reply;
        for (int attempt = 0; attempt < 10; ++attempt) {
            reply = child.request({{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"},
                                   {"params", {{"name", tool}, {"arguments", arguments}}}});
            if (reply.value("/error/message"_json_pointer, "").find("cannot be opened") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100 * (attempt + 1)));
        }
        return reply;
    };
    auto appOf = [](const json& reply) {
        EXPECT_TRUE(reply.contains("result")) << reply.dump();
        if (!reply.contains("result")) return std::string();
        return json::parse(reply["result"]["content"][0]["text"].get<std::string>())["app_id"].get<std::string>();
    };
    auto removeFiles = [&] {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    };
    auto newWarehouse = [&](const std::string& appId) {
        std::string why;
        auto w = openWithSystemStore(path, &why);
        ASSERT_TRUE(w) << why;
        w->setTrackedApps({{appId, "App " + appId, "com.app" + appId, std::nullopt}});
        w->close();
    };

    EXPECT_EQ(appOf(call("qelt_data_catalog", json::object())), "100");

    removeFiles();
    newWarehouse("300");
    EXPECT_EQ(appOf(call("qelt_data_catalog", json::object())), "300");
    EXPECT_EQ(appOf(call("qelt_sync_status", {{"forceSync", true}})), "300");
    {
        std::string why;
        auto w = openWithSystemStore(path, &why);
        ASSERT_TRUE(w) << why;
        const auto pending = w->pendingSyncRequests();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].appId, "300");
    }

    removeFiles();
    for (const auto& [tool, arguments] : {std::pair<const char*, json>{"qelt_data_catalog", json::object()},
                                          std::pair<const char*, json>{"qelt_sync_status", {{"forceSync", true}}}}) {
        SCOPED_TRACE(tool);
        const json r = call(tool, arguments);
        EXPECT_EQ(r.value("/error/code"_json_pointer, 0), -32000) << r.dump();
        const std::string message = r.value("/error/message"_json_pointer, "");
        EXPECT_EQ(message.rfind("The warehouse file " + path.string() + " was deleted while this server was running", 0),
                  0u)
            << message;
        EXPECT_NE(message.find("Open Korvani to set up a new warehouse"), std::string::npos) << message;
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "a call made a warehouse at the path";

    newWarehouse("400");
    EXPECT_EQ(appOf(call("qelt_data_catalog", json::object())), "400");
    child.closeInput();
    EXPECT_EQ(child.waitExit(), 0);
}

TEST_F(BinaryTest, AUnencryptedWarehouseStopsTheProgramWithOneLine) {
    std::filesystem::create_directories(home.warehousePath().parent_path());
    {
        std::ofstream f(home.warehousePath(), std::ios::binary);
        std::string page(4096, '\0');
        page.replace(0, 16, std::string("SQLite format 3\0", 16));
        f << page;
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--http", "--port", "0"}}) {
        McpChild child(args, env());
        const auto line = child.readErrorLine();
        ASSERT_TRUE(line.has_value());
        EXPECT_FALSE(line->empty());
        const auto status = child.waitExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_NE(*status, 0);
        EXPECT_EQ(child.drainOutput(), "");
    }
}

// Damage met while opening: the same clear text the app shows, naming the file.
TEST_F(BinaryTest, ADamagedWarehouseStopsTheProgramNamingTheFile) {
    seed();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string bytes;
    {
        std::ifstream in(home.warehousePath(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), 3u * 4096);
    for (std::size_t i = 4096; i + 4096 <= bytes.size(); i += 4096) bytes[i + 300] = static_cast<char>(bytes[i + 300] ^ 0x5a);
    std::ofstream(home.warehousePath(), std::ios::binary | std::ios::trunc) << bytes;
    McpChild child({}, env());
    const auto line = child.readErrorLine();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->rfind("qelt-mcp: cannot open the warehouse: The warehouse file is damaged: ", 0), 0u) << *line;
    EXPECT_NE(line->find(home.warehousePath().string()), std::string::npos) << *line;
    EXPECT_EQ(child.waitExit(), 1);
}

TEST_F(BinaryTest, APortInUseStopsTheProgramWithOneLine) {
    seed();
    if (IsSkipped() || HasFatalFailure()) return;
    McpChild first({"--http", "--port", "0"}, env());
    const auto port = startHttp(first);
    ASSERT_NE(port, 0);
    McpChild second({"--port", std::to_string(port), "--http"}, env());
    const auto line = second.readErrorLine();
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(line->find(std::to_string(port)), std::string::npos) << *line;
    const auto status = second.waitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
}

// A service manager's stop, a session's end, Ctrl-C or a closed terminal:
// the server ends its connections (an open event stream too) and exits 0.
// A signal this test runs with ignored reaches the child ignored and stays
// so (nohup's way): that one is passed over.
TEST_F(BinaryTest, AQuitSignalEndsTheConnectionsAndExitsWithStatusZero) {
    seed();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        ::sigaction(signal, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;
        SCOPED_TRACE(::strsignal(signal));
        McpChild child({"--http", "--port", "0"}, env());
        const auto port = startHttp(child);
        ASSERT_NE(port, 0);
        RawClient stream(port);
        stream.send("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
        EXPECT_EQ(parseResponse(stream.readResponse()).status, 200);
        ::kill(child.pid(), signal);
        EXPECT_TRUE(stream.waitForClose(std::chrono::seconds(30)));
        EXPECT_EQ(child.waitExit(), 0);
    }
}

// A port that cannot be read is refused before anything is opened, by the
// program and by the run script's server mode alike.
TEST(CommandLine, AnUnreadablePortIsAnErrorWithStatusTwo) {
    ChildHome home;
    const auto root = std::filesystem::weakly_canonical(std::filesystem::path(QELT_TEST_DATA_DIR) / "../../../..");
    auto environment = home.environment();
    environment["QELT_MCP_BINARY"] = McpChild::binary().string();
    McpChild program({"--http", "--port", "abc"}, environment);
    McpChild script({"bash", (root / "scripts" / "run.sh").string(), "--server", "--port", "abc"}, environment,
                    "/usr/bin/env");
    for (McpChild* child : {&program, &script}) {
        const auto line = child->readErrorLine();
        ASSERT_TRUE(line.has_value());
        EXPECT_NE(line->find("'abc'"), std::string::npos) << *line;
        EXPECT_EQ(child->waitExit(), 2);
    }
}

// Processes readable in /proc: id, short name, environment entries and
// arguments.
struct ProcessInfo {
    int pid = 0;
    std::string name;
    std::vector<std::string> environment;
    std::string commandLine;
};

std::vector<ProcessInfo> readProcesses() {
    // A process that ends while it is read (ESRCH, which the stream throws
    // on) is gone: it counts as empty, as one that ended before.
    const auto readAll = [](const std::filesystem::path& file) {
        try {
            std::ifstream in(file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        } catch (const std::ios_base::failure&) {
            return std::string();
        }
    };
    std::vector<ProcessInfo> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto dir = entry.path().filename().string();
        if (dir.empty() || dir.find_first_not_of("0123456789") != std::string::npos) continue;
        ProcessInfo p;
        p.pid = std::stoi(dir);
        p.name = readAll(entry.path() / "comm");
        if (!p.name.empty() && p.name.back() == '\n') p.name.pop_back();
        const std::string env = readAll(entry.path() / "environ");
        for (std::size_t start = 0; start < env.size();) {
            const auto end = std::min(env.find('\0', start), env.size());
            p.environment.push_back(env.substr(start, end - start));
            start = end + 1;
        }
        p.commandLine = readAll(entry.path() / "cmdline");
        out.push_back(std::move(p));
    }
    return out;
}

// The run command as a new user runs it on a bare machine: no session bus,
// the keyring password in KORVANI_KEYRING_PASSWORD. It starts a bus and a
// keyring of its own and must start the server only once that keyring
// serves; the password must reach no process's environment. A second run
// meanwhile uses the same pair, and the pair ends once neither run needs it.
TEST(RunScript, ServesOnABareMachineAndKeepsThePasswordToItself) {
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon", "/usr/bin/setsid"}) {
        if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    ChildHome home;
    const auto runtimeDir = home.dir / "run";
    const std::string password = "bare-machine-" + home.dir.filename().string();
    const auto root = std::filesystem::weakly_canonical(std::filesystem::path(QELT_TEST_DATA_DIR) / "../../../..");
    // A keyring slow to take its name, as on a fresh machine where it first
    // creates the login keyring: the server must not ask before it has, or
    // the bus starts a second, locked keyring of its own. Started as a
    // daemon, it returns at once and takes the name a second later.
    const auto bin = home.dir / "bin";
    std::filesystem::create_directories(bin);
    {
        std::ofstream shim(bin / "gnome-keyring-daemon");
        shim << "#!/bin/sh\n"
                "case \" $* \" in *\" --foreground \"*) sleep 1; exec /usr/bin/gnome-keyring-daemon \"$@\";; esac\n"
                "exec 3<&0\n"
                "(sleep 1; exec /usr/bin/gnome-keyring-daemon --foreground \"$@\" <&3 >/dev/null 2>&1) &\n";
    }
    ::chmod((bin / "gnome-keyring-daemon").c_str(), 0755);
    auto environment = home.environment();
    environment["PATH"] = bin.string() + ":" + std::getenv("PATH");
    environment["XDG_RUNTIME_DIR"] = runtimeDir.string();
    environment["KORVANI_KEYRING_PASSWORD"] = password;
    environment["QELT_MCP_BINARY"] = McpChild::binary().string();
    const std::string marker = "XDG_RUNTIME_DIR=" + runtimeDir.string();
    // Should the script leave its bus or keyring running, end them (by
    // their ids) however the test ends.
    struct Reaper {
        std::string marker;
        ~Reaper() {
            for (const auto& p : readProcesses()) {
                if (std::find(p.environment.begin(), p.environment.end(), marker) != p.environment.end())
                    ::kill(p.pid, SIGTERM);
            }
        }
    } reaper{marker};

    const auto runScript = [&] {
        return std::make_unique<McpChild>(
            std::vector<std::string>{"-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "DBUS_STARTER_ADDRESS", "-u",
                                     "DBUS_STARTER_BUS_TYPE", "-u", "GNOME_KEYRING_CONTROL", "bash",
                                     (root / "scripts" / "run.sh").string(), "--server", "--port", "0"},
            environment, "/usr/bin/env");
    };
    // short name -> count of the processes the runs started
    const auto started = [&] {
        std::map<std::string, int> out;
        for (const auto& p : readProcesses()) {
            if (std::find(p.environment.begin(), p.environment.end(), marker) != p.environment.end()) ++out[p.name];
        }
        return out;
    };
    // A script asked to end passes the signal on to its server, which ends
    // cleanly; the script waits for it and ends with its status. SIGINT, as
    // Ctrl-C sends, reaches the server although a shell starts a background
    // command with it ignored (unless this test itself runs with it
    // ignored: a script cannot take it then).
    const auto end = [](McpChild& script, int signal) {
        struct sigaction current {};
        ::sigaction(signal, nullptr, &current);
        if (current.sa_handler == SIG_IGN) signal = SIGTERM;
        ::kill(script.pid(), signal);
        EXPECT_EQ(script.waitExit(std::chrono::seconds(30)), 0) << ::strsignal(signal);
    };

    auto first = runScript();
    const auto port = startHttp(*first, std::chrono::seconds(60));
    ASSERT_NE(port, 0);
    // Listening means the warehouse opened with a key from that keyring.
    const auto r = httpRequest(port, "POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(r.status, 200);
    for (const auto& p : readProcesses()) {
        for (const auto& e : p.environment) {
            EXPECT_EQ(e.find(password), std::string::npos) << p.name << " (" << p.pid << ") holds " << e;
        }
        EXPECT_EQ(p.commandLine.find(password), std::string::npos) << p.name << " (" << p.pid << ")";
    }
    auto counts = started();
    EXPECT_EQ(counts["qelt-mcp"], 1);
    EXPECT_EQ(counts["dbus-daemon"], 1);
    // One keyring: the bus did not start a second, locked one.
    EXPECT_EQ(counts["gnome-keyring-d"], 1);

    // A second run finds the pair serving and starts none of its own.
    auto second = runScript();
    ASSERT_NE(startHttp(*second, std::chrono::seconds(60)), 0);
    counts = started();
    EXPECT_EQ(counts["qelt-mcp"], 2);
    EXPECT_EQ(counts["dbus-daemon"], 1);
    EXPECT_EQ(counts["gnome-keyring-d"], 1);
    // The first run ends while the second's server still uses the pair.
    end(*first, SIGINT);
    counts = started();
    EXPECT_EQ(counts["qelt-mcp"], 1);
    EXPECT_EQ(counts["dbus-daemon"], 1);
    EXPECT_EQ(counts["gnome-keyring-d"], 1);
    // Once the second has ended too, nothing either run started is left.
    end(*second, SIGTERM);
    std::map<std::string, int> left = started();
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !left.empty() && std::chrono::steady_clock::now() < deadline; left = started()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const auto& [name, count] : left) ADD_FAILURE() << count << " " << name << " left running";
    // The keyring lives in the user's data folder, for the next run.
    EXPECT_TRUE(std::filesystem::exists(home.dir / "data" / "keyrings" / "login.keyring"));
}

TEST(CommandLine, ParseTable) {
    // A "--port" whose value cannot be read is an error naming that value:
    // serving quietly on the default port would answer where nobody asked.
    struct Case {
        std::vector<std::string> args;  // after the program path
        bool http;
        std::uint16_t port;
        std::optional<std::string> error;  // a text the error must contain
    };
    const Case cases[] = {
        {{}, false, 18742, {}},
        {{"--http"}, true, 18742, {}},
        {{"--port", "9000"}, false, 9000, {}},
        {{"--http", "--port", "9000"}, true, 9000, {}},
        {{"--port", "9000", "--http"}, true, 9000, {}},
        {{"--port"}, false, 18742, "needs a port number"},
        {{"--port", ""}, false, 18742, "--port ''"},
        {{"--http", "--port", "abc"}, true, 18742, "--port 'abc' is not a port number"},
        {{"--port", "70000"}, false, 18742, "'70000'"},
        {{"--port", "-1"}, false, 18742, "'-1'"},
        {{"--port", " 80"}, false, 18742, "' 80'"},
        {{"--port", "80a"}, false, 18742, "'80a'"},
        {{"--port", "+8080"}, false, 8080, {}},
        {{"--port", "-0"}, false, 0, {}},
        {{"--port", "-00"}, false, 0, {}},
        {{"--port", "65535"}, false, 65535, {}},
        {{"--port", "8080", "--port", "9090"}, false, 8080, {}},
        {{"--port", "x", "--port", "9090"}, false, 18742, "'x'"},
        {{"--port=8080"}, false, 18742, {}},
        {{"--HTTP"}, false, 18742, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{"/path/qelt-mcp"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const auto& a : c.args) shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        const auto line = QeltMCPMain::parseCommandLine(argv);
        EXPECT_EQ(line.http, c.http);
        EXPECT_EQ(line.port, c.port);
        ASSERT_EQ(line.error.has_value(), c.error.has_value()) << line.error.value_or("");
        if (c.error) {
            EXPECT_NE(line.error->find(*c.error), std::string::npos) << *line.error;
        }
    }
}

}  // namespace
}  // namespace qelt::test
