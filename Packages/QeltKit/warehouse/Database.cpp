/*
 * Wraps SQLite's C calls and turns their failures into SqliteError, which carries the primary
 * code, a message, the extended code and, for I/O and full-disk errors, the system errno. Db keeps
 * prepared statements in a cache keyed by SQL text; callers bind values, step, and read columns
 * while step() returns true. A Statement owns its handle, but Db doesn't close the connection
 * here, so its cache must be cleared or the Db destroyed before the connection is closed.
 */
#include "warehouse/Database.h"

#include <sqlite3.h>

#include <utility>

namespace qelt {

namespace {

// The errno of the connection's last I/O failure, for an I/O error only: a
// full disk fails some writes as a plain I/O error that only errno names.
int systemErrnoOf(sqlite3* db, int rc) {
    // The mask strips the extended part: SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10,
    // SQLITE_IOERR.
    return db && ((rc & 0xff) == SQLITE_IOERR || (rc & 0xff) == SQLITE_FULL) ? sqlite3_system_errno(db) : 0;
}

[[noreturn]] void throwSqlite(sqlite3* db, int rc) {
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    // The connection's message belongs to its last failing call; for a code
    // that didn't come from the connection fall back to SQLite's generic text.
    const char* msg = (db && (sqlite3_errcode(db) & 0xff) == (rc & 0xff)) ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The connection's extended code is used only if it belongs to the same failure: rc 19 with
    // 1555 reports 1555, but with an unrelated code rc itself is reported.
    throw SqliteError(rc & 0xff, msg ? msg : "unknown SQLite error", (extended & 0xff) == (rc & 0xff) ? extended : rc,
                      systemErrnoOf(db, rc));
}

}  // namespace

// ROW and DONE are how sqlite3_step reports success, so they pass as well as OK.
void throwIfSqliteError(sqlite3* db, int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    throwSqlite(db, rc);
}

// ---- Statement --------------------------------------------------------------

Statement::Statement(sqlite3* db, std::string_view sql) : m_db(db) {
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &m_stmt, &tail);
    if (rc != SQLITE_OK) {
        // A constructor that throws never gets its destructor run, so cleanup happens here.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throwSqlite(db, rc);
    }
    // Blank or comment-only SQL prepares without error but yields no statement.
    if (!m_stmt) throw SqliteError(SQLITE_MISUSE, "empty SQL statement");
}

Statement::~Statement() {
    if (m_stmt) sqlite3_finalize(m_stmt);
}

// The source is left with null handles, so the statement is finalized once.
Statement::Statement(Statement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (m_stmt) sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

void Statement::check(int rc) const {
    if (rc != SQLITE_OK) throwSqlite(m_db, rc);
}

// Parameters count from 1, while the column readers below count from 0.
Statement& Statement::bind(int index, std::nullptr_t) {
    check(sqlite3_bind_null(m_stmt, index));
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

Statement& Statement::bind(int index, int value) {
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    check(sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

Statement& Statement::bind(int index, bool value) {
    check(sqlite3_bind_int64(m_stmt, index, value ? 1 : 0));
    return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before step().
Statement& Statement::bind(int index, std::string_view value) {
    // A non-null pointer even for the empty text, so it binds '' and not NULL.
    check(sqlite3_bind_text64(m_stmt, index, value.empty() ? "" : value.data(), value.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }

Statement& Statement::bind(int index, const char* value) {
    if (!value) return bind(index, nullptr);
    return bind(index, std::string_view(value));
}

bool Statement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Keep the connection's message before the reset can touch it.
    const int extended = sqlite3_extended_errcode(m_db);
    const std::string msg = sqlite3_errmsg(m_db);
    const int systemErrno = systemErrnoOf(m_db, rc);
    // Makes the statement usable again; the reset repeats the step's error, so its result is
    // ignored.
    sqlite3_reset(m_stmt);
    throw SqliteError(rc & 0xff, msg, extended, systemErrno);
}

void Statement::run() {
    while (step()) {
    }
}

// sqlite3_reset alone keeps the old bindings. Clearing them makes a parameter that isn't bound
// again NULL instead of its previous value.
void Statement::reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(m_stmt, col); }

double Statement::real(int col) const { return sqlite3_column_double(m_stmt, col); }

std::string Statement::text(int col) const { return std::string(textView(col)); }

// The view points into SQLite's memory and ends with the next step, reset or finalize. NULL and ''
// both give an empty view; optText tells them apart.
std::string_view Statement::textView(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    if (!p) return {};
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, col))};
}

std::optional<std::string> Statement::optText(int col) const {
    if (isNull(col)) return std::nullopt;
    return text(col);
}

std::optional<std::int64_t> Statement::optInt64(int col) const {
    if (isNull(col)) return std::nullopt;
    return int64(col);
}

std::optional<double> Statement::optReal(int col) const {
    if (isNull(col)) return std::nullopt;
    return real(col);
}

bool Statement::isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }

int Statement::columnCount() const { return sqlite3_column_count(m_stmt); }

std::string Statement::columnName(int col) const {
    const char* n = sqlite3_column_name(m_stmt, col);
    return n ? n : "";
}

// ---- Db ------------------------------------------------------------------------

Db::~Db() { clearCache(); }

// The same SQL text returns the same Statement, reset, so preparing it again while still reading
// its rows ends that read. The reference lasts until clearCache().
Statement& Db::prepare(std::string_view sql) {
    auto it = m_cache.find(std::string(sql));
    if (it == m_cache.end()) {
        auto stmt = std::make_unique<Statement>(m_db, sql);
        it = m_cache.emplace(std::string(sql), std::move(stmt)).first;
    } else {
        it->second->reset();
    }
    return *it->second;
}

// Unlike prepare(), runs several statements separated by semicolons; those before a failing one
// stay in effect unless a transaction surrounds them.
void Db::exec(std::string_view sql) {
    const std::string text(sql);
    char* err = nullptr;
    const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw SqliteError(rc & 0xff, msg, sqlite3_extended_errcode(m_db), systemErrnoOf(m_db, rc));
    }
}

std::int64_t Db::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }

int Db::changes() const { return sqlite3_changes(m_db); }

void Db::clearCache() noexcept { m_cache.clear(); }

}  // namespace qelt
