#pragma once
// The warehouse: the one encrypted SQLite (SQLCipher) database of the product,
// shared by the desktop app, which writes it, and qelt-mcp, which reads it.
//
// Opening creates the folder, refuses an unencrypted file, obtains the key
// from the secret store (creating it on first use), applies it, switches the
// file to WAL and brings the schema up to date with the ordered migrations.
//
// Thread contract: one Warehouse per process, shared by every caller. Every
// operation and every read/write block is serialised by an internal mutex
// (the serial database queue): callers on any thread wait their turn. Blocks
// do not nest: starting a block (or calling an operation) from inside a block
// on the same thread throws instead of deadlocking. interrupt() may be called
// from any thread at any time; close() waits for the running block.
//
// Another process may hold the file's write lock: a write block waits up to
// kWriteBusyTimeoutMs for it (both programs use the same wait), then fails
// with SqliteError code 5 (busy). Read blocks do not wait.
//
// A full disk: a block whose statement or commit finds no space left throws
// WarehouseFullError (SQLite's "database or disk is full", or an I/O error
// whose errno is ENOSPC or EDQUOT); nothing of the block is stored, and the
// file opens and reads as before once space is free.
//
// The file is opened by its path, as SQLite and every other program expect:
// its WAL and index are "<path>-wal" and "<path>-shm", shared with
// SQLCipher's own tools, earlier builds and backups. A clean close of the
// last connection leaves the file alone (SQLite folds the WAL in and removes
// both, and the small record beside the path of which file its WAL was
// written for); checkpoint() does the folding while open. That record keeps
// a WAL left by an ended program from being applied to a file moved over
// the path since. Only
// a file moved over a path whose WAL another file's holder still keeps is
// opened by a name of its own, a hard link beside it, until its last holder
// lets go. WarehouseFileNames.h says how these names are chosen and settled.
//
// The file deleted or replaced at its path while open: every later write
// block is refused with WarehouseFileGoneError (each one first compares the
// file at the path, by device and inode, with the file the connection's own
// descriptor holds, so a file replaced during the opening counts as
// replaced too). Closing the connection writes nothing at the path: the
// WAL goes into the file opened, which keeps every commit made before the
// change. (Opened by the path itself,
// the closing connection checkpoints its WAL into the file held open, and
// its own -wal and -shm, when still at the path, are removed there.)
//
// A damaged file: a statement meeting a damaged page throws
// WarehouseDamagedError, the connection is opened afresh before the next
// block (so what the damage doesn't touch stays readable), and every later
// write block is refused: nothing is written to a damaged file.
//
// Failures: every operation throws SqliteError for a failing statement (a
// failing write stores nothing), WarehouseClosedError after close().
// Times written are "yyyy-MM-ddTHH:mm:ssZ" (UTC, whole seconds) from the
// clock given at opening, taken when each operation runs.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "core/Clock.h"
#include "base/Errors.h"
#include "core/Vocabulary.h"
#include "platform/SecretStore.h"
#include "warehouse/Database.h"
#include "warehouse/WarehouseRecords.h"

namespace qelt {

class WarehouseClosedError : public QeltError {
public:
    WarehouseClosedError() : QeltError("The warehouse is closed.") {}
};

// SQLite found a damaged page (or a page it cannot decrypt) in a file that
// opened; code() is SQLite's (11 corrupt, 26 not a database).
class WarehouseDamagedError : public SqliteError {
public:
    WarehouseDamagedError(int code, const std::string& sqliteMessage)
        : SqliteError(code, "The warehouse file is damaged: " + sqliteMessage) {}
    // Met while opening, where the user has not seen the file yet: named.
    WarehouseDamagedError(int code, const std::string& sqliteMessage, const std::filesystem::path& file)
        : SqliteError(code, "The warehouse file is damaged: " + sqliteMessage + " (" + file.string() + ")") {}
};

// SQLite found no space for a write (the disk, or the file's size limit, is full).
inline constexpr const char* kWarehouseFullMessage =
    "The disk holding the warehouse is full. Free some space, then sync again.";
class WarehouseFullError : public SqliteError {
public:
    explicit WarehouseFullError(int code) : SqliteError(code, kWarehouseFullMessage) {}
};

// Whether the file at the warehouse's path is still the one it opened.
enum class WarehouseFileState {
    inPlace,
    gone,      // nothing at the path any more
    replaced,  // another file (device and inode differ) at the path
};

// A write refused because the warehouse's file was deleted or replaced while open.
class WarehouseFileGoneError : public QeltError {
public:
    WarehouseFileGoneError(WarehouseFileState state, const std::filesystem::path& path)
        : QeltError(std::string(state == WarehouseFileState::replaced ? "The warehouse file was replaced"
                                                                      : "The warehouse file was deleted") +
                    " while in use (" + path.string() + "); nothing more is written to it."),
          m_state(state) {}
    [[nodiscard]] WarehouseFileState state() const noexcept { return m_state; }

private:
    WarehouseFileState m_state;
};

// The last error of a source whose sync ended with its process.
inline constexpr const char* kInterruptedSyncMessage =
    "The sync was interrupted: the program running it ended before it finished.";

// This process's start time as the kernel counts it (clock ticks since boot),
// stored with its pid on each sync run: a pid alone may be reused.
[[nodiscard]] std::int64_t currentProcessStartTime();

class Warehouse final {
public:
    // How long a write block waits for another program's write lock.
    static constexpr int kWriteBusyTimeoutMs = 5000;
    // How long checkpoint() waits for other connections' reads and writes.
    static constexpr int kCheckpointWaitMs = 2000;

