#include "model/AppModel.h"
#include "model/ModelWorkers.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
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
#include "engine/SyncErrors.h"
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

void AppModel::showSyncFailure(std::span<const DataSourceKind> kinds, std::exception_ptr error) {
    const FailureText failure = describeFailure(error);
    std::fprintf(stderr, "sync: a sync failed outside its jobs: %s\n", failure.message.c_str());
    // Rows left "syncing" show the failure as a failed job's row would; they
    // would otherwise hold isAnySyncing up for good.
    for (DataSourceKind kind : kinds) {
        SourceStatus row = m_statusStore->status(kind);
        if (row.state != SyncSourceState::syncing) continue;
        row.state = SyncSourceState::error;
        row.error = failure.message;
        row.fixHint = failure.fixHint;
        m_statusStore->update(row);
    }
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
    requestSyncPass(true);
    return std::nullopt;
}

std::optional<SyncRefusal> AppModel::sync(DataSourceKind source) {
    if (auto refusal = warehouseRefusal()) return refusal;
    if (!m_selectedApp) return SyncRefusal::noSelectedApp;
    if (!m_syncEngine) return SyncRefusal::noCredentials;
    if (auto refusal = checkedWarehouseRefusal()) return refusal;
    SyncTurns& turns = currentSyncTurns();
    if (turns.passRunning || turns.passDue) {
        // The pass's own job of that kind may still run for another app; this
        // one follows the pass, once.
        markStarting(source, "Starting\u2026");
        const auto asked = std::make_pair(source, *m_selectedApp);
        if (std::find(turns.sourcesDue.begin(), turns.sourcesDue.end(), asked) == turns.sourcesDue.end()) {
            turns.sourcesDue.push_back(asked);
        }
        publishSyncUnderWay();
        return std::nullopt;
    }
    startSourceSync(source, *m_selectedApp);
    return std::nullopt;
}

AppModel::SyncTurns& AppModel::currentSyncTurns() {
    // A reset left the old file's syncs behind: none of them holds a new one back.
    if (m_syncTurns.epoch != m_statusStore->epoch()) {
        m_syncTurns = SyncTurns{};
        m_syncTurns.epoch = m_statusStore->epoch();
    }
    return m_syncTurns;
}

void AppModel::publishSyncUnderWay() {
    const SyncTurns& turns = currentSyncTurns();
    m_statusStore->setSyncUnderWay(turns.passRunning || turns.passDue || !turns.sourcesDue.empty() ||
                                   turns.sourcesRunning > 0);
}

void AppModel::requestSyncPass(bool markRowsStarting) {
    SyncTurns& turns = currentSyncTurns();
    if (turns.passRunning || turns.sourcesRunning > 0) {
        // A wake or a second request during a sync: one pass after it covers
        // every request made meanwhile.
        turns.passDue = true;
        publishSyncUnderWay();
        return;
    }
    turns.passRunning = true;
    turns.passDue = false;
    turns.sourcesDue.clear();  // the pass syncs every source of every tracked app
    publishSyncUnderWay();
    if (markRowsStarting) {
        for (DataSourceKind kind : kAllDataSourceKinds) markStarting(kind, "Starting\u2026");
    }
    QMetaObject::invokeMethod(this, [this, engine = m_syncEngine] { syncTrackedApps(engine); }, Qt::QueuedConnection);
}

void AppModel::endSyncPass(std::uint64_t epoch) {
    if (epoch != m_statusStore->epoch()) return;  // a reset stopped it; its turns are gone
    SyncTurns& turns = currentSyncTurns();
    turns.passRunning = false;
    if (turns.passDue) return requestSyncPass(false);
    const auto due = std::exchange(turns.sourcesDue, {});
    for (const auto& [source, app] : due) startSourceSync(source, app);
    publishSyncUnderWay();
}

void AppModel::startSourceSync(DataSourceKind source, const QeltAppSummary& app) {
    ++currentSyncTurns().sourcesRunning;
    publishSyncUnderWay();
    markStarting(source, "Starting\u2026");
    m_workers->runThen(
        [engine = m_syncEngine, source, app] { engine->syncSource(source, app.id, app.name, app.bundleId); },
        [this, source, epoch = m_statusStore->epoch()](std::exception_ptr error) {
            if (error && epoch == m_statusStore->epoch()) showSyncFailure(std::span(&source, 1), error);
            endSourceSync(epoch);
            refreshOutcomes();
        });
}

void AppModel::endSourceSync(std::uint64_t epoch) {
    if (epoch != m_statusStore->epoch()) return;
    SyncTurns& turns = currentSyncTurns();
    --turns.sourcesRunning;
    if (turns.sourcesRunning == 0 && turns.passDue) return requestSyncPass(false);
    publishSyncUnderWay();
}

void AppModel::syncTrackedApps(std::shared_ptr<SyncEngine> engine) {
    struct Run {
        std::shared_ptr<SyncEngine> engine;
        std::vector<QeltAppSummary> apps;
        std::uint64_t epoch = 0;
        std::exception_ptr failure;  // the first that escaped a step
    };
    auto run = std::make_shared<Run>(Run{std::move(engine), m_trackedApps, m_statusStore->epoch(), nullptr});
    if (run->apps.empty()) return endSyncPass(run->epoch);
    auto workers = m_workers;

    auto finish = [this, run] {
        const bool current = m_statusStore->epoch() == run->epoch;
        if (current) {
            // A pass that follows this one keeps the progress line until its first app.
            if (!currentSyncTurns().passDue) m_statusStore->setGlobalMessage(std::nullopt);
            if (run->failure) showSyncFailure(kAllDataSourceKinds, run->failure);
            endSyncPass(run->epoch);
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
            for (DataSourceKind kind : kAllDataSourceKinds) markStarting(kind, app.name + kEllipsis);
            // A step that fails goes on with the next app all the same.
            workers->runThen([run, app] { run->engine->syncApp(app.id, app.name, app.bundleId); },
                             [run, self, index](std::exception_ptr error) {
                                 if (!run->failure) run->failure = error;
                                 (*self)(index + 1);
                             });
            return;
        }
        if (!m_selectedApp) return finish();
        // The rows end showing the selected app.
        workers->runThen([run, appId = m_selectedApp->id] { run->engine->refreshAllStatuses(appId); },
                         [run, finish](std::exception_ptr error) {
                             if (!run->failure) run->failure = error;
                             finish();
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
