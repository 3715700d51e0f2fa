#include "server/QeltMCPMain.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "base/FirstFailure.h"
#include "core/QeltPaths.h"
#include "platform/QuitSignals.h"
#include "platform/SecretStore.h"
#include "server/QeltMCPHTTPServer.h"
#include "server/QeltMCPRuntime.h"
#include "server/StdioTransport.h"
#include "warehouse/Warehouse.h"

namespace qelt::QeltMCPMain {
namespace {

// An unsigned 16-bit decimal number: optional sign, digits only, at most
// 65535, and a minus only on zero.
std::optional<std::uint16_t> readPort(const std::string& text) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    unsigned long value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Keeps the protocol's standard output to ourselves: the real descriptor 1
// is moved aside for the replies, and descriptor 1 then points at standard
// error, so a stray print from any library cannot corrupt the stream.
int takePrivateStdout() {
    const int protocolOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocolOut >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return protocolOut;
}

}  // namespace

QeltMCPCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    QeltMCPCommandLine line;
    for (const auto& a : arguments) {
        if (a == "--http") line.http = true;
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--port") continue;
        if (i + 1 >= arguments.size()) {
            line.error = "--port needs a port number (0 to 65535)";
        } else if (const auto port = readPort(arguments[i + 1])) {
            line.port = *port;
        } else {
            line.error = "--port '" + arguments[i + 1] + "' is not a port number (0 to 65535)";
        }
        break;  // only the first "--port" counts
    }
    return line;
}

int main(int argc, char** argv) {
    // A reader that goes away must end a write with an error, not the process.
    std::signal(SIGPIPE, SIG_IGN);

    const QeltMCPCommandLine line = parseCommandLine(std::vector<std::string>(argv, argv + argc));
    if (line.error) {
        std::fprintf(stderr, "qelt-mcp: %s\n", line.error->c_str());
        return 2;
    }
    const int protocolOut = line.http ? -1 : takePrivateStdout();

    const std::shared_ptr<SecretStore> secrets = makeSystemSecretStore();
    std::shared_ptr<Warehouse> warehouse;
    try {
        warehouse = Warehouse::openDefault(secrets);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qelt-mcp: cannot open the warehouse: %s\n", e.what());
        return 1;
    }

    // Without a default app, calls that name none fall back to the tracked
    // apps, read afresh: a failed read here only costs the fallback.
    std::optional<std::string> defaultAppId;
    FirstFailure noDefault;
    noDefault.attempt([&] {
        const auto tracked = warehouse->trackedApps();
        if (!tracked.empty()) defaultAppId = tracked.front().id;
    });
    noDefault.log("qelt-mcp: no default app");

    // Over HTTP, from the moment it serves: outlives the runtime, so a second
    // signal during the warehouse's close does not cut it short.
    std::optional<QuitSignals> quitSignals;
    // A reset in the desktop app puts a new file at the path while an agent
    // holds this server: it is opened like the first one, its key read again.
    QeltMCPRuntime runtime(
        std::move(warehouse),
        [secrets](const std::filesystem::path& file) { return Warehouse::open(file, secrets); }, defaultAppId);

    if (!line.http) {
        StdioTransport(runtime).run(STDIN_FILENO, protocolOut);
        return 0;
    }

    QeltMCPHTTPServer server(runtime, line.port);
    // Over HTTP the server runs until SIGTERM (a service manager's stop, a
    // session's end), SIGINT (Ctrl-C) or SIGHUP asks it to end; then it
    // closes the listener and every connection, closes the warehouse and
    // exits 0. Before this a signal ends the process on the spot: nothing is
    // served yet.
    quitSignals.emplace();
    try {
        server.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qelt-mcp: cannot listen on 127.0.0.1:%u: %s\n", static_cast<unsigned>(line.port),
                     e.what());
        return 1;
    }
    std::fprintf(stderr, "qelt-mcp http listening on %s\n", server.urlString().c_str());
    std::fflush(stderr);
    quitSignals->wait();
    // The connections end here; the runtime and its warehouse close as main returns.
    server.stop();
    return 0;
}

}  // namespace qelt::QeltMCPMain
