#include "core/ServerInstaller.h"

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

void createFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw fs::filesystem_error("Could not create the folder", folder, ec);
}

// A path inside a double-quoted ExecStart word: backslash and quote escaped,
// '%' (specifiers) and '$' (variables) doubled so they stay literal.
std::string quotedExecPath(const std::string& path) {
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

// A path after "append:": only specifiers are expanded there.
std::string literalPath(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == '%') out += "%%";
        else out += c;
    }
    return out;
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
        copyFileAtomically(candidate, destination, kExecutableMode);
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
    text += "ExecStart=" + quotedExecPath(server) + " --http --port " + std::to_string(QeltPaths::mcpHTTPPort) + "\n";
    text += "Restart=always\n";
    text += "RestartSec=1\n";
    text += "StandardOutput=append:" + literalPath((folder / kStdoutLog).string()) + "\n";
    text += "StandardError=append:" + literalPath((folder / kStderrLog).string()) + "\n";
    text += "\n[Install]\n";
    text += "WantedBy=default.target\n";
    return text;
}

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
    ProcessResult reload = runSystemctl(systemctl, {"daemon-reload"});
    if (!reload.succeeded()) return reload;
    return runSystemctl(systemctl, {"enable", "--now", unitName()});
}

ProcessResult restartLaunchAgent(const Systemctl& systemctl) {
    return runSystemctl(systemctl, {"restart", unitName()});
}

}  // namespace qelt::ServerInstaller