    using OptText = std::optional<std::string>;

    // Opens (creating as needed) the warehouse at `file` with its key from
    // `secrets`. The folder is made 0700 (an existing one is tightened) and
    // the files 0600. A new key is made only for a new (missing or empty)
    // file. Throws BrantwellError 40 for an unencrypted file (left
    // untouched, no key read), WarehouseKeyStoreError for the key item
    // (missing() when an existing file has no key), SqliteError 26 naming
    // the key for a wrong key or a file that is no database, 5 when
    // another process holds a lock the opening needs for longer than 10 s
    // (two programs creating or migrating one new file wait for each other
    // while opening; afterwards only write blocks wait), std::filesystem
    // errors when the folder cannot be created, WarehouseFullError when the
    // disk has no room for what the opening writes (the folder, the file,
    // its WAL index, the migrations). Nothing is left open on
    // failure, and a failed opening writes nothing to an existing file. A
    // successful one repairs syncs left by ended processes: when that
    // repair fails (a full disk, the other program's lock), the opening
    // still succeeds, logs one line and keeps the failure (repairFailure()).
    [[nodiscard]] static std::unique_ptr<Warehouse> open(const std::filesystem::path& file,
                                                         std::shared_ptr<SecretStore> secrets,
                                                         std::shared_ptr<const Clock> clock = systemClock());
    // The same at QeltPaths::warehousePath().
    [[nodiscard]] static std::unique_ptr<Warehouse> openDefault(std::shared_ptr<SecretStore> secrets,
                                                                std::shared_ptr<const Clock> clock = systemClock());

    ~Warehouse();  // closes the connection if still open
    Warehouse(const Warehouse&) = delete;
    Warehouse& operator=(const Warehouse&) = delete;

    // The path the warehouse was opened with, kept as given.
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }
    [[nodiscard]] const Clock& clock() const noexcept { return *m_clock; }
    // The current time as a warehouse time text.
    [[nodiscard]] std::string nowText() const;

    // Runs f(Db&) in one transaction with the connection in query-only mode;
    // a write statement inside fails. Returns f's value.
    template <class F>
    auto read(F&& f) -> std::invoke_result_t<F, Db&> {
        return runBlock<false>(std::forward<F>(f));
    }
    // Runs f(Db&) in one immediate transaction (the write lock is taken at
    // the start): commit when f returns, rollback when it throws (rethrown).
    template <class F>
    auto write(F&& f) -> std::invoke_result_t<F, Db&> {
        return runBlock<true>(std::forward<F>(f));
    }

    // Stops the statement running at this moment (it fails with SqliteError
    // code 9, interrupted). Harmless when nothing runs or after close().
    void interrupt() noexcept;
    // Waits for the running block, then closes the connection. Every later
    // call throws WarehouseClosedError; closing again does nothing. Throws
    // SqliteError when SQLite cannot close.
    void close();
    [[nodiscard]] bool isClosed() const;
    // Whether SQLite's error says the file is damaged (corrupt, or not a
    // database under this key).
    [[nodiscard]] static bool isDamage(const SqliteError& error) noexcept;

    // Why the opening's repair of interrupted syncs failed; none when it
    // succeeded (or had nothing to do).
    [[nodiscard]] const std::optional<std::string>& repairFailure() const noexcept { return m_repairFailure; }

