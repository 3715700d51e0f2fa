#pragma once
// SyncEngine downloads one app's App Store Connect data into the warehouse:
// six jobs, one per DataSourceKind, and everything they share (the job frame,
// the day and report-day helpers, status publishing).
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

#include "core/Clock.h"
#include "core/Vocabulary.h"
#include "engine/SyncStatusStore.h"

class QObject;

namespace qelt {

class QeltClient;
class Warehouse;
class SyncEngine;

// A stop request from SyncEngine::requestStop() reached a job.
class SyncCancelledError : public QeltError {
public:
    SyncCancelledError() : QeltError("Sync cancelled.") {}
};

// ---- Small shared helpers --------------------------------------------------

// An app id that cannot name one App Store Connect resource (empty, or holding
// a "/" that would address another path with the user's token).
class InvalidAppIdError : public QeltError {
public:
    explicit InvalidAppIdError(const std::string& appId) : QeltError("Invalid app id: \"" + appId + "\".") {}
};
// "v1/apps/<appId>/<relation>" for the client. Throws InvalidAppIdError. App
// ids reach the engine from queued sync requests too, which qelt-mcp writes
// on an AI agent's behalf, so they are checked before they become a path.
[[nodiscard]] std::string appResourcePath(const std::string& appId, std::string_view relation);

// A count or amount of a report that overflows or is not a finite number: the
// report is refused as a whole rather than stored wrapped or infinite.
class ValueOutOfRangeError : public QeltError {
public:
    ValueOutOfRangeError() : QeltError("The report holds a value out of range.") {}
};
// a + b, throwing ValueOutOfRangeError instead of wrapping.
[[nodiscard]] std::int64_t checkedSum(std::int64_t a, std::int64_t b);
// The value itself, throwing ValueOutOfRangeError when it is not finite.
[[nodiscard]] double finiteValue(double value);

// The history window of the daily-report jobs, in days.
inline constexpr int kMaxHistoryDays = 365;
inline constexpr int kMinHistoryDays = 1;
// Fiscal periods the finance job walks when started by the engine.
inline constexpr int kFinancePeriods = 60;

// A failure as the status row shows it.
struct FailureText {
    std::string message;
    std::optional<std::string> fixHint;
};
// The error's user-facing description and, for App Store Connect errors, its
// fix hint. Works for any exception.
[[nodiscard]] FailureText describeFailure(const std::exception& error);
[[nodiscard]] FailureText describeFailure(std::exception_ptr error);
// The HTTP status of an App Store Connect error (403, 404, 410, 429 or the
// status of a plain HTTP failure), none for any other error.
[[nodiscard]] std::optional<int> httpStatusOf(const std::exception& error);
// True for "not found": QeltAPIError notFound or HTTP 404.
[[nodiscard]] bool isNotFound(const std::exception& error);
// True for "gone": QeltAPIError gone or HTTP 410.
[[nodiscard]] bool isGone(const std::exception& error);

// "yyyy-MM-dd" of an instant, on the Gregorian calendar in GMT.
[[nodiscard]] std::string dayText(Clock::TimePoint instant);
// The current time as "yyyy-MM-ddTHH:mm:ssZ" (UTC).
[[nodiscard]] std::string isoTimestamp(Clock::TimePoint instant);
// A report's date cell as "yyyy-MM-dd": trimmed, then read as yyyy-MM-dd
// (a time may follow after "T" or a blank) or MM/dd/yyyy (four-digit year);
// none unless it names a real calendar day.
[[nodiscard]] std::optional<std::string> normalizedReportDate(std::optional<std::string_view> cell);
// Whether the text is exactly one real day as "yyyy-MM-dd".
[[nodiscard]] bool isDayText(std::string_view text);
// The state whose raw value is the stored text, none for any other text.
[[nodiscard]] std::optional<SyncSourceState> stateFromStoredStatus(const std::optional<std::string>& status);
// A stored finance period key ("2024-07") as "FY2024 P07"; other texts as
// they are; none for none or empty.
[[nodiscard]] std::optional<std::string> fiscalPeriodLabel(const std::optional<std::string>& period);
// Whether the text contains the needle, ignoring letter case (Unicode aware).
[[nodiscard]] bool containsIgnoringCase(std::string_view text, std::string_view needle);

// One local calendar day of a report window. The walk runs on local days (the
// machine's time zone, local midnights); `text` is dayText() of the local
// midnight, so east of GMT it names the date before the local date.
struct ReportDay {
    std::string text;
    Clock::TimePoint start;  // local midnight
    int index = 1;           // 1 for the oldest day walked
    int age = 0;             // whole days before the window's last day (0 = yesterday)
};
// The window of `windowDays` local days that ends yesterday, oldest first;
// empty when windowDays is below 1.
[[nodiscard]] std::vector<ReportDay> reportWindow(const Clock& clock, int windowDays);
// Local midnight of today moved by `dayOffset` whole calendar days.
[[nodiscard]] Clock::TimePoint localDayStart(const Clock& clock, int dayOffset = 0);

// Rows of one report that map to one stored key are combined before the
// upsert (Apple splits a day by device, version, price, promo code and more).
// Keeps the order in which keys were first seen.
template <class Key, class Row>
class RowMerger {
public:
    // `combine(existing, incoming)` folds a later row into the earlier one.
    template <class Combine>
    void add(const Key& key, Row row, Combine&& combine) {
        auto [it, inserted] = m_index.try_emplace(key, m_rows.size());
        if (inserted) {
            m_rows.push_back(std::move(row));
        } else {
            combine(m_rows[it->second], row);
        }
    }
    [[nodiscard]] const std::vector<Row>& rows() const noexcept { return m_rows; }
    [[nodiscard]] std::vector<Row>& rows() noexcept { return m_rows; }
    [[nodiscard]] bool empty() const noexcept { return m_rows.empty(); }

private:
    std::map<Key, std::size_t> m_index;
    std::vector<Row> m_rows;
};

// ---- Vendor-wide report days ----------------------------------------------
//
// A report day (or finance period) in report_days is settled once for the
// vendor, but its rows are stored per app. The engine therefore keeps a
// ledger of which apps already hold their rows of each settled report (the
// warehouse table report_day_imports; see engine/README.md):
// - a download imports the rows of every tracked app (and the job's own app)
//   and records each of them in the ledger;
// - a settled report that the ledger does not list for the job's app (an app
//   tracked after the day was settled, or a warehouse from before the ledger)
//   is downloaded again for it, without changing its report_days row;
// - a report Apple holds nothing for (404 on an older day, 410) is recorded
//   for every app at once (kLedgerEveryApp).
// report_days keeps its key and meaning.

// The ledger entry that covers every app.
inline constexpr std::string_view kLedgerEveryApp = "*";

// One app whose rows a vendor-wide report may hold.
struct ImportTarget {
    std::string appId;
    std::optional<std::string> appName;  // for recognising rows by title; none or empty skips that test
    // The app's SKU: Apple names an in-app purchase's app by its SKU in the
    // "Parent Identifier" column. None when not known yet.
    std::optional<std::string> sku;
};

// Runs a job's closing write (its final state, the end of its run), trying
// again a few times when it fails: a source must not stay "syncing". False
// when every try failed.
bool retryClosingWrite(const std::function<void()>& write) noexcept;

// ---- The job frame ---------------------------------------------------------
//
// One job's bookkeeping, in the order every job runs it:
//   JobFrame frame(engine, kind, appId);
//   if (!frame.acquired()) return;           // that kind already runs here
//   frame.openRun();                         // sync_runs row (failure: no run id)
//   frame.readStoredState();                 // backfill() and cursor()
//   engine.publishSyncing(...);
//   frame.writeSyncing();                    // sync_state "syncing"
//   ... work ...
//   frame.succeed(rows, detail)  or  frame.fail(error, rows)
// The destructor releases the kind on every path.
class JobFrame final {
public:
    JobFrame(SyncEngine& engine, DataSourceKind kind, std::string appId);
    ~JobFrame();
    JobFrame(const JobFrame&) = delete;
    JobFrame& operator=(const JobFrame&) = delete;

