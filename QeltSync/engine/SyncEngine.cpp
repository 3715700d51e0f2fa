/*
 * Starts an app's jobs, alone, all at once or from stored requests, and keeps the state they
 * share. processPendingSyncRequests hands each request to syncSource or syncApp, which run the
 * jobs and then checkpoint the warehouse; start puts such work on a detached thread. One mutex
 * guards the running set, the recent log lines and the unsaved closing failures, and it is held
 * just for the map or set access. The history window is atomic, and the stop source is shared by
 * every job of the engine.
 */
#include "engine/SyncEngine.h"

#include <algorithm>
#include <functional>
#include <thread>

#include <QMetaObject>
#include <QPointer>

#include "base/FirstFailure.h"
#include "core/QeltClient.h"
#include "warehouse/Warehouse.h"

namespace qelt {

// A missing status and an unknown text both give none, so the caller cannot tell them apart.
std::optional<SyncSourceState> stateFromStoredStatus(const std::optional<std::string>& status) {
    if (!status) return std::nullopt;
    return syncSourceStateFromRaw(*status);
}

// ---- SyncEngine -----------------------------------------------------------------

SyncEngine::SyncEngine(std::shared_ptr<QeltClient> client, std::shared_ptr<Warehouse> warehouse,
                       SyncStatusStore* statusStore, std::optional<std::uint64_t> statusEpoch,
                       std::shared_ptr<const Clock> clock)
    : m_client(std::move(client)),
      m_warehouse(std::move(warehouse)),
      m_statusStore(statusStore),
      m_statusEpoch(statusEpoch),
      m_clock(clock ? std::move(clock) : systemClock()) {}

SyncEngine::~SyncEngine() = default;

void SyncEngine::setHistoryDaysCap(int days) {
    // 0 becomes 1 and 400 becomes 365. A sync already started keeps the window it was passed.
    m_historyDaysCap.store(std::clamp(days, kMinHistoryDays, kMaxHistoryDays));
}

std::set<DataSourceKind> SyncEngine::running() const {
    std::lock_guard lock(m_mutex);
    // A copy taken under the lock, which may be out of date once returned. To decide whether a job
    // may start, use tryClaim.
    return m_running;
}

bool SyncEngine::tryClaim(DataSourceKind kind) {
    std::lock_guard lock(m_mutex);
    // The check and the claim are one step under the lock, so of two threads asking for the same
    // kind just one gets true.
    return m_running.insert(kind).second;
}

void SyncEngine::release(DataSourceKind kind) {
    std::lock_guard lock(m_mutex);
    // Call this only after a successful tryClaim: releasing another job's claim would let a second
    // job of that kind start beside it.
    m_running.erase(kind);
}

void SyncEngine::noteClosingWrite(const std::string& appId, DataSourceKind kind,
                                  const std::optional<FailureText>& unsaved) {
    std::lock_guard lock(m_mutex);
    if (unsaved) {
        // A later failure replaces the earlier one, so the newest is shown.
        m_unsavedFailures.insert_or_assign({appId, kind}, *unsaved);
    } else {
        m_unsavedFailures.erase({appId, kind});
    }
}

std::optional<FailureText> SyncEngine::unsavedFailure(const std::string& appId, DataSourceKind kind) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_unsavedFailures.find({appId, kind});
    if (it == m_unsavedFailures.end()) return std::nullopt;
    // Returned by value, as another thread may erase the entry once the lock is gone.
    return it->second;
}

void SyncEngine::logFailure(std::string_view context, const FirstFailure& failure) {
    if (!failure) return;
    const std::string line = std::string(context) + ": " + *failure.first();
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        // Dropping old entries first keeps the map small and lets a line be written again. A line
        // logged at minute 0 is held back at minute 9 and written at minute 10.
        std::erase_if(m_logged, [&](const auto& entry) { return now - entry.second >= kRepeatedLogQuiet; });
        // emplace leaves the stored time alone when the line is present, so repeats do not
        // lengthen the quiet time.
        if (!m_logged.emplace(line, now).second) return;
    }
    // Written after the lock is released, so slow log output does not hold up threads that claim
    // or release a kind.
    failure.log(context);
}

void SyncEngine::throwIfStopped() const {
    // A stop request cannot be withdrawn, so an engine once stopped keeps throwing here.
    if (m_stop.stop_requested()) throw SyncCancelledError();
}

void SyncEngine::start(std::function<void(SyncEngine&)> work, QObject* context, std::function<void()> done) {
    // Needs an engine already owned by a shared_ptr; otherwise shared_from_this throws
    // std::bad_weak_ptr.
    std::shared_ptr<SyncEngine> self = shared_from_this();
    // Turns null when the context object is destroyed, which is how the thread learns that nobody
    // waits for `done`.
    QPointer<QObject> receiver(context);
    std::thread([self = std::move(self), work = std::move(work), receiver, done = std::move(done)]() mutable {
        // Jobs report their own failures in the status rows; anything else
        // that escapes the work is logged, never let out of the thread.
        FirstFailure failure;
        // An exception that left the thread function would end the whole process.
        failure.attempt([&] {
            if (work) work(*self);
        });
        failure.log("sync: background work failed");
        // Posted after failed work too, so `done` says that the work has ended, not that it
        // succeeded.
        if (done && receiver) QMetaObject::invokeMethod(receiver.data(), std::move(done), Qt::QueuedConnection);
        // If this was the last owner, the engine is destroyed here, on the background thread.
        self.reset();
    }).detach();
}