    // Looks at the path now: the file opened, nothing, or another file. Once
    // not in place, stays so (a file that reappears is not the one opened),
    // and every later write block is refused. Any thread; a stat() call.
    [[nodiscard]] WarehouseFileState fileState();
    // The WAL SQLite keeps beside the file for this connection.
    [[nodiscard]] std::filesystem::path walPath() const;
    // Folds the WAL into the file and empties it, waiting up to
    // kCheckpointWaitMs for readers of other connections to move on, so the
    // file alone holds every commit (a copy of the folder taken now holds
    // everything). Best effort: false, logged, when it could not finish.
    bool checkpoint() noexcept;

    // --- Apps, tracked apps, settings -----------------------------------

    // Absent values keep the stored ones on an existing app; updated_at moves.
    void upsertApp(const std::string& id, const OptText& bundleId, const OptText& name, const OptText& sku,
                   const OptText& vendorNumber);
    // Replaces the whole set in one transaction; a duplicate id fails and
    // leaves the previous set. An app's SKU, when given, is kept in apps
    // (setTrackedApps and addTrackedApp both).
    void setTrackedApps(const std::vector<QeltAppSummary>& apps);
    void addTrackedApp(const QeltAppSummary& app);
    void removeTrackedApp(const std::string& id);
    // Enabled apps ordered by name, ASCII case ignored. No SKU.
    [[nodiscard]] std::vector<QeltAppSummary> trackedApps();
    [[nodiscard]] OptText setting(const std::string& key);
    void setSetting(const std::string& key, const std::string& value);

    // --- Sync bookkeeping ------------------------------------------------

    [[nodiscard]] std::optional<SyncStateRow> getSyncState(const std::string& appId, DataSourceKind source);
    // On an existing row, absent lastSyncedAt/lastCursor/status keep the
    // stored values; lastError is always replaced (absent clears it).
    // `status` is a SyncSourceState raw value.
    void setSyncState(const std::string& appId, DataSourceKind source, const OptText& lastSyncedAt,
                      const OptText& lastCursor, const OptText& status, const OptText& lastError);
    [[nodiscard]] std::int64_t beginSyncRun(const OptText& appId, const std::string& source);
    void finishSyncRun(std::int64_t id, std::int64_t rows, const OptText& error);
    void setReportDay(const std::string& source, const std::string& reportType, const std::string& date,
                      ReportDayStatus status, const OptText& detail);
    // True for a day settled as ok, empty or gone.
    [[nodiscard]] bool hasReportDay(const std::string& source, const std::string& reportType,
                                    const std::string& date);
    [[nodiscard]] ReportDayStats reportDayStats(const std::string& source, const std::string& reportType);
    // The two reads above inside a block the caller runs, so a query reads
    // its bookkeeping and its rows in one block. Throw SqliteError.
    [[nodiscard]] static std::optional<SyncStateRow> readSyncState(Db& db, const std::string& appId,
                                                                   DataSourceKind source);
    [[nodiscard]] static ReportDayStats readReportDayStats(Db& db, const std::string& source,
                                                           const std::string& reportType);
    void enqueueSyncRequest(const OptText& appId, const OptText& source);
    // Pending requests in the order they were queued.
    [[nodiscard]] std::vector<SyncRequestRow> pendingSyncRequests();
    void markSyncRequestProcessed(std::int64_t id);
    // Sources left "syncing" by a process that has ended (its sync run is
    // still open, or it has none) are set to "error" with
    // kInterruptedSyncMessage, and the open runs of ended processes are
    // closed with it. Runs of live processes are left alone, so either
    // program may call this at any time; opening calls it. Returns the
    // number of sources repaired.
    std::int64_t repairInterruptedSyncs();

    // --- Source data -----------------------------------------------------
    // Each upsert inserts one row or, on its table's key, replaces the
    // non-key columns (absent values store NULL). The batch forms write all
    // rows in one transaction with one prepared statement and apply them in
    // order, so a later row with the same key wins, exactly as calling the
    // single-row form for each row would.

