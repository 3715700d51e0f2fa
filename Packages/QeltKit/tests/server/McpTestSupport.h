#pragma once
// Helpers of the server tests: a raw HTTP client on 127.0.0.1, the real
// qelt-mcp binary as a child process with pipes, and a warehouse seeded with
// a small fixture account.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/QeltMCPRuntime.h"
#include "warehouse/Warehouse.h"

namespace qelt::test {

using namespace std::chrono_literals;

// Counts wakes instead of starting the desktop app.
class CountingWaker final : public AppWaker {
public:
    void wakeApp() noexcept override { ++count; }
    int count = 0;
};

// Two tracked apps ("Beta App" 200 and "alpha app" 100: by name, case
// ignored, alpha comes first) with a few rows in every source.
void seedFixtureAccount(Warehouse& warehouse);

// A blocking TCP client on 127.0.0.1 with a time limit on every wait (the
// limits only keep a broken test from hanging: generous for a busy machine).
class RawClient {
public:
    explicit RawClient(std::uint16_t port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    [[nodiscard]] bool connected() const noexcept { return m_fd >= 0; }
    void send(const std::string& bytes);
    void shutdownWrite();
    // Everything until the peer closes (or the time limit); sets closedByPeer.
    std::string readUntilClose(std::chrono::milliseconds limit = 30s);
    // Reads until `n` bytes arrived after the head of one response.
    std::string readResponse(std::chrono::milliseconds limit = 30s);
    // True when the peer closed (EOF or reset) within the limit.
    bool waitForClose(std::chrono::milliseconds limit);

    bool closedByPeer = false;

private:
    int m_fd = -1;
    std::string m_pending;
};

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    bool valid = false;
};
[[nodiscard]] HttpResponse parseResponse(const std::string& raw);
// One request on a fresh connection; reads until the server closes.
[[nodiscard]] HttpResponse httpRequest(std::uint16_t port, const std::string& method, const std::string& path,
                                       const std::string& body = {},
                                       const std::map<std::string, std::string>& headers = {});
[[nodiscard]] std::string postRaw(const std::string& path, const std::string& body,
                                  const std::map<std::string, std::string>& headers = {});

// The qelt-mcp binary (or another program) as a child with standard input,
// output and error on pipes, in a given environment (added to ours).
class McpChild {
public:
    McpChild(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
             const std::filesystem::path& program = binary());
    [[nodiscard]] int pid() const noexcept { return m_pid; }
    ~McpChild();
    McpChild(const McpChild&) = delete;
    McpChild& operator=(const McpChild&) = delete;

    void write(const std::string& bytes);
    void closeInput();
    // One line of standard output (without its line feed), or none on time-out/EOF.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = 30s);
    // One line of standard error.
    std::optional<std::string> readErrorLine(std::chrono::milliseconds limit = 30s);
    // JSON-RPC over the pipes: writes one line, reads one reply line.
    nlohmann::json request(const nlohmann::json& message);
    // The exit status, or none when it did not end in time (then it is killed).
    std::optional<int> waitExit(std::chrono::milliseconds limit = 30s);
    // What standard output still holds after the exit (for "no extra bytes").
    std::string drainOutput();

    [[nodiscard]] static std::filesystem::path binary();

private:
    std::optional<std::string> readLineFrom(int fd, std::string& pending, std::chrono::milliseconds limit);

    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outPending;
    std::string m_errPending;
};

// A fresh home for a child: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME under it.
struct ChildHome {
    ChildHome();
    ~ChildHome();
    std::filesystem::path dir;
    [[nodiscard]] std::map<std::string, std::string> environment() const;
    [[nodiscard]] std::filesystem::path warehousePath() const;
};

// Opens the warehouse of a child home with the system secret store; none
// (with `why` set) when no Secret Service is reachable.
std::unique_ptr<Warehouse> openWithSystemStore(const std::filesystem::path& file, std::string* why);

}  // namespace qelt::test
