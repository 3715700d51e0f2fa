#include "warehouse/Warehouse.h"

#include <sqlite3.h>

#include <openssl/crypto.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>

#include "core/QeltPaths.h"
#include "warehouse/WarehouseKeyStore.h"
#include "warehouse/WarehouseSchema.h"

namespace qelt {

namespace {

// While opening, the other program may be creating or migrating the same new
// file; wait that long for its lock instead of failing at once. After the
// opening there is no busy timeout: a statement meeting the other program's
// lock fails at once.
constexpr int kOpeningBusyTimeoutMs = 10000;

constexpr std::string_view kPlaintextHeader = "SQLite format 3";

// Refuses a file that starts with the unencrypted SQLite header. A missing,
// unreadable or shorter file passes; nothing is ever changed on disk.
void rejectPlaintextDatabaseIfPresent(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::array<char, kPlaintextHeader.size()> head{};
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    const bool match = in.gcount() == static_cast<std::streamsize>(head.size()) &&
                       std::string_view(head.data(), head.size()) == kPlaintextHeader;
    in.close();
    if (match) {
        throw BrantwellError(BrantwellError::UnencryptedWarehouse,
                             "Found an unencrypted warehouse at " + path.string() +
                                 ". Delete that file (and any -wal/-shm siblings), then relaunch Korvani so a "
                                 "SQLCipher-encrypted warehouse can be created.");
    }
}

void execRaw(sqlite3* h, const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(h, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw SqliteError(rc, msg, sqlite3_extended_errcode(h));
    }
}

void execQuietly(sqlite3* h, const char* sql) noexcept { sqlite3_exec(h, sql, nullptr, nullptr, nullptr); }

// Resets every statement of the connection that is still mid-way, so the
// block's transaction can end cleanly.
void resetBusyStatements(sqlite3* h) noexcept {
    for (sqlite3_stmt* s = sqlite3_next_stmt(h, nullptr); s; s = sqlite3_next_stmt(h, s)) {
        if (sqlite3_stmt_busy(s)) sqlite3_reset(s);
    }
}

}  // namespace

// ---- Opening --------------------------------------------------------------------

Warehouse::Warehouse(std::filesystem::path path, std::shared_ptr<const Clock> clock)
    : m_path(std::move(path)), m_clock(clock ? std::move(clock) : systemClock()) {}

Warehouse::~Warehouse() {
    try {
        close();
    } catch (...) {
        closeConnection();
    }
}

std::unique_ptr<Warehouse> Warehouse::open(const std::filesystem::path& file, std::shared_ptr<SecretStore> secrets,
                                           std::shared_ptr<const Clock> clock) {
    if (!secrets) throw QeltError("The warehouse needs a secret store for its key.");
    std::unique_ptr<Warehouse> w(new Warehouse(file, std::move(clock)));

    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    rejectPlaintextDatabaseIfPresent(file);

    SecretBytes key = WarehouseKeyStore::loadOrCreate(*secrets);
    try {
        w->openConnection(key);
    } catch (...) {
        OPENSSL_cleanse(key.data(), key.size());
        w->closeConnection();
        throw;
    }
    OPENSSL_cleanse(key.data(), key.size());
    return w;
}

std::unique_ptr<Warehouse> Warehouse::openDefault(std::shared_ptr<SecretStore> secrets,
                                                  std::shared_ptr<const Clock> clock) {
    return open(QeltPaths::warehouseURL(), std::move(secrets), std::move(clock));
}

void Warehouse::openConnection(const SecretBytes& key) {
    sqlite3* h = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(m_path.c_str(), &h, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
        sqlite3_close(h);
        throw SqliteError(rc, msg);
    }
    {
        std::lock_guard g(m_handleMutex);
        m_handle = h;
    }
    sqlite3_extended_result_codes(h, 0);

    // The key goes in as bytes with their length: it may hold 0x00.
    throwIfSqliteError(h, sqlite3_key(h, key.data(), static_cast<int>(key.size())));
    execRaw(h, "PRAGMA foreign_keys = ON");
    sqlite3_busy_timeout(h, kOpeningBusyTimeoutMs);

    // SQLite skips the busy handler in a few places (a file switching to
    // WAL, a WAL being recovered), so the opening steps, each safe to repeat,
    // are also retried until the same deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpeningBusyTimeoutMs);
    auto retryWhileBusy = [&](auto&& step) {
        for (;;) {
            try {
                step();
                return;
            } catch (const SqliteError& e) {
                if (e.code() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };

    // The first read of the schema: a wrong key or a file that is no
    // database fails here, before anything is written.
    retryWhileBusy([&] { execRaw(h, "SELECT count(*) FROM sqlite_master"); });
    retryWhileBusy([&] { execRaw(h, "PRAGMA journal_mode = WAL"); });
    // Every page read from disk is decrypted; a year of a large account is far
    // larger than SQLite's default 2 MB cache, so keep up to 64 MiB of pages.
    // (It reads the schema, so it runs under the opening's busy handling.)
    retryWhileBusy([&] { execRaw(h, "PRAGMA cache_size = -65536"); });

    m_db = std::make_unique<Db>(h);
    retryWhileBusy([&] { migrate(); });
    sqlite3_busy_timeout(h, 0);
}

void Warehouse::migrate() {
    sqlite3* h = m_handle;
    auto applied = [&] {
        std::set<std::string> names;
        Statement s(h, "SELECT identifier FROM grdb_migrations");
        while (s.step()) names.insert(s.text(0));
        return names;
    };
    bool hasTable = false;
    {
        Statement s(h, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'grdb_migrations'");
        hasTable = s.step();
    }
    if (!hasTable) execRaw(h, std::string(kMigrationsTableSql).c_str());

    const std::set<std::string> done = applied();
    for (const WarehouseMigration& m : warehouseMigrations()) {
        if (done.count(std::string(m.identifier))) continue;
        execRaw(h, "PRAGMA foreign_keys = OFF");
        try {
            execRaw(h, "BEGIN IMMEDIATE");
            // Another process may have applied it while we waited for the lock.
            bool already = false;
            {
                Statement s(h, "SELECT 1 FROM grdb_migrations WHERE identifier = ?");
                s.bind(1, m.identifier);
                already = s.step();
            }
            if (!already) {
                execRaw(h, std::string(m.sql).c_str());
                Statement ins(h, "INSERT INTO grdb_migrations (identifier) VALUES (?)");
                ins.bind(1, m.identifier);
                ins.run();
                Statement check(h, "PRAGMA foreign_key_check");
                if (check.step()) throw SqliteError(SQLITE_CONSTRAINT, "FOREIGN KEY constraint failed");
            }
            execRaw(h, "COMMIT");
        } catch (...) {
            if (!sqlite3_get_autocommit(h)) execQuietly(h, "ROLLBACK");
            execQuietly(h, "PRAGMA foreign_keys = ON");
            throw;
        }
        execRaw(h, "PRAGMA foreign_keys = ON");
    }
}

// ---- Blocks -----------------------------------------------------------------------

Warehouse::Block::Block(Warehouse& w, bool write) : m_w(w), m_write(write) {
    if (w.m_blockThread.load() == std::this_thread::get_id()) {
        throw QeltError("A warehouse block cannot start inside another block.");
    }
    m_lock = std::unique_lock(w.m_mutex);
    if (!w.m_db) throw WarehouseClosedError();
    w.m_blockThread.store(std::this_thread::get_id());
    Db& db = *w.m_db;
    try {
        if (write) {
            db.prepare("BEGIN IMMEDIATE").run();
        } else {
            db.prepare("PRAGMA query_only = 1").run();
            db.prepare("BEGIN").run();
        }
    } catch (...) {
        if (!write) execQuietly(db.handle(), "PRAGMA query_only = 0");
        w.m_blockThread.store(std::thread::id{});
        throw;
    }
    m_open = true;
}

void Warehouse::Block::finish() {
    Db& db = *m_w.m_db;
    resetBusyStatements(db.handle());
    db.prepare("COMMIT").run();
    m_open = false;
}

Warehouse::Block::~Block() {
    sqlite3* h = m_w.m_db->handle();
    if (m_open) {
        resetBusyStatements(h);
        if (!sqlite3_get_autocommit(h)) execQuietly(h, "ROLLBACK");
    }
    if (!m_write) execQuietly(h, "PRAGMA query_only = 0");
    m_w.m_blockThread.store(std::thread::id{});
}

// ---- Interrupt and close --------------------------------------------------------

void Warehouse::interrupt() noexcept {
    std::lock_guard g(m_handleMutex);
    if (m_handle) sqlite3_interrupt(m_handle);
}

void Warehouse::close() {
    if (m_blockThread.load() == std::this_thread::get_id()) {
        throw QeltError("The warehouse cannot be closed inside one of its blocks.");
    }
    std::lock_guard lock(m_mutex);
    if (!m_db) return;
    m_db->clearCache();
    std::lock_guard g(m_handleMutex);
    const int rc = sqlite3_close(m_handle);
    if (rc != SQLITE_OK) {
        const std::string msg = sqlite3_errmsg(m_handle);
        // Closes once the last statement is gone; the handle is unusable from here on.
        sqlite3_close_v2(m_handle);
        m_handle = nullptr;
        m_db.reset();
        throw SqliteError(rc, msg);
    }
    m_handle = nullptr;
    m_db.reset();
}

void Warehouse::closeConnection() noexcept {
    if (m_db) m_db->clearCache();
    std::lock_guard g(m_handleMutex);
    if (m_handle) sqlite3_close_v2(m_handle);
    m_handle = nullptr;
    m_db.reset();
}

bool Warehouse::isClosed() const {
    std::lock_guard g(m_handleMutex);
    return m_handle == nullptr;
}

std::string Warehouse::nowText() const {
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(m_clock->now()));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace qelt
