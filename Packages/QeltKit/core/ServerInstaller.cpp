#include "core/ServerInstaller.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include <sys/stat.h>

#include "base/Errors.h"
#include "core/QeltPaths.h"
#include "platform/AtomicFile.h"

namespace qelt::ServerInstaller {
namespace fs = std::filesystem;

namespace {

constexpr const char* kServerFileName = "qelt-mcp";
constexpr const char* kStdoutLog = "http.stdout.log";
constexpr const char* kStderrLog = "http.stderr.log";
constexpr mode_t kExecutableMode = 0755;
constexpr mode_t kTextMode = 0644;
constexpr std::chrono::seconds kSystemctlTimeout{30};
constexpr const char* kEnvProgram = "/usr/bin/env";

void createFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw fs::filesystem_error("Could not create the folder", folder, ec);
}

// systemd refuses an executable name holding a quote or a backslash
// ("Executable name contains special characters"), and takes it literally
// otherwise: no "$" expansion there, only specifiers ('%').
bool isWritableExecutableName(const std::string& path) {
    return path.find_first_of("'\"\\") == std::string::npos;
}

// A path taken literally but for specifiers: after "append:", and as the
// executable name.
std::string literalPath(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == '%') out += "%%";
        else out += c;
    }
    return out;
}

std::string quotedExecutableName(const std::string& path) { return "\"" + literalPath(path) + "\""; }

// A later, double-quoted ExecStart argument: backslash and quote escaped,
// '%' (specifiers) and '$' (variables) doubled so they stay literal.
std::string quotedExecArgument(const std::string& path) {
    std::string out = "\"";
    for (const char c : path) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '%': out += "%%"; break;
        case '$': out += "$$"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// The start of the ExecStart line: the server itself, or, for a path systemd
// will not take as an executable name, env running it from an argument
// (env executes it in place, so the unit's main process is still the server).
std::string execCommand(const std::string& server) {
    if (isWritableExecutableName(server)) return quotedExecutableName(server);
    return std::string(kEnvProgram) + " " + quotedExecArgument(server);
}

// Whether `destination` is a 0755 file with the same bytes as `source`.
bool isInstalledCopyOf(const fs::path& source, const fs::path& destination) {
    struct stat st {};
    if (::stat(destination.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != kExecutableMode)
        return false;
    std::error_code ec;
    const auto size = fs::file_size(source, ec);
    if (ec || size != static_cast<std::uintmax_t>(st.st_size)) return false;
    std::ifstream a(source, std::ios::binary);
    std::ifstream b(destination, std::ios::binary);
    std::array<char, 65536> bufferA{};
    std::array<char, 65536> bufferB{};
    while (a && b) {
        a.read(bufferA.data(), bufferA.size());
        b.read(bufferB.data(), bufferB.size());
        if (a.gcount() != b.gcount() ||
            !std::equal(bufferA.begin(), bufferA.begin() + a.gcount(), bufferB.begin()))
            return false;
    }
    return a.eof() && b.eof();
}

fs::path systemctlProgram(const Systemctl& systemctl) {
    if (!systemctl.program.empty()) return systemctl.program;
    if (auto found = findExecutableOnPath("systemctl")) return *found;
    throw ProcessError(ENOENT, "systemctl was not found; the server cannot be run as a user service.");
}

ProcessResult runSystemctl(const Systemctl& systemctl, const std::vector<std::string>& arguments) {
    const fs::path program = systemctlProgram(systemctl);
    std::vector<std::string> argv{"--user"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (systemctl.runner) return systemctl.runner(program, argv);
    ProcessOptions options;
    options.timeout = kSystemctlTimeout;
    options.cancel = systemctl.cancel;
    return runProcess(program, argv, options);
}

}  // namespace

std::string unitName() { return std::string(QeltPaths::mcpLaunchAgentLabel) + ".service"; }

fs::path installMCPHelper(const std::optional<fs::path>& source) {
    const fs::path destination = QeltPaths::mcpHelperPath();
    createFolder(destination.parent_path());

    std::vector<fs::path> candidates;
    if (source) candidates.push_back(*source);
    if (const auto self = currentExecutablePath(); !self.empty())
        candidates.push_back(self.parent_path() / kServerFileName);
#ifndef NDEBUG
    // Only a debug build looks under the current folder: a release app started
    // from a hostile folder must not install and run that folder's binary.
    std::error_code ec;
    if (const auto cwd = fs::current_path(ec); !ec)
        candidates.push_back(cwd / "build" / "Packages" / "QeltKit" / kServerFileName);
#endif

    for (const auto& candidate : candidates) {
        if (!isExecutableFile(candidate)) continue;
        // Unchanged: no 35 MB rewrite and flush at every start, and the
        // running server keeps a file that is still the installed one.
        if (!isInstalledCopyOf(candidate, destination)) copyFileAtomically(candidate, destination, kExecutableMode);
        return destination;
    }
    throw BrantwellError(BrantwellError::ServerExecutableNotFound,
                         "qelt-mcp binary not found. Build the app or run `cmake --build build --target qelt-mcp` "
                         "first.");
}

std::string launchAgentUnitText(const fs::path& serverPath) {
    const std::string server = serverPath.string();
    if (server.find_first_of("\n\r") != std::string::npos)
        throw QeltError("The server path cannot be written into a service unit: " + server);
    const fs::path folder = serverPath.parent_path();
    std::string text;
    text += "[Unit]\n";
    text += "Description=" + std::string(QeltPaths::productName) + " MCP server (HTTP on 127.0.0.1:" +
            std::to_string(QeltPaths::mcpHTTPPort) + ")\n";
    text += "\n[Service]\n";
    text += "ExecStart=" + execCommand(server) + " --http --port " + std::to_string(QeltPaths::mcpHTTPPort) + "\n";
    text += "Restart=always\n";
    text += "RestartSec=1\n";
    text += "StandardOutput=append:" + literalPath((folder / kStdoutLog).string()) + "\n";
    text += "StandardError=append:" + literalPath((folder / kStderrLog).string()) + "\n";
    text += "\n[Install]\n";
    text += "WantedBy=default.target\n";
    return text;
}

fs::path launchAgentErrorLogPath() { return QeltPaths::mcpHelperPath().parent_path() / kStderrLog; }

void writeMCPLaunchAgentUnit() {
    const fs::path unit = QeltPaths::mcpLaunchAgentPath();
    const std::string text = launchAgentUnitText(QeltPaths::mcpHelperPath());
    createFolder(unit.parent_path());
    replaceFileAtomically(unit, text, kTextMode);
}

ProcessResult disableLaunchAgent(const Systemctl& systemctl) {
    return runSystemctl(systemctl, {"disable", "--now", unitName()});
}

ProcessResult loadLaunchAgent(const Systemctl& systemctl) {
    // The manager must re-read the unit file we may just have replaced.
    ProcessResult reload = reloadServiceManager(systemctl);
    if (!reload.succeeded()) return reload;
    return runSystemctl(systemctl, {"enable", "--now", unitName()});
}

ProcessResult restartLaunchAgent(const Systemctl& systemctl) {
    return runSystemctl(systemctl, {"restart", unitName()});
}

ProcessResult reloadServiceManager(const Systemctl& systemctl) { return runSystemctl(systemctl, {"daemon-reload"}); }

ProcessResult enableLaunchAgent(const Systemctl& systemctl) {
    return runSystemctl(systemctl, {"enable", unitName()});
}

ProcessResult isLaunchAgentActive(const Systemctl& systemctl) {
    return runSystemctl(systemctl, {"is-active", "--quiet", unitName()});
}

}  // namespace qelt::ServerInstaller
