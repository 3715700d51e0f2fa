#include "model/AppModel.h"
#include "model/ModelWorkers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <QMetaObject>
#include <QSettings>
#include <QTimer>

#include "core/CredentialStore.h"
#include "base/Errors.h"
#include "core/QeltPaths.h"
#include "core/SamplePrompts.h"
#include "engine/SyncEngine.h"
#include "model/WakeMonitor.h"
#include "platform/HttpProbe.h"
#include "platform/Process.h"
#include "platform/ProcessScan.h"
#include "warehouse/Warehouse.h"

namespace fs = std::filesystem;

namespace qelt {

// ---- Local MCP server ---------------------------------------------------------------------

bool AppModel::isMCPEnabled(Warehouse& warehouse) {
    if (const auto stored = settingOrNone(warehouse, kMcpEnabledKey)) return *stored == "true" || *stored == "1";
    return m_deps.defaults->boolValue(kMcpEnabledDefaultsKey).value_or(false);
}

void AppModel::persistMCPEnabled(bool on) {
    if (m_warehouse) setSettingIgnoringFailure(*m_warehouse, kMcpEnabledKey, on ? "true" : "false");
    m_deps.defaults->setBool(kMcpEnabledDefaultsKey, on);
}

void AppModel::setMCPEnabled(bool on) {
    ++m_mcpProbeGeneration;  // a probe started before the change tells an older state
    setMcpEnabledValue(on);
    persistMCPEnabled(on);
    if (on) {
        startMCPServer();
    } else {
        stopMCPServer();
        QTimer::singleShot(m_deps.stopRecheckDelay, this, [this] { refreshMCPStatus(); });
    }
}

namespace {

// Whether a probe of the endpoint found our server answering.
bool probeFindsServer(const std::string& endpoint) {
    const auto code = probeLocalHTTPStatus(endpoint, std::chrono::seconds(1));
    return code && (*code == 200 || *code == 202 || *code == 400 || *code == 405);
}

}  // namespace

bool AppModel::isMCPServerReachable() const {
    return probeFindsServer(mcpEndpoint());
}

void AppModel::refreshMCPStatus() {
    ++m_mcpProbeGeneration;
    applyMCPReachability(isMCPServerReachable());
}

void AppModel::refreshMCPStatusInBackground() {
    const std::uint64_t generation = ++m_mcpProbeGeneration;
    auto workers = m_workers;
    m_workers->run([this, workers, generation, endpoint = mcpEndpoint()] {
        const bool reachable = probeFindsServer(endpoint);
        workers->post([this, generation, reachable] {
            if (generation == m_mcpProbeGeneration) applyMCPReachability(reachable);
        });
    });
}

void AppModel::applyMCPReachability(bool reachable) {
    if (reachable) {
        setMcpStatusValue(MCPServerStatus::listening, mcpEndpoint());
    } else if (m_mcpEnabled) {
        setMcpStatusValue(MCPServerStatus::error,
                          "Enabled but not reachable on port " + std::to_string(m_deps.mcpPort) + ".");
    } else {
        setMcpStatusValue(MCPServerStatus::stopped, std::string(kMcpOffDetail));
    }
}

int AppModel::runSystemctl(const std::function<ProcessResult()>& command) const {
    try {
        const ProcessResult result = command();
        return result.timedOut ? -1 : result.exitStatus;
    } catch (...) {
        return -1;  // systemctl missing: the call counts as failed
    }
}

void AppModel::loadServiceUnit() {
    if (m_deps.writeServiceUnit) m_deps.writeServiceUnit();  // its error goes to the caller
    const auto& systemctl = m_deps.systemctl;
    runSystemctl([&] { return ServerInstaller::disableLaunchAgent(systemctl); });
    const int status = runSystemctl([&] { return ServerInstaller::loadLaunchAgent(systemctl); });
    if (status != 0) runSystemctl([&] { return ServerInstaller::restartLaunchAgent(systemctl); });
}

void AppModel::unloadServiceUnit() {
    const auto& systemctl = m_deps.systemctl;
    runSystemctl([&] { return ServerInstaller::disableLaunchAgent(systemctl); });
}

void AppModel::startMCPServer() {
    fs::path installed;
    try {
        if (!m_deps.installServer) throw BrantwellError(BrantwellError::ServerExecutableNotFound,
                                                        "qelt-mcp binary not found.");
        installed = m_deps.installServer();
    } catch (const std::exception& e) {
        setMcpStatusValue(MCPServerStatus::error, std::string(e.what()));
        return;
    }
    if (isMCPServerReachable()) {
        try {
            loadServiceUnit();
        } catch (...) {
            // The server answers already; the unit is only for restarts and logins.
        }
        setMcpStatusValue(MCPServerStatus::listening, mcpEndpoint());
        return;
    }
    try {
        spawnDetached(installed, {kHTTPArgument, "--port", std::to_string(m_deps.mcpPort)});
    } catch (const std::exception& e) {
        setMcpStatusValue(MCPServerStatus::error, std::string(e.what()));
        return;
    }
    try {
        loadServiceUnit();
    } catch (...) {
        // Without a unit the directly started server still serves.
    }
    QTimer::singleShot(m_deps.startRecheckDelay, this, [this] { refreshMCPStatus(); });
}

void AppModel::stopMCPServer() {
    unloadServiceUnit();
    const fs::path server = m_deps.installedServerPath();
    try {
        (void)killOwnProcesses(server, kHTTPArgument);
    } catch (...) {
        // A scan that cannot run kills nothing.
    }
    const auto deadline = std::chrono::steady_clock::now() + m_deps.stopWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        bool running = false;
        try {
            running = !findOwnProcesses(server, kHTTPArgument).empty();
        } catch (...) {
            running = false;
        }
        if (!running) break;
        std::this_thread::sleep_for(m_deps.stopWaitStep);
    }
}

void AppModel::copyMCPURL() {
    if (m_deps.setClipboardText) m_deps.setClipboardText(mcpEndpoint());
}

}  // namespace qelt