    // False when a job of this kind already runs on the engine: do nothing.
    [[nodiscard]] bool acquired() const noexcept { return m_acquired; }
    [[nodiscard]] DataSourceKind kind() const noexcept { return m_kind; }
    [[nodiscard]] const std::string& appId() const noexcept { return m_appId; }
    [[nodiscard]] SyncEngine& engine() const noexcept { return m_engine; }

    // Opens the sync run (source = the kind's raw value); a failure leaves no run id.
    void openRun() noexcept;
    [[nodiscard]] std::optional<std::int64_t> runId() const noexcept { return m_runId; }

    // Reads the stored sync state: backfill when there is none, it cannot be
    // read, or its cursor is none; the cursor starts as the stored one.
    void readStoredState() noexcept;
    [[nodiscard]] bool backfill() const noexcept { return m_backfill; }
    [[nodiscard]] std::optional<std::string>& cursor() noexcept { return m_cursor; }
    // cursor = the later of cursor and key (text order); key when there is
    // none. A key that is not a day (or a "yyyy-MM" period) is ignored.
    void raiseCursor(const std::string& key);

    // sync_state "syncing", no time, no cursor, no error; failure ignored.
    // Only with an open run (the run names the process that syncs).
    void writeSyncing() noexcept;

    // Success: sync_state with now, the cursor (when writeCursor), `status`
    // and no error, retried like every closing write. Throws when every try
    // failed (the caller then fails the job with that error). Then closes the run with `rows` (failure ignored)
    // and refreshes the status row with `closingDetail`.
    void succeed(std::int64_t rows, std::optional<std::string> closingDetail,
                 SyncSourceState status = SyncSourceState::ok, bool writeCursor = true);