    [[nodiscard]] bool reviewExists(const std::string& reviewId);
    // Keeps app_id and first_synced_at of an existing review.
    void upsertReview(const std::string& id, const std::string& appId, std::int64_t rating, const OptText& title,
                      const OptText& body, const OptText& territory, const OptText& nickname,
                      const OptText& createdDate);
    void upsertReviews(const std::vector<ReviewRow>& rows);
    // One page of a reviews run: the rows and the reviews source's cursor
    // (only that column of its sync state) in one transaction, so that the
    // cursor always says what is stored, whenever the process ends.
    void upsertReviewsWithCursor(const std::vector<ReviewRow>& rows, const std::string& appId,
                                 const std::string& cursor);
    // The app's stored review with the latest creation date (ties: the one
    // stored first); none when the app has none.
    [[nodiscard]] OptText newestReviewId(const std::string& appId);
    void upsertReviewSummary(const std::string& appId, const std::string& platform, const std::string& territory,
                             const OptText& text, const OptText& appleCreated);
    void upsertReviewSummaries(const std::vector<ReviewSummaryRow>& rows);
    void upsertSubscriptionEvent(const std::string& appId, const std::string& eventDate,
                                 const OptText& subscriptionName, const std::string& subscriptionAppleId,
                                 const std::string& eventType, const std::string& territory, std::int64_t quantity,
                                 double proceeds, const OptText& currency);
    void upsertSubscriptionEvents(const std::vector<SubscriptionEventRow>& rows);
    void upsertSubscriberSnapshot(const std::string& appId, const std::string& date, const std::string& name,
                                  std::int64_t activeCount);
    void upsertSubscriberSnapshots(const std::vector<SubscriberSnapshotRow>& rows);
    void upsertSubscriptionSummary(const std::string& appId, const std::string& date, const std::string& name,
                                   const std::string& territory, std::int64_t activeCount,
                                   const std::optional<double>& customerPrice, const std::optional<double>& proceeds,
                                   const OptText& currency);
    void upsertSubscriptionSummaries(const std::vector<SubscriptionSummaryRow>& rows);
    void upsertAnalyticsMetric(const std::string& appId, const std::string& date, const std::string& granularity,
                               const std::string& name, const std::string& territory, const std::string& sourceType,
                               const std::string& device, const std::string& pageType,
                               const std::string& engagementType, const std::string& platformVersion, double value);
    void upsertAnalyticsMetrics(const std::vector<AnalyticsMetricRow>& rows);
    void upsertSalesMetric(const std::string& appId, const std::string& reportDate, const std::string& sku,
                           const std::string& productType, const std::string& territory, std::int64_t units,
                           const std::optional<double>& customerPrice, const std::optional<double>& developerProceeds,
                           const OptText& currency, const OptText& appleIdentifier, const OptText& title);
    void upsertSalesMetrics(const std::vector<SalesMetricRow>& rows);
    // Replaces the app's whole catalogue atomically; a product id stored for
    // another app, or listed twice, fails and keeps the previous catalogue.
    void replaceIAPCatalog(const std::string& appId, const std::vector<IAPProductRow>& products);
    // Absent Apple identifier, vendor identifier, product type id and country
    // are stored as '' so rows lacking them still meet on the unique key.
    void upsertFinanceEvent(const std::string& vendorNumber, const std::string& fiscalYear,
                            const std::string& fiscalPeriod, const std::string& regionCode, const OptText& startDate,
                            const OptText& endDate, const OptText& appleIdentifier, const OptText& vendorIdentifier,
                            const std::optional<std::int64_t>& quantity, const std::optional<double>& partnerShare,
                            const OptText& currency, const OptText& productTypeId, const OptText& country,
                            const OptText& appName);
    void upsertFinanceEvents(const std::vector<FinanceEventRow>& rows);

    // --- Row counts ------------------------------------------------------

    [[nodiscard]] std::int64_t reviewCount(const std::string& appId);
    [[nodiscard]] std::int64_t subscriptionEventCount(const std::string& appId);
    [[nodiscard]] std::int64_t analyticsMetricCount(const std::string& appId);
    [[nodiscard]] std::int64_t salesMetricCount(const std::string& appId);
    [[nodiscard]] std::int64_t iapProductCount(const std::string& appId);
    // The vendor's rows; without a vendor number, the app's own rows (its
    // Apple identifier, or none: a row of the whole account), never another
    // app's.
    [[nodiscard]] std::int64_t financeEventCount(const std::string& appId, const OptText& vendorNumber);
    // The app's rows in every subscription table: events, daily summaries
    // and subscriber snapshots (an app with snapshots but no events has data).
    [[nodiscard]] std::int64_t subscriptionRowCount(const std::string& appId);

private:
    Warehouse(std::filesystem::path path, std::shared_ptr<const Clock> clock);

