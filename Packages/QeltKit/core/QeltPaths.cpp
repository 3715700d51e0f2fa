/*
 * Works out where the programs keep their files, and which agent configuration keys are the
 * product's. The XDG variables are tried first through absoluteEnvPath, and homeDirectory supplies
 * the base when one is unset, empty or relative. Nothing is cached, so a changed environment shows
 * in the next call. applicationSupportDirectory, and warehousePath through it, also touch the
 * disk; the other functions just build values.
 */
#include "core/QeltPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

namespace qelt::QeltPaths {

namespace {

// An environment folder setting, honoured only when absolute (as XDG asks).
std::optional<std::filesystem::path> absoluteEnvPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

}  // namespace

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home);
    }
    // sysconf gives -1 when the system names no limit; 16384 bytes is then the starting size.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pwd {};
    struct passwd* result = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup repeats. From 16384
    // bytes, six doublings reach the 1 MiB cap, where the last attempt is made. pw_dir points into
    // this buffer, which must outlive the copy into the path below.
    while (getpwuid_r(getuid(), &pwd, buffer.data(), buffer.size(), &result) == ERANGE &&
           buffer.size() < (std::size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (result != nullptr && result->pw_dir != nullptr && *result->pw_dir != '\0') {
        return std::filesystem::path(result->pw_dir);
    }
    // No home at all: a relative location is still better than a crash, and
    // opening the warehouse there will report the problem.
    return std::filesystem::path(".");
}

std::filesystem::path userConfigDirectory() {
    if (auto xdg = absoluteEnvPath("XDG_CONFIG_HOME")) return *xdg;
    return homeDirectory() / ".config";
}

std::filesystem::path userDataDirectory() {
    if (auto xdg = absoluteEnvPath("XDG_DATA_HOME")) return *xdg;
    return homeDirectory() / ".local" / "share";
}

std::filesystem::path applicationSupportDirectory() {
    auto dir = userDataDirectory() / std::string(appSupportFolderName);
    std::error_code ec;
    // The error_code overload reports failure without throwing, so callers get the path either
    // way.
    std::filesystem::create_directories(dir, ec);  // failure shows when the warehouse opens
    return dir;
}

std::filesystem::path warehousePath() { return applicationSupportDirectory() / std::string(warehouseFileName); }

std::string mcpHTTPURLString() { return "http://127.0.0.1:" + std::to_string(mcpHTTPPort) + "/mcp"; }

std::filesystem::path mcpHelperPath() { return homeDirectory() / ".brantwell" / "qelt-mcp"; }

std::filesystem::path mcpServerLogPath() {
    // value_or evaluates its argument first, so homeDirectory runs even when XDG_STATE_HOME is
    // used.
    const auto state = absoluteEnvPath("XDG_STATE_HOME").value_or(homeDirectory() / ".local" / "state");
    return state / std::string(appSupportFolderName) / "qelt-mcp-http.log";
}

std::filesystem::path mcpLaunchAgentPath() {
    return userConfigDirectory() / "systemd" / "user" / (std::string(mcpLaunchAgentLabel) + ".service");
}

bool isBrandServerKey(std::string_view key) {
    std::string lower(key);
    // Lowers ASCII letters alone, whatever the locale. "My-Qelt" becomes "my-qelt" and matches by
    // substring; an empty key matches nothing.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view word : {std::string_view("korvani"), std::string_view("qelt"), std::string_view("brantwell")}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace qelt::QeltPaths
