#include "model/AppModel.h"
#include "model/MCPServerControl.h"
#include "model/ModelWorkers.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "warehouse/Warehouse.h"

namespace qelt {

// ---- Local MCP server ---------------------------------------------------------------------

bool AppModel::isMCPEnabled(Warehouse& warehouse) {
    if (const auto stored = settingOrNone(warehouse, kMcpEnabledKey)) return *stored == "true" || *stored == "1";
    return readUserFlag(*m_deps.defaults, UserFlag::mcpEnabled);
}

// The switch's value still to be stored. Writes run on workers, one per
// change, and may overtake each other; they take turns under `io`, and each
// stores the value it reads once its turn came, so the last to run leaves
// the last change stored. The UI thread only stores `value`: it never waits
// for a write's I/O.
struct AppModel::MCPSwitchWrite {
    std::mutex io;
    std::atomic<bool> value{false};
};

void AppModel::persistMCPEnabled(bool on) {
    // The warehouse commits and the settings file is synced to disk: tens of
    // milliseconds the UI thread does not wait for. Not behind the control
    // steps either, so a quit during a long start still stores the switch
    // (the destructor waits for this thread).
    if (!m_mcpSwitchWrite) m_mcpSwitchWrite = std::make_shared<MCPSwitchWrite>();
    m_mcpSwitchWrite->value.store(on);
    ++m_mcpSwitchWrites;
    auto workers = m_workers;
    m_workers->run([this, workers, pending = m_mcpSwitchWrite, warehouse = m_warehouse, defaults = m_deps.defaults] {
        {
            std::lock_guard turn(pending->io);
            const bool value = pending->value.load();
            if (warehouse) setSettingIgnoringFailure(*warehouse, kMcpEnabledKey, value ? "true" : "false");
            try {
                writeUserFlag(*defaults, UserFlag::mcpEnabled, value);
            } catch (...) {
                // The in-memory value stands; the next change writes it again.
            }
        }
        workers->post([this] {
            --m_mcpSwitchWrites;
            if (!isMCPControlBusy()) Q_EMIT mcpActivityChanged();
        });
    });
}

void AppModel::setMCPEnabled(bool on) {
    ++m_mcpProbeGeneration;  // a refresh asked before the change tells an older state
    setMcpEnabledValue(on);
    persistMCPEnabled(on);
    enqueueMCPStep(on ? MCPStep::start : MCPStep::stop);
}

void AppModel::startMCPServer() { enqueueMCPStep(MCPStep::start); }

void AppModel::stopMCPServer() { enqueueMCPStep(MCPStep::stop); }

void AppModel::refreshMCPStatus() { enqueueMCPStep(MCPStep::refresh); }

void AppModel::refreshMCPStatusInBackground() { refreshMCPStatus(); }

void AppModel::enqueueMCPStep(MCPStep step) {
    // A refresh asked behind other steps is read after them: the status a
    // start publishes can be older than what the caller has since changed
    // (an agent's configuration written meanwhile). One waiting refresh is
    // enough.
    if (step == MCPStep::refresh && !m_mcpQueue.empty() && m_mcpQueue.back() == MCPStep::refresh) return;
    m_mcpQueue.push_back(step);
    runNextMCPStep();
}

void AppModel::runNextMCPStep() {
    if (m_mcpStepRunning || m_mcpQueue.empty()) return;
    const MCPStep step = m_mcpQueue.front();
    m_mcpQueue.pop_front();
    m_mcpStepRunning = true;
    setMcpActivityValue(step == MCPStep::start  ? MCPActivity::starting
                        : step == MCPStep::stop ? MCPActivity::stopping
                                                : MCPActivity::idle);
    const std::uint64_t generation = m_mcpProbeGeneration;
    auto workers = m_workers;
    m_workers->run([this, workers, control = m_mcpControl, step, generation, enabled = m_mcpEnabled,
                    supervisor = m_mcpSupervisor] {
        MCPServerOutcome outcome;
        try {
            switch (step) {
            case MCPStep::start: outcome = control->start(); break;
            case MCPStep::stop: outcome = control->stop(); break;
            case MCPStep::refresh: outcome = control->refresh(enabled, supervisor); break;
            }
        } catch (const std::exception& e) {
            outcome = {MCPServerStatus::error, std::string(e.what()), std::nullopt, std::nullopt};
        }
        workers->post([this, step, outcome, generation] { finishMCPStep(step, outcome, generation); });
    }, ModelWorkers::Wait::bounded);  // it holds what it uses: a quit need not wait it out
}

void AppModel::finishMCPStep(MCPStep step, const MCPServerOutcome& outcome, std::uint64_t generation) {
    m_mcpStepRunning = false;
    if (outcome.supervisor && outcome.supervisor != m_mcpSupervisor) {
        m_mcpSupervisor = outcome.supervisor;
        Q_EMIT mcpStatusChanged();
        Q_EMIT changed();
    }
    // A start's or stop's outcome always stands; a refresh's only while no
    // switch change came after it was asked.
    if (step != MCPStep::refresh || generation == m_mcpProbeGeneration)
        setMcpStatusValue(outcome.status, outcome.detail, outcome.wholeDetail);
    if (m_mcpQueue.empty()) setMcpActivityValue(MCPActivity::idle);
    runNextMCPStep();
}

void AppModel::setMcpActivityValue(MCPActivity activity) {
    if (m_mcpActivity == activity) return;
    m_mcpActivity = activity;
    Q_EMIT mcpActivityChanged();
    Q_EMIT changed();
}

void AppModel::copyMCPURL() {
    if (m_deps.setClipboardText) m_deps.setClipboardText(mcpEndpoint());
}

}  // namespace qelt
