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

// ---- Sync triggers --------------------------------------------------------------------------

void AppModel::markStarting(DataSourceKind kind, const std::string& detail) {
    const auto& rows = m_statusStore->statuses();
    const auto it = rows.find(kind);
    SourceStatus row = it != rows.end() ? it->second : SourceStatus::defaultRow(kind);
    row.state = SyncSourceState::syncing;
    row.detail = detail;
    row.error.reset();
    m_statusStore->update(row);
}

bool AppModel::warehouseFileInPlace() {
    if (!m_warehouse) return false;
    const WarehouseFileState state = m_warehouse->fileState();
    if (state == WarehouseFileState::inPlace) return true;
    setWarehouseFault(WarehouseFault{
        state == WarehouseFileState::gone ? WarehouseFault::Kind::fileGone : WarehouseFault::Kind::fileReplaced,
        m_warehouse->path().string()});
    // Nothing more runs against that file; a reset starts the loop again.
    m_pollActive = false;
    m_pollTimer->stop();
    return false;
}

std::optional<SyncRefusal> AppModel::warehouseRefusal() const {
    if (m_startingUp || m_resetting) return SyncRefusal::opening;
    if (m_bootstrapError) return SyncRefusal::warehouseNotOpen;
    if (m_warehouseFault && m_warehouseFault->kind == WarehouseFault::Kind::fileGone) return SyncRefusal::fileGone;
    if (m_warehouseFault && m_warehouseFault->kind == WarehouseFault::Kind::fileReplaced) {
        return SyncRefusal::fileReplaced;
    }
    return std::nullopt;
}

std::optional<SyncRefusal> AppModel::checkedWarehouseRefusal() {
    if (!warehouseFileInPlace()) return warehouseRefusal().value_or(SyncRefusal::warehouseNotOpen);
    return std::nullopt;
}

std::optional<SyncRefusal> AppModel::syncAllRefusal() const {
    if (auto refusal = warehouseRefusal()) return refusal;
    // What the user can act on in the window comes before the engine.
    if (m_trackedApps.empty()) return SyncRefusal::noTrackedApps;
    if (!m_syncEngine) return SyncRefusal::noCredentials;
    return std::nullopt;
}

std::optional<SyncRefusal> AppModel::syncAll() {
    if (auto refusal = syncAllRefusal()) return refusal;
    if (auto refusal = checkedWarehouseRefusal()) return refusal;
    m_statusStore->setIsAnySyncing(true);
    for (DataSourceKind kind : kAllDataSourceKinds) markStarting(kind, "Starting\u2026");
    QMetaObject::invokeMethod(this, [this, engine = m_syncEngine] { syncTrackedApps(engine); }, Qt::QueuedConnection);
    return std::nullopt;
}

std::optional<SyncRefusal> AppModel::sync(DataSourceKind source) {
    if (auto refusal = warehouseRefusal()) return refusal;
    if (!m_selectedApp) return SyncRefusal::noSelectedApp;
    if (!m_syncEngine) return SyncRefusal::noCredentials;
    if (auto refusal = checkedWarehouseRefusal()) return refusal;
    markStarting(source, "Starting\u2026");
    auto workers = m_workers;
    m_workers->run([this, workers, engine = m_syncEngine, source, app = *m_selectedApp] {
        engine->syncSource(source, app.id, app.name, app.bundleId);
        workers->post([this] { refreshOutcomes(); });
    });
    return std::nullopt;
}

