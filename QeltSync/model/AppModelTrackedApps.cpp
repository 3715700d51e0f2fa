/*
 * Keeps the tracked apps, the selected one and its outcomes in step with the warehouse. List
 * changes are written there first, then read back by reloadTrackedApps, which settles the
 * selection and ends in refreshOutcomes; a new selection or period goes to refreshOutcomes
 * directly. The outcomes are computed on a worker and posted back, where a generation number
 * decides whether they still count. Listing the account's apps takes the same worker-and-post path
 * but changes no model state.
 */
#include "model/AppModel.h"
#include "model/ModelWorkers.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <sqlite3.h>

#include <QPointer>

#include "base/Errors.h"
#include "core/CredentialStore.h"
#include "core/SamplePrompts.h"
#include "engine/SyncEngine.h"
#include "warehouse/Warehouse.h"

namespace qelt {

// ---- Tracked apps, selection and outcomes ---------------------------------------------------

void AppModel::reloadTrackedApps(const std::optional<std::string>& preferredAppId) {
    if (!m_warehouse) {
        setTrackedAppsValue({});
        setSelectedAppValue(std::nullopt);
        return;
    }
    std::vector<QeltAppSummary> apps;
    try {
        apps = m_warehouse->trackedApps();
    } catch (...) {
        // A failed read counts as an empty list: nothing is selected, yet the stored choice stays,
        // because it is written below only when there is a selection.
        apps.clear();
    }
    setTrackedAppsValue(std::move(apps));
    // The stored id wins, and the preferred one counts only when none is stored. With B stored, A
    // preferred and the list C, A, the result is C: B is not found, and the fallback is the first
    // app, not A.
    std::optional<std::string> wanted = settingOrNone(*m_warehouse, kSelectedAppKey);
    if (!wanted) wanted = preferredAppId;
    std::optional<QeltAppSummary> selected;
    if (wanted) {
        const auto it = std::find_if(m_trackedApps.begin(), m_trackedApps.end(),
                                     [&](const QeltAppSummary& app) { return app.id == *wanted; });
        if (it != m_trackedApps.end()) selected = *it;
    }
    if (!selected && !m_trackedApps.empty()) selected = m_trackedApps.front();
    setSelectedAppValue(selected);
    if (m_selectedApp) setSettingIgnoringFailure(*m_warehouse, kSelectedAppKey, m_selectedApp->id);
    refreshOutcomes();
}

void AppModel::refreshOutcomes() {
    // Advanced before the early return too, so a job still running for an earlier selection cannot
    // fill outcomes that were just cleared: job 4 comes back, finds 5 and is dropped.
    const std::uint64_t generation = ++m_outcomesGeneration;
    if (!m_warehouse || !m_selectedApp) {
        setOutcomesValue(std::nullopt, std::nullopt);
        return;
    }
    auto workers = m_workers;
    // App and period are copied here, so the job never reads them from the model while they may
    // change; `this` is used only in the posted step.
    m_workers->run([this, workers, generation, warehouse = m_warehouse, appId = m_selectedApp->id,
                    period = m_insightsPeriodDays] {
        OutcomesSnapshot snapshot = OutcomesSnapshotQuery::run(*warehouse, appId, period);
        // A catalog that fails costs only itself: the snapshot is still published.
        std::optional<DataCatalogResult> catalog;
        try {
            catalog = DataCatalog::run(*warehouse, appId);
        } catch (...) {
            catalog.reset();
        }
        // The pages these reads cached would stay with the idle app (up to
        // the connection's 64 MiB): give them back; the next burst reads
        // them again.
        try {
            warehouse->read([](Db& db) { sqlite3_db_release_memory(db.handle()); });
        } catch (...) {
            // A closed or busy warehouse keeps its pages until the next time.
        }
        workers->post([this, generation, snapshot = std::move(snapshot), catalog = std::move(catalog)]() mutable {
            // Only the latest computation publishes; superseded ones drop their result.
            if (generation != m_outcomesGeneration) return;
            setOutcomesValue(std::move(snapshot), std::move(catalog));
        });
    });
}

PromptReadiness AppModel::readiness(const SamplePrompt& prompt) const {
    if (!m_catalog) return PromptReadiness::unknown;
    return OutcomesSnapshotQuery::readiness(prompt, *m_catalog);
}

void AppModel::setInsightsPeriod(int days) {
    const bool known = std::find(std::begin(kInsightsPeriods), std::end(kInsightsPeriods), days) !=
                       std::end(kInsightsPeriods);
    const int value = known ? days : 30;
    // Compared after the fallback, so an unlisted period while 30 is set recomputes nothing.
    if (value == m_insightsPeriodDays) return;
    setInsightsPeriodValue(value);
    refreshOutcomes();
}

void AppModel::selectApp(const QeltAppSummary& app) {
    // Matched by id alone; the caller's copy, not the list's entry, becomes the selection.
    const bool tracked = std::any_of(m_trackedApps.begin(), m_trackedApps.end(),
                                     [&](const QeltAppSummary& a) { return a.id == app.id; });
    if (!tracked) return;
    setSelectedAppValue(app);
    // reloadTrackedApps prefers the stored id, so without this write the next list change would
    // bring back the earlier selection.
    if (m_warehouse) setSettingIgnoringFailure(*m_warehouse, kSelectedAppKey, app.id);
    refreshOutcomes();
    if (m_syncEngine) refreshStatusRows(app.id);
}

void AppModel::selectApp(const std::string& id) {
    const auto it = std::find_if(m_trackedApps.begin(), m_trackedApps.end(),
                                 [&](const QeltAppSummary& app) { return app.id == id; });
    if (it == m_trackedApps.end()) return;
    const QeltAppSummary app = *it;  // selectApp may replace the list's storage
    selectApp(app);
}

void AppModel::refreshStatusRows(const std::string& appId) {
    // Rebuilds the six rows from the warehouse; nothing is downloaded.
    m_workers->run([engine = m_syncEngine, appId] { engine->refreshAllStatuses(appId); });
}

void AppModel::saveTrackedApps(const std::vector<QeltAppSummary>& apps) {
    if (!m_warehouse) throw BrantwellError(AppModelError::kWarehouseNotReady, AppModelError::kWarehouseNotReadyText);
    if (apps.empty()) throw BrantwellError(AppModelError::kKeepOneTrackedApp, AppModelError::kKeepOneTrackedAppText);
    m_warehouse->setTrackedApps(apps);
    const auto previous = m_selectedApp ? std::optional<std::string>(m_selectedApp->id) : std::nullopt;
    reloadTrackedApps(previous);
    if (m_syncEngine && m_selectedApp) refreshStatusRows(m_selectedApp->id);
}

void AppModel::addTrackedApp(const QeltAppSummary& app) {
    if (!m_warehouse) throw BrantwellError(AppModelError::kWarehouseNotReady, AppModelError::kWarehouseNotReadyText);
    if (std::any_of(m_trackedApps.begin(), m_trackedApps.end(),
                    [&](const QeltAppSummary& a) { return a.id == app.id; }))
        return;
    m_warehouse->addTrackedApp(app);
    m_warehouse->upsertApp(app.id, app.bundleId, app.name, app.sku, std::nullopt);
    // The new app is only a suggestion for when nothing is selected; a stored id that is in the
    // list still wins.
    reloadTrackedApps(m_selectedApp ? m_selectedApp->id : app.id);
}

void AppModel::removeTrackedApp(const std::string& id) {
    // Tested before the id is looked up: with a single app, even an untracked id throws.
    if (m_trackedApps.size() < 2)
        throw BrantwellError(AppModelError::kKeepOneTrackedApp, AppModelError::kKeepOneTrackedAppText);
    if (!m_warehouse) throw BrantwellError(AppModelError::kWarehouseNotReady, AppModelError::kWarehouseNotReadyText);
    m_warehouse->removeTrackedApp(id);
    // Left empty when the selected app is the one removed: with A, B, C and B selected, the reload
    // no longer finds B and takes A.
    std::optional<std::string> preferred;
    if (m_selectedApp && m_selectedApp->id != id) preferred = m_selectedApp->id;
    reloadTrackedApps(preferred);
    if (m_syncEngine && m_selectedApp) refreshStatusRows(m_selectedApp->id);
}

void AppModel::fetchAccountApps(QObject* context, AppsCallback done) {
    QPointer<QObject> receiver(context);
    // Tells a call made without a context, which always gets its answer, from one whose context
    // was destroyed meanwhile; the receiver is null in both.
    const bool hadContext = context != nullptr;
    auto workers = m_workers;
    m_workers->run([workers, secrets = m_deps.secrets, options = m_deps.clientOptions, receiver, hadContext,
                    done = std::move(done)]() mutable {
        std::vector<QeltAppSummary> apps;
        std::exception_ptr error;
        try {
            // Loaded inside the try, so a credentials failure also reaches the callback as its
            // error.
            const QeltCredentials credentials = CredentialStore(secrets).load();
            QeltClient client(credentials, options);  // this call's own client; the engine's is untouched
            apps = client.listApps();
        } catch (...) {
            error = std::current_exception();
        }
        // After a failure the list is empty, as it is for an account without apps: only the error
        // tells them apart.
        workers->post([receiver, hadContext, done = std::move(done), apps = std::move(apps), error]() mutable {
            if (hadContext && !receiver) return;
            if (done) done(std::move(apps), error);
        });
    });
}

}  // namespace qelt