void SyncEngine::checkPageStoredProbe(DataSourceKind kind) const {
    if (m_pageStoredProbe && m_pageStoredProbe(kind)) throw ProcessEndedForTest();
}

std::string SyncEngine::vendorNumber() const { return m_client ? m_client->vendorNumber() : std::string(); }

// ---- Entry points -----------------------------------------------------------------

void SyncEngine::refreshAllStatuses(const std::string& appId) {
    for (DataSourceKind kind : kAllDataSourceKinds) refreshStatus(appId, kind, std::nullopt);
}

void SyncEngine::syncApp(const std::string& appId, const std::optional<std::string>& appName,
                         const std::optional<std::string>& bundleId) {
    if (m_entryProbe) m_entryProbe();
    // Read once, so the subscription and sales jobs walk the same window even if the cap changes
    // meanwhile.
    const int window = historyDaysCap();
    // One thread per job: they overlap wherever one waits on the network.
    std::vector<std::function<void()>> jobs = {
        [&] { syncReviews(appId, appName, bundleId); },
        [&] { syncSubscriptionEvents(appId, window); },
        [&] { syncAnalytics(appId); },
        [&] { syncSales(appId, appName, window); },
        [&] { syncIAPCatalog(appId); },
        [&] { syncFinance(appId, appName, kFinancePeriods); },
    };
    // Declared after `jobs`, so it is destroyed first: if starting a thread throws, those already
    // running are joined while the jobs they refer to still exist.
    std::vector<std::jthread> threads;
    threads.reserve(jobs.size());
    for (auto& job : jobs) {
        // A job never throws; should one, it is logged and kept in its thread.
        threads.emplace_back([&job] {
            FirstFailure failure;
            failure.attempt(job);
            failure.log("sync: job failed");
        });
    }
    // Each jthread also requests its own stop before joining, but the lambda takes no token, so
    // the jobs run to their end. The checkpoint has to wait for this join to cover what they
    // wrote.
    threads.clear();  // joins: all six have ended
    // The file alone holds the finished sync (a copy of the folder too).
    warehouse().checkpoint();
}

void SyncEngine::syncSource(DataSourceKind kind, const std::string& appId, const std::optional<std::string>& appName,
                            const std::optional<std::string>& bundleId) {
    if (m_entryProbe) m_entryProbe();
    // The job runs on the caller's thread. Finance takes a fixed number of periods, not the
    // history window.
    switch (kind) {
    case DataSourceKind::reviews: syncReviews(appId, appName, bundleId); break;
    case DataSourceKind::subscriptionEvents: syncSubscriptionEvents(appId, historyDaysCap()); break;
    case DataSourceKind::analytics: syncAnalytics(appId); break;
    case DataSourceKind::salesReports: syncSales(appId, appName, historyDaysCap()); break;
    case DataSourceKind::iapCatalog: syncIAPCatalog(appId); break;
    case DataSourceKind::financeReports: syncFinance(appId, appName, kFinancePeriods); break;
    }
    warehouse().checkpoint();
}

void SyncEngine::processPendingSyncRequests(const std::optional<std::string>& defaultAppId,
                                            const std::optional<std::string>& appName,
                                            const std::optional<std::string>& bundleId) {
    std::vector<SyncRequestRow> requests;
    FirstFailure listing;
    if (!listing.attempt([&] { requests = warehouse().pendingSyncRequests(); })) {
        logFailure("sync: pending requests unreadable (they stay pending for the next pass)", listing);
        // An unreadable list ends the pass before anything is marked.
        return;
    }
    for (const SyncRequestRow& request : requests) {
        const std::optional<std::string> app = request.appId ? request.appId : defaultAppId;
        // A request with no app, when there is no default either, runs nothing but is still marked
        // processed below.
        if (app) {
            // Only the default app's own name and bundle id go with it.
            const bool isDefault = !request.appId || (defaultAppId && *request.appId == *defaultAppId);
            const std::optional<std::string> name = isDefault ? appName : std::nullopt;
            const std::optional<std::string> bundle = isDefault ? bundleId : std::nullopt;
            std::optional<DataSourceKind> kind;
            // A request without a source, or whose text gives no kind, leaves `kind` empty and so
            // runs all six jobs.
            if (request.source) kind = dataSourceKindFromRaw(*request.source);
            // The jobs report their own failures in the status rows.
            FirstFailure failure;
            // Caught per request, so one failure does not keep the following requests from
            // running. The failed request is marked processed as well.
            failure.attempt([&] {
                if (kind) {
                    syncSource(*kind, *app, name, bundle);
                } else {
                    syncApp(*app, name, bundle);
                }
            });
            failure.log("sync: requested sync failed");
        }
        // A quit stopped it: the request stays for the next start, like the
        // ones not reached yet.
        if (m_stop.stop_requested()) break;
        // Left pending when this fails: it runs again in the next pass.
        FirstFailure mark;
        mark.attempt([&] { warehouse().markSyncRequestProcessed(request.id); });
        // Goes through logFailure because the same failure can come back for each request and each
        // pass.
        logFailure("sync: request left pending", mark);
    }
    // The syncs checkpoint before their requests are marked, so this one covers the marks. It also
    // runs after a stop broke the loop.
    if (!requests.empty()) warehouse().checkpoint();
}

}  // namespace qelt
