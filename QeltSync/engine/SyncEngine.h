#pragma once
// SyncEngine downloads one app's App Store Connect data into the warehouse:
// six jobs, one per DataSourceKind. What they share lives beside it: the job
// frame (JobFrame.h), report days (ReportDates.h), the row importers' helpers
// (ReportRows.h), the report-day ledger (ReportDayLedger.h) and the errors
// (SyncErrors.h); the engine's status rows are built in StatusRefresh.cpp.
//
// Thread contract:
// - Every operation below is a blocking call meant for a worker thread; the
//   app's main thread never calls them directly (use start() for that).
//   syncApp() runs its six jobs on six threads of its own and returns when
//   all have ended.
// - The engine is safe to call from several threads at once. Its own state
//   (the running set, the history window) is guarded by a mutex; the client
//   and the warehouse are thread-safe themselves.
// - Status changes never touch the store from a worker: publishStatus() posts
//   each change to the store's thread (queued), where the epoch check and the
//   update happen in one turn. Changes of one thread arrive in the order they
//   were made. Called on the store's own thread, a change is applied at once.
// - Owned through shared_ptr (the background tasks of start() keep the engine
//   alive until they end, so a replaced engine finishes its jobs).
// - The store must outlive the engine and every task it started.
//
// Jobs never throw: every failure ends in the source's error state.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/FirstFailure.h"
#include "core/Clock.h"
#include "core/Vocabulary.h"
#include "engine/JobFrame.h"
#include "engine/ReportDates.h"
#include "engine/ReportDayLedger.h"
#include "engine/ReportRows.h"
#include "engine/SyncErrors.h"
#include "engine/SyncStatusStore.h"

class QObject;

namespace qelt {

class QeltClient;
class Warehouse;

// The history window of the daily-report jobs, in days.
inline constexpr int kMaxHistoryDays = 365;
inline constexpr int kMinHistoryDays = 1;
// Fiscal periods the finance job walks when started by the engine.
inline constexpr int kFinancePeriods = 60;

// The state whose raw value is the stored text, none for any other text.
[[nodiscard]] std::optional<SyncSourceState> stateFromStoredStatus(const std::optional<std::string>& status);

// ---- The engine --------------------------------------------------------------

class SyncEngine final : public std::enable_shared_from_this<SyncEngine> {
public:
    // A change to one source's status row, applied on the store's thread.
    using StatusChange = std::function<void(SourceStatus&)>;

    // `statusEpoch`: the store's epoch when the app built this engine; none
    // publishes unconditionally. `clock` is "now" for day windows and times.
    SyncEngine(std::shared_ptr<QeltClient> client, std::shared_ptr<Warehouse> warehouse,
               SyncStatusStore* statusStore, std::optional<std::uint64_t> statusEpoch,
               std::shared_ptr<const Clock> clock = systemClock());
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    [[nodiscard]] QeltClient& client() const noexcept { return *m_client; }
    [[nodiscard]] Warehouse& warehouse() const noexcept { return *m_warehouse; }
    [[nodiscard]] const Clock& clock() const noexcept { return *m_clock; }
    [[nodiscard]] std::optional<std::uint64_t> statusEpoch() const noexcept { return m_statusEpoch; }

    // The history window of the daily-report jobs, clamped to 1...365.
    void setHistoryDaysCap(int days);
    [[nodiscard]] int historyDaysCap() const noexcept { return m_historyDaysCap.load(); }

    // The kinds whose job runs on this engine now.
    [[nodiscard]] std::set<DataSourceKind> running() const;
    // Claims a kind for a job: false when it already runs. A successful claim
    // must be released exactly once (JobFrame does both).
    [[nodiscard]] bool tryClaim(DataSourceKind kind);
    void release(DataSourceKind kind);

    // Cancellation: asks every job of this engine to stop at its next request
    // or day. A stopped job is no failure: it leaves its source as it was
    // before the run, with the cursor it reached (JobFrame::fail). Used at
    // shutdown and by a warehouse reset.
    void requestStop() noexcept { m_stop.request_stop(); }
    [[nodiscard]] std::stop_token stopToken() const noexcept { return m_stop.get_token(); }
    // Throws SyncCancelledError once a stop was requested.
    void throwIfStopped() const;