    // Holds the mutex and one transaction for the duration of a block.
    class Block final {
    public:
        Block(Warehouse& w, bool write);
        ~Block();
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        [[nodiscard]] Db& db() noexcept { return *m_w.m_db; }
        // Commits; on failure the destructor rolls back.
        void finish();

    private:
        Warehouse& m_w;
        std::unique_lock<std::mutex> m_lock;
        bool m_open = false;
    };

    template <bool kWrite, class F>
    auto runBlock(F&& f) -> std::invoke_result_t<F, Db&> {
        using R = std::invoke_result_t<F, Db&>;
        try {
            Block block(*this, kWrite);
            if constexpr (std::is_void_v<R>) {
                std::invoke(std::forward<F>(f), block.db());
                block.finish();
            } else {
                R result = std::invoke(std::forward<F>(f), block.db());
                block.finish();
                return result;
            }
        } catch (const WarehouseDamagedError&) {
            throw;
        } catch (const WarehouseFullError&) {
            throw;
        } catch (const SqliteError& e) {
            if (isDiskFull(e)) throw WarehouseFullError(e.code());
            if (!isDamage(e)) throw;
            noteDamage(e);  // the block is over: its mutex is free again
            throw WarehouseDamagedError(e.code(), e.description());
        }
    }

    void openConnection(const SecretBytes& key);
    void migrate();
    void closeConnection() noexcept;
    // Replaces the connection with a fresh one (after damage was met).
    // Called with m_mutex held; throws when the new one cannot be opened.
    void reopenConnection();
    // Records damage met by a block: reopen before the next block, refuse writes.
    void noteDamage(const SqliteError& error);
    [[nodiscard]] static bool isDiskFull(const SqliteError& error) noexcept;
    // Opened by the path itself: records the identity of the -wal and -shm
    // at the path, while the folder lock still holds after the first read
    // (the connection has both open).
    void noteSiblings();
    // Opened by the path itself, the connection must not touch the files
    // at the path again: no checkpoint (and no deletion of the -wal and
    // -shm files) on close. Its own -wal and -shm still at the path are the
    // exception: the WAL is checkpointed into the file held open, then both
    // are removed. Opened by its link, nothing needs doing.
    void detachFromPath() noexcept;
    // After the connection closed: this process no longer holds the file,
    // and the link (or the WAL's owner record) goes when nobody else does.
    void letGoOfFile() noexcept;

    std::filesystem::path m_path;
    std::shared_ptr<const Clock> m_clock;
    std::shared_ptr<SecretStore> m_secrets;  // the key is read again to reopen

    std::optional<std::string> m_repairFailure;  // set once, while opening
    // A file's device and inode as found at opening.
    struct FileIdentity {
        bool known = false;
        dev_t device = 0;
        ino_t inode = 0;
        // Whether `st` is that file.
        [[nodiscard]] bool is(const struct stat& st) const noexcept {
            return known && st.st_dev == device && st.st_ino == inode;
        }
        // Whether the file at `path` is that file.
        [[nodiscard]] bool standsAt(const std::string& path) const noexcept;
    };
    // The file the connection's own descriptor holds; m_fileState moves
    // away from inPlace once.
    FileIdentity m_fileIdentity;
    // Opened by the path itself: this connection's -wal and -shm as found
    // at the path at opening.
    FileIdentity m_walIdentity;
    FileIdentity m_shmIdentity;
    // The name SQLite opened: the file's link, or the path itself.
    std::string m_sqliteName;
    bool m_viaLink = false;
    bool m_holdsFile = false;  // counted among this process's open files
    std::atomic<WarehouseFileState> m_fileState{WarehouseFileState::inPlace};

    std::atomic<bool> m_needsReopen{false};
    std::optional<std::string> m_damage;  // only with m_mutex held; SQLite's text of the first damage met
    int m_damageCode = 0;                 // read and changed only with m_mutex held

    std::mutex m_mutex;  // the serial database queue
    std::atomic<std::thread::id> m_blockThread{};  // thread inside a block, to refuse nesting
    // m_handleMutex guards m_handle for interrupt() against close(); every
    // other use of the handle happens under m_mutex.
    mutable std::mutex m_handleMutex;
    sqlite3* m_handle = nullptr;
    std::unique_ptr<Db> m_db;  // read and changed only with m_mutex held
    // Whether m_db's connection is in query-only mode. Read blocks switch it
    // on and leave it on, write blocks switch it off: a run of reads pays
    // for the switch once, not twice a block. Only with m_mutex held.
    bool m_queryOnly = false;
};

}  // namespace qelt
