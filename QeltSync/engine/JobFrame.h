#pragma once
// The job frame: one job's bookkeeping around its work (the kind's claim, the
// sync run, the stored state and cursor, the closing writes).

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "core/Vocabulary.h"
#include "engine/SyncErrors.h"
#include "warehouse/WarehouseRecords.h"

namespace qelt {

class SyncEngine;

// Runs a job's closing write (its final state, the end of its run), trying
// again a few times when it fails (not for a full disk or a vanished file,
// which a moment's wait does not mend): a source must not stay "syncing".
// False when every try failed; the failure goes to the engine's log.
bool retryClosingWrite(SyncEngine& engine, const std::function<void()>& write) noexcept;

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
    // none. A key that is not a day (or a "yyyy-MM" period) is ignored. The
    // daily and finance jobs move their cursor only this way, so a report
    // fetched again for a newly tracked app (or a run that stops midway)
    // never leaves an older cursor behind.
    void raiseCursor(const std::string& key);

    // sync_state "syncing", no time, no cursor, no error; failure ignored.
    // Only with an open run (the run names the process that syncs). First
    // keeps the state it replaces, for a run that is stopped (see fail).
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
    // A cancellation after the engine's stop request (the app quits, the
    // warehouse is reset) is no failure: the state this run replaced is
    // written back with the cursor reached (when writeCursor), the run is
    // closed without an error, and the status row is rebuilt from the file;
    // the next run reads on from that cursor.
    void fail(const std::exception& error, std::int64_t rows, bool writeCursor = true);
    void fail(std::exception_ptr error, std::int64_t rows, bool writeCursor = true);

    // The vendor number is empty: the vendor-number error is published, stored
    // as the sync state's error and the run is closed with it (so the stored
    // status does not stay "syncing").
    void failVendorNumberMissing() noexcept;

private:
    // Error state (the cursor kept when asked), run closed with the text,
    // failure published with its hint.
    void failWith(const FailureText& failure, std::int64_t rows, bool writeCursor) noexcept;
    // True when `cancelled` says the engine's stop request ended the work.
    [[nodiscard]] bool stopped(bool cancelled) const noexcept;
    // The stopped run's closing (see fail).
    void endStopped(std::int64_t rows, bool writeCursor) noexcept;
    // Reads the stored sync state into m_stateBefore.
    void readStateBefore() noexcept;

    SyncEngine& m_engine;
    DataSourceKind m_kind;
    std::string m_appId;
    bool m_acquired = false;
    std::optional<std::int64_t> m_runId;
    bool m_backfill = true;
    std::optional<std::string> m_cursor;
    // The stored sync state as this run found it; m_stateBeforeRead false
    // when it was not read (or could not be).
    bool m_stateBeforeRead = false;
    std::optional<SyncStateRow> m_stateBefore;
};

}  // namespace qelt
