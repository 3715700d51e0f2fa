// The warehouse's bookkeeping: apps, tracked apps, settings, sync state,
// sync runs, report days and sync requests. Each operation is one read or
// write block with fixed SQL.

#include <string_view>

#include <unistd.h>

#include "warehouse/Warehouse.h"

namespace qelt {

namespace {

// ---- SQL -----------------------------------------------------------------------

constexpr std::string_view kUpsertAppSql =
    "INSERT INTO apps (app_id, bundle_id, name, sku, vendor_number, updated_at) VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(app_id) DO UPDATE SET "
    "bundle_id = COALESCE(excluded.bundle_id, apps.bundle_id), "
    "name = COALESCE(excluded.name, apps.name), "
    "sku = COALESCE(excluded.sku, apps.sku), "
    "vendor_number = COALESCE(excluded.vendor_number, apps.vendor_number), "
    "updated_at = excluded.updated_at";

// There is no conflict clause here, so a second row for the same app id raises an SqliteError.
// setTrackedApps relies on that to reject a list naming an app twice.
constexpr std::string_view kInsertTrackedAppSql =
    "INSERT INTO tracked_apps (app_id, bundle_id, name, enabled) VALUES (?, ?, ?, 1)";

// Adding an app that is already tracked is no error: its name and bundle id are replaced, and a
// row with enabled at 0 goes back to 1, which makes trackedApps list it again.
constexpr std::string_view kAddTrackedAppSql =
    "INSERT INTO tracked_apps (app_id, bundle_id, name, enabled) VALUES (?, ?, ?, 1) "
    "ON CONFLICT(app_id) DO UPDATE SET bundle_id = excluded.bundle_id, name = excluded.name, enabled = 1";

// Ten placeholders carry six values: 3 to 6 fill a new row, 7 to 10 repeat the same four for an
// existing one. With a stored cursor "a" and status "syncing", a call giving only the status
// "error" keeps "a", changes the status and sets last_error to NULL, since that column has no
// COALESCE.
constexpr std::string_view kSetSyncStateSql =
    "INSERT INTO sync_state (app_id, source, last_synced_at, last_cursor, status, last_error) "
    "VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(app_id, source) DO UPDATE SET "
    "last_synced_at = COALESCE(?, sync_state.last_synced_at), "
    "last_cursor = COALESCE(?, sync_state.last_cursor), "
    "status = COALESCE(?, sync_state.status), "
    "last_error = ?";

// Unlike the sync state, nothing of an existing row survives: an absent detail overwrites the old
// one with NULL, so a day that goes from error to ok also loses its error text.
constexpr std::string_view kSetReportDaySql =
    "INSERT INTO report_days (source, report_type, report_date, status, detail, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(source, report_type, report_date) DO UPDATE SET "
    "status = excluded.status, detail = excluded.detail, updated_at = excluded.updated_at";

}  // namespace

// ---- Apps, tracked apps, settings ------------------------------------------

void Warehouse::upsertApp(const std::string& id, const OptText& bundleId, const OptText& name, const OptText& sku,
                          const OptText& vendorNumber) {
    // The time is read before the block starts, so after a wait for the mutex or for another
    // program's write lock, updated_at is somewhat earlier than the commit.
    const std::string now = nowText();
    write([&](Db& db) {
        db.prepare(kUpsertAppSql)
            .bind(1, id)
            .bind(2, bundleId)
            .bind(3, name)
            .bind(4, sku)
            .bind(5, vendorNumber)
            .bind(6, now)
            .run();
    });
}

namespace {

// A tracked app's SKU from the account's listing: the sales import needs it
// to claim in-app purchase rows ("Parent Identifier") before the app's own
// row has ever appeared in a report.
void keepSku(Db& db, const QeltAppSummary& app, const std::string& now) {
    // An empty SKU counts as absent. COALESCE passes over NULL only, so binding "" would wipe a
    // SKU stored earlier.
    if (!app.sku || app.sku->empty()) return;
    // The NULL vendor number leaves a stored one alone, while name and bundle id take the
    // listing's values. This runs on the caller's Db because blocks do not nest: calling upsertApp
    // from inside the caller's write block would throw.
    db.prepare(kUpsertAppSql)
        .bind(1, app.id)
        .bind(2, app.bundleId)
        .bind(3, app.name)
        .bind(4, *app.sku)
        .bind(5, nullptr)
        .bind(6, now)
        .run();
}

}  // namespace

// The old rows are deleted first and the new ones inserted in the same transaction, so other
// connections see either the old set or the new one. An empty list leaves no app tracked.
void Warehouse::setTrackedApps(const std::vector<QeltAppSummary>& apps) {
    const std::string now = nowText();
    write([&](Db& db) {
        db.prepare("DELETE FROM tracked_apps").run();
        Statement& ins = db.prepare(kInsertTrackedAppSql);
        for (const QeltAppSummary& app : apps) {
            ins.bind(1, app.id).bind(2, app.bundleId).bind(3, app.name);
            ins.run();
            // SQLite refuses to bind new values to a statement that has been stepped and not
            // reset, so each turn must end with the reset.
            ins.reset();
        }
        // A failure while keeping a SKU also rolls back the delete and the inserts above.
        for (const QeltAppSummary& app : apps) keepSku(db, app, now);
    });
}

void Warehouse::addTrackedApp(const QeltAppSummary& app) {
    const std::string now = nowText();
    write([&](Db& db) {
        db.prepare(kAddTrackedAppSql).bind(1, app.id).bind(2, app.bundleId).bind(3, app.name).run();
        keepSku(db, app, now);
    });
}

// The row is deleted rather than disabled. An id that is not tracked matches nothing and is no
// error.
void Warehouse::removeTrackedApp(const std::string& id) {
    write([&](Db& db) { db.prepare("DELETE FROM tracked_apps WHERE app_id = ?").bind(1, id).run(); });
}

std::vector<QeltAppSummary> Warehouse::trackedApps() {
    return read([](Db& db) {
        std::vector<QeltAppSummary> apps;
        // Names differing only in ASCII case compare equal, and their order among themselves is
        // not fixed.
        Statement& s = db.prepare(
            "SELECT app_id, name, bundle_id FROM tracked_apps WHERE enabled = 1 ORDER BY name COLLATE NOCASE ASC");
        while (s.step()) apps.push_back(QeltAppSummary{s.text(0), s.text(1), s.text(2), std::nullopt});
        return apps;
    });
}

Warehouse::OptText Warehouse::setting(const std::string& key) {
    return read([&](Db& db) -> OptText {
        Statement& s = db.prepare("SELECT value FROM app_settings WHERE key = ?");
        s.bind(1, key);
        // No row means the key was never set. That differs from a key set to the empty text, which
        // comes back as a value.
        if (!s.step()) return std::nullopt;
        return s.optText(0);
    });
}

void Warehouse::setSetting(const std::string& key, const std::string& value) {
    write([&](Db& db) {
        db.prepare("INSERT INTO app_settings (key, value) VALUES (?, ?) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
            .bind(1, key)
            .bind(2, value)
            .run();
    });
}

// ---- Sync bookkeeping ---------------------------------------------------------

std::optional<SyncStateRow> Warehouse::getSyncState(const std::string& appId, DataSourceKind source) {
    // Code already inside a block must call readSyncState with its own Db, because this form
    // starts a block.
    return read([&](Db& db) { return readSyncState(db, appId, source); });
}

std::optional<SyncStateRow> Warehouse::readSyncState(Db& db, const std::string& appId, DataSourceKind source) {
    Statement& s = db.prepare(
        "SELECT app_id, source, last_synced_at, last_cursor, status, last_error FROM sync_state "
        "WHERE app_id = ? AND source = ?");
    s.bind(1, appId).bind(2, rawValue(source));
    if (!s.step()) return std::nullopt;
    // The columns are copied out before the reset, after which the statement no longer has a
    // current row. The reset ends this read, so it does not stay open for the rest of the caller's
    // block.
    SyncStateRow row{s.text(0), s.text(1), s.optText(2), s.optText(3), s.optText(4), s.optText(5)};
    s.reset();
    return row;
}

void Warehouse::setSyncState(const std::string& appId, DataSourceKind source, const OptText& lastSyncedAt,
                             const OptText& lastCursor, const OptText& status, const OptText& lastError) {
    write([&](Db& db) {
        db.prepare(kSetSyncStateSql)
            .bind(1, appId)
            .bind(2, rawValue(source))
            .bind(3, lastSyncedAt)
            .bind(4, lastCursor)
            .bind(5, status)
            .bind(6, lastError)
            .bind(7, lastSyncedAt)
            .bind(8, lastCursor)
            .bind(9, status)
            .bind(10, lastError)
            .run();
    });
}

// The new row has no finished_at or rows_written yet. The returned id is what finishSyncRun needs
// to fill them in.
std::int64_t Warehouse::beginSyncRun(const OptText& appId, const std::string& source) {
    const std::string now = nowText();
    return write([&](Db& db) {
        // The process is named so that a run it leaves open when it ends can
        // be told from one still running (repairInterruptedSyncs).
        db.prepare("INSERT INTO sync_runs (app_id, source, started_at, process_id, process_start) VALUES (?, ?, ?, ?, ?)")
            .bind(1, appId)
            .bind(2, source)
            .bind(3, now)
            .bind(4, static_cast<std::int64_t>(::getpid()))
            .bind(5, currentProcessStartTime())
            .run();
        // Read inside the block: the connection is shared, so once the mutex is free another
        // thread's insert could change this value.
        return db.lastInsertRowId();
    });
}

// An unknown id updates nothing and raises no error. Finishing a run twice overwrites the first
// time, row count and error.
void Warehouse::finishSyncRun(std::int64_t id, std::int64_t rows, const OptText& error) {
    const std::string now = nowText();
    write([&](Db& db) {
        db.prepare("UPDATE sync_runs SET finished_at = ?, rows_written = ?, error = ? WHERE id = ?")
            .bind(1, now)
            .bind(2, rows)
            .bind(3, error)
            .bind(4, id)
            .run();
    });
}

void Warehouse::setReportDay(const std::string& source, const std::string& reportType, const std::string& date,
                             ReportDayStatus status, const OptText& detail) {
    const std::string now = nowText();
    write([&](Db& db) {
        db.prepare(kSetReportDaySql)
            .bind(1, source)
            .bind(2, reportType)
            .bind(3, date)
            .bind(4, rawValue(status))
            .bind(5, detail)
            .bind(6, now)
            .run();
    });
}

bool Warehouse::hasReportDay(const std::string& source, const std::string& reportType, const std::string& date) {
    return read([&](Db& db) {
        Statement& s = db.prepare(
            "SELECT 1 FROM report_days WHERE source = ? AND report_type = ? AND report_date = ? "
            "AND status IN ('ok', 'empty', 'gone')");
        s.bind(1, source).bind(2, reportType).bind(3, date);
        // A row exists only for a settled day, so a day that is pending, failed or never recorded
        // gives false.
        return s.step();
    });
}

ReportDayStats Warehouse::reportDayStats(const std::string& source, const std::string& reportType) {
    return read([&](Db& db) { return readReportDayStats(db, source, reportType); });
}

// A comparison yields 1 or 0 in SQLite, so each SUM counts one status. With ok on 2024-01-01,
// empty on 01-02 and gone on 01-03, the counts are 1, 1, 1 and 0 pending, and the range ends at
// 01-02. Dates compare as text, which is right for year-first dates of fixed width.
ReportDayStats Warehouse::readReportDayStats(Db& db, const std::string& source, const std::string& reportType) {
    // One pass over the rows gives the same figures as a count per status
    // plus the range of the ok and empty days ('error' days count nowhere).
    Statement& s = db.prepare(
        "SELECT COALESCE(SUM(status = 'ok'), 0), COALESCE(SUM(status = 'empty'), 0), "
        "COALESCE(SUM(status = 'gone'), 0), COALESCE(SUM(status = 'pending'), 0), "
        "MIN(CASE WHEN status IN ('ok', 'empty') THEN report_date END), "
        "MAX(CASE WHEN status IN ('ok', 'empty') THEN report_date END) "
        "FROM report_days WHERE source = ? AND report_type = ?");
    s.bind(1, source).bind(2, reportType);
    ReportDayStats stats;
    // An aggregate without GROUP BY returns one row even when nothing matches: the sums are then
    // NULL, turned to 0 by COALESCE, and both dates stay absent.
    if (s.step()) {
        stats.ok = s.int64(0);
        stats.empty = s.int64(1);
        stats.gone = s.int64(2);
        stats.pending = s.int64(3);
        stats.minDate = s.optText(4);
        stats.maxDate = s.optText(5);
    }
    s.reset();
    return stats;
}

// Repeated requests are not merged, and an absent app or source is stored as NULL.
void Warehouse::enqueueSyncRequest(const OptText& appId, const OptText& source) {
    const std::string now = nowText();
    write([&](Db& db) {
        db.prepare("INSERT INTO sync_requests (app_id, source, requested_at, status) VALUES (?, ?, ?, 'pending')")
            .bind(1, appId)
            .bind(2, source)
            .bind(3, now)
            .run();
    });
}

std::vector<SyncRequestRow> Warehouse::pendingSyncRequests() {
    return read([](Db& db) {
        std::vector<SyncRequestRow> rows;
        // Reading does not claim a request: it is returned again by each call until
        // markSyncRequestProcessed changes its status.
        Statement& s = db.prepare("SELECT id, app_id, source FROM sync_requests WHERE status = 'pending' ORDER BY id ASC");
        while (s.step()) rows.push_back(SyncRequestRow{s.int64(0), s.optText(1), s.optText(2)});
        return rows;
    });
}

// The row stays in the table as done, and the statement does not check the earlier status, so
// marking it again only moves processed_at.
void Warehouse::markSyncRequestProcessed(std::int64_t id) {
    const std::string now = nowText();
    write([&](Db& db) {
        db.prepare("UPDATE sync_requests SET status = 'done', processed_at = ? WHERE id = ?")
            .bind(1, now)
            .bind(2, id)
            .run();
    });
}


}  // namespace qelt