void AppModel::syncTrackedApps(std::shared_ptr<SyncEngine> engine) {
    struct Run {
        std::shared_ptr<SyncEngine> engine;
        std::vector<QeltAppSummary> apps;
        std::uint64_t epoch = 0;
    };
    auto run = std::make_shared<Run>(Run{std::move(engine), m_trackedApps, m_statusStore->epoch()});
    if (run->apps.empty()) return;
    auto workers = m_workers;

    auto finish = [this, run] {
        const bool current = m_statusStore->epoch() == run->epoch;
        if (current) {
            m_statusStore->setGlobalMessage(std::nullopt);
            m_statusStore->setIsAnySyncing(false);
            refreshOutcomes();
        }
        Q_EMIT syncRunFinished(current);
    };

    // One app after another; each step comes back to the main thread.
    auto step = std::make_shared<std::function<void(std::size_t)>>();
    *step = [this, run, workers, finish, weakStep = std::weak_ptr<std::function<void(std::size_t)>>(step)](
                std::size_t index) {
        auto self = weakStep.lock();
        if (m_statusStore->epoch() != run->epoch) {
            Q_EMIT syncRunFinished(false);  // the warehouse was reset meanwhile
            return;
        }
        const std::size_t n = run->apps.size();
        // A file deleted or replaced meanwhile: no further app; the rows are
        // rebuilt from what the file holds.
        if (index < n && !warehouseFileInPlace()) index = n;
        if (index < n) {
            const QeltAppSummary& app = run->apps[index];
            m_statusStore->setGlobalMessage("Syncing " + app.name + " (" + std::to_string(index + 1) + "/" +
                                            std::to_string(n) + ")" + kEllipsis);
            m_statusStore->setIsAnySyncing(true);
            for (DataSourceKind kind : kAllDataSourceKinds) markStarting(kind, app.name + kEllipsis);
            workers->run([run, workers, app, index, self] {
                run->engine->syncApp(app.id, app.name, app.bundleId);
                workers->post([self, index] { (*self)(index + 1); });
            });
            return;
        }
        if (!m_selectedApp) return finish();
        workers->run([run, workers, finish, appId = m_selectedApp->id] {  // rows end showing the selected app
            run->engine->refreshAllStatuses(appId);
            workers->post(finish);
        });
    };
    (*step)(0);
}

void AppModel::startPolling() {
    ++m_pollGeneration;
    m_pollTimer->stop();
    m_pollActive = true;
    m_pollPassRunning = false;
    m_pollAgain = false;
    const std::uint64_t generation = m_pollGeneration;
    QMetaObject::invokeMethod(this, [this, generation] { runPollPass(generation); }, Qt::QueuedConnection);
    if (!m_wakeMonitor && m_deps.makeWakeMonitor) {
        m_wakeMonitor = m_deps.makeWakeMonitor(nullptr);
        if (m_wakeMonitor) {
            connect(m_wakeMonitor.get(), &WakeMonitor::didWake, this, [this] { syncAll(); }, Qt::QueuedConnection);
        }
    }
}

void AppModel::runPollPass(std::uint64_t generation) {
    if (generation != m_pollGeneration || !m_pollActive || m_pollPassRunning) return;
    if (!m_syncEngine) {
        m_pollActive = false;  // the loop ends until startPolling() runs again
        return;
    }
    if (!warehouseFileInPlace()) return;
    m_pollPassRunning = true;
    m_pollAgain = false;
    std::optional<std::string> appId, name, bundleId;
    if (m_selectedApp) {
        appId = m_selectedApp->id;
        name = m_selectedApp->name;
        bundleId = m_selectedApp->bundleId;
    }
    auto workers = m_workers;
    m_workers->run([this, workers, generation, engine = m_syncEngine, appId, name, bundleId] {
        engine->processPendingSyncRequests(appId, name, bundleId);
        workers->post([this, generation] {
            if (generation != m_pollGeneration) return;
            m_pollPassRunning = false;
            Q_EMIT pollPassFinished();
            if (!m_pollActive) return;
            if (m_pollAgain) {
                runPollPass(generation);
            } else {
                m_pollTimer->start(m_deps.pollInterval);
            }
        });
    });
}

void AppModel::pollNow() {
    if (!m_pollActive) return;
    if (m_pollPassRunning) {
        m_pollAgain = true;  // the request may have come after this pass read the table
        return;
    }
    m_pollTimer->stop();
    runPollPass(m_pollGeneration);
}

void AppModel::handleSecondStart(const QStringList& arguments) {
    Q_UNUSED(arguments);
    // qelt-mcp starts the app after queuing a sync request: serve it now.
    pollNow();
}

}  // namespace qelt
