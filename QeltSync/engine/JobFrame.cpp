#include "engine/JobFrame.h"

#include <array>
#include <chrono>
#include <thread>

#include "base/FirstFailure.h"
#include "engine/SyncEngine.h"
#include "warehouse/Warehouse.h"

namespace qelt {

JobFrame::JobFrame(SyncEngine& engine, DataSourceKind kind, std::string appId)
    : m_engine(engine), m_kind(kind), m_appId(std::move(appId)), m_acquired(engine.tryClaim(kind)) {}

JobFrame::~JobFrame() {
    if (m_acquired) m_engine.release(m_kind);
}

void JobFrame::openRun() noexcept {
    // Without a run the job still syncs; it only goes unrecorded in sync_runs.
    m_runId.reset();
    FirstFailure failure;
    failure.attempt([&] { m_runId = m_engine.warehouse().beginSyncRun(m_appId, std::string(rawValue(m_kind))); });
    m_engine.logFailure("sync: no run recorded", failure);
}

void JobFrame::readStoredState() noexcept {
    // An unreadable state reads as none: the job backfills.
    readStateBefore();
    m_cursor = m_stateBefore ? m_stateBefore->lastCursor : std::nullopt;
    m_backfill = !m_cursor.has_value();
}

void JobFrame::readStateBefore() noexcept {
    FirstFailure failure;
    m_stateBefore.reset();
    m_stateBeforeRead = failure.attempt([&] { m_stateBefore = m_engine.warehouse().getSyncState(m_appId, m_kind); });
    m_engine.logFailure("sync: stored state unreadable", failure);
}

void JobFrame::raiseCursor(const std::string& key) {
    // A text compared as a string against days must itself be a day (or a
    // fiscal period "yyyy-MM"), or it could pass every real one.
    const bool period = key.size() == 7 && isDayText(key + "-01");
    if (!isDayText(key) && !period) return;
    if (!m_cursor || *m_cursor < key) m_cursor = key;
}

void JobFrame::writeSyncing() noexcept {
    // What a stopped run writes back (read once: readStoredState may have
    // read it already). Unread, a stop leaves the source idle.
    if (!m_stateBeforeRead) readStateBefore();
    // Without an open run nothing would tell this live sync from one whose
    // process ended (see Warehouse::repairInterruptedSyncs): no mark then.
    if (!m_runId) return;
    // The mark only shows that a sync runs; the job's closing write stands anyway.
    FirstFailure failure;
    failure.attempt([&] {
        m_engine.warehouse().setSyncState(m_appId, m_kind, std::nullopt, std::nullopt,
                                          std::string(rawValue(SyncSourceState::syncing)), std::nullopt);
    });
    m_engine.logFailure("sync: syncing mark not written", failure);
}

bool retryClosingWrite(SyncEngine& engine, const std::function<void()>& write) noexcept {
    // Each try already waits for the other program's lock; a few more cover
    // a lock held longer than that or a moment of contention right after.
    constexpr std::array<int, 4> kPauseMs = {0, 100, 400, 1000};
    FirstFailure failures;
    for (int pause : kPauseMs) {
        if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        try {
            write();
            return true;
        } catch (const WarehouseFullError& e) {
            failures.keep(e.what());
            break;  // a moment's wait frees no space
        } catch (const WarehouseFileGoneError& e) {
            failures.keep(e.what());
            break;
        } catch (const std::exception& e) {
            failures.keep(e.what());
        } catch (...) {
            failures.keep("Unknown error.");
        }
    }
    engine.logFailure("sync: closing write failed", failures);
    return false;
}

void JobFrame::succeed(std::int64_t rows, std::optional<std::string> closingDetail, SyncSourceState status,
                       bool writeCursor) {
    std::exception_ptr lastFailure;
    const bool stored = retryClosingWrite(m_engine, [&] {
        try {
            m_engine.warehouse().setSyncState(m_appId, m_kind, m_engine.nowText(),
                                              writeCursor ? m_cursor : std::optional<std::string>(),
                                              std::string(rawValue(status)), std::nullopt);
        } catch (...) {
            lastFailure = std::current_exception();
            throw;
        }
    });
    if (!stored) std::rethrow_exception(lastFailure);
    m_engine.noteClosingWrite(m_appId, m_kind, std::nullopt);
    if (m_runId) retryClosingWrite(m_engine, [&] { m_engine.warehouse().finishSyncRun(*m_runId, rows, std::nullopt); });
    m_engine.refreshStatus(m_appId, m_kind, closingDetail);
}

void JobFrame::fail(const std::exception& error, std::int64_t rows, bool writeCursor) {
    if (stopped(isCancellation(error))) return endStopped(rows, writeCursor);
    failWith(describeFailure(error), rows, writeCursor);
}

void JobFrame::fail(std::exception_ptr error, std::int64_t rows, bool writeCursor) {
    if (stopped(isCancellation(error))) return endStopped(rows, writeCursor);
    failWith(describeFailure(error), rows, writeCursor);
}

bool JobFrame::stopped(bool cancelled) const noexcept {
    return cancelled && m_engine.stopToken().stop_requested();
}

void JobFrame::endStopped(std::int64_t rows, bool writeCursor) noexcept {
    // The source says what it said before this run: its status, time and
    // error. "syncing" would read as a sync its process left unfinished.
    const std::string syncing(rawValue(SyncSourceState::syncing));
    std::string status(rawValue(SyncSourceState::idle));
    std::optional<std::string> lastError;
    if (m_stateBeforeRead && !m_stateBefore) {
        status = rawValue(SyncSourceState::neverSynced);
    } else if (m_stateBefore && m_stateBefore->status && *m_stateBefore->status != syncing) {
        status = *m_stateBefore->status;
        lastError = m_stateBefore->lastError;
    }
    const bool stored = retryClosingWrite(m_engine, [&] {
        m_engine.warehouse().setSyncState(m_appId, m_kind, std::nullopt,
                                          writeCursor ? m_cursor : std::optional<std::string>(), status, lastError);
    });
    if (stored) m_engine.noteClosingWrite(m_appId, m_kind, std::nullopt);
    if (m_runId) retryClosingWrite(m_engine, [&] { m_engine.warehouse().finishSyncRun(*m_runId, rows, std::nullopt); });
    m_engine.refreshStatus(m_appId, m_kind, std::nullopt);
}

void JobFrame::failVendorNumberMissing() noexcept {
    failWith({std::string(kVendorNumberMissing), std::string(kVendorNumberHint)}, 0, false);
}

void JobFrame::failWith(const FailureText& failure, std::int64_t rows, bool writeCursor) noexcept {
    const bool stored = retryClosingWrite(m_engine, [&] {
        m_engine.warehouse().setSyncState(m_appId, m_kind, std::nullopt,
                                          writeCursor ? m_cursor : std::optional<std::string>(),
                                          std::string(rawValue(SyncSourceState::error)), failure.message);
    });
    // Unstored, the file may still say "syncing": the status rows keep the failure.
    FirstFailure remember;
    remember.attempt([&] { m_engine.noteClosingWrite(m_appId, m_kind, stored ? std::nullopt : std::optional(failure)); });
    m_engine.logFailure("sync: unstored failure not kept", remember);
    if (m_runId) retryClosingWrite(m_engine, [&] { m_engine.warehouse().finishSyncRun(*m_runId, rows, failure.message); });
    m_engine.publishError(m_kind, failure.message, failure.fixHint);
}

}  // namespace qelt