    // Tests only: asked after each page a job has stored together with its
    // cursor; true ends the job right there without any closing write, as a
    // killed process leaves it (the run open, the state "syncing"). Set
    // before the job starts.
    using PageStoredProbe = std::function<bool(DataSourceKind)>;
    void setPageStoredProbe(PageStoredProbe probe) { m_pageStoredProbe = std::move(probe); }
    // Throws ProcessEndedForTest when the probe asks the job to end there.
    void checkPageStoredProbe(DataSourceKind kind) const;
    // Tests only: called as syncApp and syncSource begin; what it throws
    // leaves the call, as a failure past every job's own handling would.
    // Set while no sync runs on the engine.
    void setEntryProbe(std::function<void()> probe) { m_entryProbe = std::move(probe); }

    // Runs `work` on a background thread (keeping the engine alive), then
    // calls `done` on `context`'s thread (queued) unless context is gone.
    // The main thread uses this so it never blocks on the network.
    void start(std::function<void(SyncEngine&)> work, QObject* context = nullptr,
               std::function<void()> done = {});

    // ---- Entry points ----
    void refreshAllStatuses(const std::string& appId);
    // The six jobs of one app at once; returns when all six have ended.
    void syncApp(const std::string& appId, const std::optional<std::string>& appName,
                 const std::optional<std::string>& bundleId);
    void syncSource(DataSourceKind kind, const std::string& appId, const std::optional<std::string>& appName,
                    const std::optional<std::string>& bundleId);
    // One pass over the warehouse's pending sync requests.
    void processPendingSyncRequests(const std::optional<std::string>& defaultAppId,
                                    const std::optional<std::string>& appName,
                                    const std::optional<std::string>& bundleId);

    // ---- The six jobs (never throw) ----
    void syncReviews(const std::string& appId, const std::optional<std::string>& appName,
                     const std::optional<std::string>& bundleId);             // ReviewsJob.cpp
    void syncSubscriptionEvents(const std::string& appId, int days);           // SubscriptionJob.cpp
    void syncAnalytics(const std::string& appId);                              // AnalyticsJob.cpp
    void syncSales(const std::string& appId, const std::optional<std::string>& appName, int days);  // SalesJob.cpp
    void syncIAPCatalog(const std::string& appId);                             // IAPCatalogJob.cpp
    void syncFinance(const std::string& appId, const std::optional<std::string>& appName,
                     int periods);                                             // FinanceJob.cpp

    // ---- Status refresh and publishing ----
    // Rebuilds one source's row from the warehouse and publishes it.
    void refreshStatus(const std::string& appId, DataSourceKind source, const std::optional<std::string>& detail);
    // Applies `change` to the source's current row on the store's thread,
    // dropped when the store's epoch no longer equals statusEpoch().
    void publishStatus(DataSourceKind source, StatusChange change);

    void publishSyncing(DataSourceKind source, const std::string& detail, bool clearFixHint);
    void publishDetail(DataSourceKind source, const std::string& detail);
    void publishNotPublishedYet(DataSourceKind source, const std::string& label);
    void publishError(DataSourceKind source, const std::string& message, const std::optional<std::string>& fixHint);
    void publishAnalyticsRequestDenied(DataSourceKind source);
    void publishAnalyticsPreparing(DataSourceKind source, const std::string& hint);
    void publishReviewsImported(DataSourceKind source, std::int64_t inserted, const std::string& appId);
    // Per-day or per-period progress: the two counters and the detail.
    void publishProgress(DataSourceKind source, std::int64_t current, std::int64_t total, const std::string& detail);

    // ---- Vendor-wide report days (see the ledger notes above) ----
    // The apps a vendor-wide report is imported for: the job's app first,
    // then every other tracked app with its stored name; each with its stored
    // SKU when the warehouse knows it.
    [[nodiscard]] std::vector<ImportTarget> importTargets(const std::string& appId,
                                                          const std::optional<std::string>& appName);
    // The account's app listing; empty when it cannot be read (logged).
    [[nodiscard]] std::vector<QeltAppSummary> listAccountApps();
    // Targets without a stored SKU get it from the account's app listing
    // (kept in the warehouse).
    void fillMissingSkus(std::vector<ImportTarget>& targets, const std::vector<QeltAppSummary>& listed);
    // The ids and SKUs of every app the sync knows of the account: the
    // targets, the apps the warehouse holds (an unreadable table is left out)
    // and the listing.
    [[nodiscard]] AccountApps accountApps(const std::vector<ImportTarget>& targets,
                                          const std::vector<QeltAppSummary>& listed);
    // The report dates of (source, reportType) whose rows `appId` already
    // holds, or that hold nothing for any app. One read; throws the
    // warehouse's error (a job must not take every day for not imported).
    [[nodiscard]] std::set<std::string> importedReportDays(std::string_view source, std::string_view reportType,
                                                           const std::string& appId);
    // Records that these apps (or kLedgerEveryApp) hold their rows of that
    // report. Throws the warehouse's error.
    void markReportImported(std::string_view source, std::string_view reportType, const std::string& date,
                            const std::vector<std::string>& appIds);