    // Failure: sync_state "error" with the message (and the cursor reached
    // when writeCursor), the run closed with `rows` and the message, then the
    // failure published with its fix hint. Never throws.
    void fail(const std::exception& error, std::int64_t rows, bool writeCursor = true);
    void fail(std::exception_ptr error, std::int64_t rows, bool writeCursor = true);

    // The vendor number is empty: the vendor-number error is published, stored
    // as the sync state's error and the run is closed with it (so the stored
    // status does not stay "syncing").
    void failVendorNumberMissing() noexcept;

private:
    SyncEngine& m_engine;
    DataSourceKind m_kind;
    std::string m_appId;
    bool m_acquired = false;
    std::optional<std::int64_t> m_runId;
    bool m_backfill = true;
    std::optional<std::string> m_cursor;
};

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
    // Claims a kind for a job: false when it already runs. REQUIRES: a
    // successful claim is released exactly once (JobFrame does both).
    [[nodiscard]] bool tryClaim(DataSourceKind kind);
    void release(DataSourceKind kind);

    // Cancellation: asks every job of this engine to stop at its next request
    // or day. A stopped job ends through its failure path. Used at shutdown.
    void requestStop() noexcept { m_stop.request_stop(); }
    [[nodiscard]] std::stop_token stopToken() const noexcept { return m_stop.get_token(); }
    // Throws SyncCancelledError once a stop was requested.
    void throwIfStopped() const;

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
    void publishFailure(DataSourceKind source, const std::string& message, const std::exception& error);
    void publishVendorNumberMissing(DataSourceKind source);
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
    // Targets without a stored SKU get it from the account's app listing
    // (kept in the warehouse); a failing listing leaves them as they are.
    void fillMissingSkus(std::vector<ImportTarget>& targets);
    // The report dates of (source, reportType) whose rows `appId` already
    // holds, or that hold nothing for any app. One read; throws the
    // warehouse's error (a job must not take every day for not imported).
    [[nodiscard]] std::set<std::string> importedReportDays(std::string_view source, std::string_view reportType,
                                                           const std::string& appId);
    // Records that these apps (or kLedgerEveryApp) hold their rows of that
    // report. Throws the warehouse's error.
    void markReportImported(std::string_view source, std::string_view reportType, const std::string& date,
                            const std::vector<std::string>& appIds);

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

    mutable std::mutex m_mutex;
    std::set<DataSourceKind> m_running;  // GUARDED_BY(m_mutex)
};

}  // namespace qelt