    // The daily-report jobs' walk over `window` (ReportDayWalk.cpp): a day
    // settled in report_days and listed in `imported` is skipped; any other
    // is handed to `fetchDay` (with whether it is settled), which downloads
    // and stores it. A 404 of a day that may not be published yet ends the
    // walk (to be asked again next run); an older 404 or a 410 settles the
    // day (empty, gone) for every app. Every day passed moves the cursor up
    // to it, never down. Other failures pass on.
    void walkDailyReport(JobFrame& frame, std::string_view source, std::string_view reportType,
                         const std::vector<ReportDay>& window, const std::set<std::string>& imported,
                         const std::function<void(const ReportDay&, bool settled)>& fetchDay);
    // One report type of a day walk: its own settled days, ledger and fetch.
    struct DailyReport {
        std::string_view reportType;
        std::set<std::string> imported;
        std::function<void(const ReportDay&, bool settled)> fetchDay;
    };
    // The same walk over several report types of each day, oldest day first,
    // each type settled on its own: a type's missing report (404, 410) never
    // keeps another type's report of the day from being fetched. A type whose
    // report may not be published yet stops there while the others go on;
    // the cursor moves only over days no type stopped at.
    void walkDailyReports(JobFrame& frame, std::string_view source, const std::vector<ReportDay>& window,
                          const std::vector<DailyReport>& reports);

    // A job's closing write of its state: `unsaved` is the failure when the
    // write could not be stored (a full disk), none when it was. Until a
    // later closing write of the same app and source is stored, the file may
    // still say "syncing" (or an older state), so refreshStatus shows the
    // remembered failure instead of what the file says.
    void noteClosingWrite(const std::string& appId, DataSourceKind kind, const std::optional<FailureText>& unsaved);
    [[nodiscard]] std::optional<FailureText> unsavedFailure(const std::string& appId, DataSourceKind kind) const;

    // Writes the failure, if any, to the log as one line ("<context>:
    // <description>"), unless this engine wrote the same line within the
    // last kRepeatedLogQuiet: a full disk or a vanished file fails every
    // job's bookkeeping alike, and one line says it.
    void logFailure(std::string_view context, const FirstFailure& failure);
    static constexpr std::chrono::minutes kRepeatedLogQuiet{10};

    // The client's vendor number (may be empty).
    [[nodiscard]] std::string vendorNumber() const;
    // "Now" as stored in the warehouse ("yyyy-MM-ddTHH:mm:ssZ").
    [[nodiscard]] std::string nowText() const { return isoTimestamp(m_clock->now()); }

private:
    std::shared_ptr<QeltClient> m_client;
    std::shared_ptr<Warehouse> m_warehouse;
    SyncStatusStore* m_statusStore;  // not owned; outlives the engine
    std::optional<std::uint64_t> m_statusEpoch;
    std::shared_ptr<const Clock> m_clock;
    std::atomic<int> m_historyDaysCap{kMaxHistoryDays};
    std::stop_source m_stop;
    PageStoredProbe m_pageStoredProbe;
    std::function<void()> m_entryProbe;

    mutable std::mutex m_mutex;
    std::set<DataSourceKind> m_running;  // read and changed only with m_mutex held
    // Lines logged lately and when; read and changed only with m_mutex held.
    std::map<std::string, std::chrono::steady_clock::time_point> m_logged;
    // Closing failures the warehouse did not take; read and changed only with m_mutex held.
    std::map<std::pair<std::string, DataSourceKind>, FailureText> m_unsavedFailures;
};

}  // namespace qelt
