#include "warehouse/Warehouse.h"

#include <sqlite3.h>

#include <openssl/crypto.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <set>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FirstFailure.h"
#include "core/QeltPaths.h"
#include "warehouse/WarehouseFileNames.h"
#include "warehouse/WarehouseKeyStore.h"
#include "warehouse/WarehouseSchema.h"

namespace qelt {

using namespace warehousefiles;

namespace {

// While opening, the other program may be creating or migrating the same new
// file; wait that long for its lock instead of failing at once. After the
// opening only write blocks wait (kWriteBusyTimeoutMs).
constexpr int kOpeningBusyTimeoutMs = 10000;
// Files renamed over the path, each between the look at the path and
// SQLite's open, before the opening gives up.
constexpr int kOpeningAttempts = 5;


void prepareFolderAndFiles(const std::filesystem::path& file) {
    if (file.has_parent_path()) {
        const std::filesystem::path folder = file.parent_path();
        std::error_code ec;
        if (!std::filesystem::exists(folder, ec)) {
            if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path());
            if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
                throw std::filesystem::filesystem_error("Cannot create the warehouse folder", folder,
                                                        std::error_code(errno, std::generic_category()));
            }
        }
        tightenMode(folder, kFolderMode);
    }
    // A new database file starts empty with its final mode, so SQLite never
    // creates it (or its siblings) with the process's default mode.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd >= 0) ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm"}) tightenMode(file.string() + suffix, kFileMode);
}

// A file that already holds a warehouse: its key must exist, never be made anew.
bool holdsData(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    return !ec && size > 0;
}

// Whether the process that wrote (pid, start) still runs. Start times tell a
// reused pid apart; a missing start (0) trusts the pid alone.
std::int64_t processStartTime(std::int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    // Fields after the command: state is the 3rd overall, starttime the 22nd.
    for (int i = 3; i <= 22 && (rest >> field); ++i) {
        if (i == 22) return std::strtoll(field.c_str(), nullptr, 10);
    }
    return 0;
}

}  // namespace

std::int64_t currentProcessStartTime() {
    static const std::int64_t start = processStartTime(::getpid());
    return start;
}

namespace {

bool processRuns(std::int64_t pid, std::int64_t start) {
    if (pid <= 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    return start == 0 || processStartTime(pid) == start;
}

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
    w->m_secrets = secrets;

    rejectPlaintextDatabaseIfPresent(file);
    const bool existing = holdsData(file);
    SecretBytes key = existing ? WarehouseKeyStore::loadExisting(*secrets) : WarehouseKeyStore::loadOrCreate(*secrets);
    try {
        try {
            prepareFolderAndFiles(file);
        } catch (const std::filesystem::filesystem_error& e) {
            if (isNoSpace(e.code().value())) throw WarehouseFullError(SQLITE_FULL);
            throw;
        }
        w->openConnection(key);
    } catch (...) {
        OPENSSL_cleanse(key.data(), key.size());
        w->closeConnection();
        throw;
    }
    OPENSSL_cleanse(key.data(), key.size());
    // The opening stands without it (the next one tries again), but a source
    // left "syncing" must not go unexplained: the failure is kept and logged.
    FirstFailure repair;
    repair.attempt([&] { w->repairInterruptedSyncs(); });
    repair.log("warehouse: interrupted syncs not repaired");
    w->m_repairFailure = repair.first();
    return w;
}

std::unique_ptr<Warehouse> Warehouse::openDefault(std::shared_ptr<SecretStore> secrets,
                                                  std::shared_ptr<const Clock> clock) {
    return open(QeltPaths::warehousePath(), std::move(secrets), std::move(clock));
}

namespace {

// Whether the opening's failure on connection `h` is a full disk: SQLite's
// own "full", a -shm or -wal that could not grow, which fails as a plain
// I/O error (a short write, a shared-memory size error), or one that could
// not be made ("unable to open"), whose errno says so.
bool noRoom(sqlite3* h, const SqliteError& error) noexcept {
    return error.code() == SQLITE_FULL ||
           ((error.code() == SQLITE_IOERR || error.code() == SQLITE_CANTOPEN) && isNoSpace(sqlite3_system_errno(h)));
}

}  // namespace

void Warehouse::openConnection(const SecretBytes& key) {
    // Choosing the name and the first read are one step under the folder
    // lock: until the connection has the WAL and index of its name open (and
    // their locks show them in use), another opening in the folder could take
    // that name for another file, or take the WAL for one an ended program
    // left. The path may name another file by the time SQLite opens it: the
    // file is the one the connection's descriptor holds, and a file other
    // than the one chosen is chosen again.
    std::optional<FolderLock> folder(std::in_place, m_path);
    OpenedFile opened;
    sqlite3* h = nullptr;
    for (int attempt = 1;; ++attempt) {
        const OpeningName chosen = chooseOpeningName(m_path, key);
        h = openKeyed(chosen.name, key, chosen.viaLink ? 0 : SQLITE_OPEN_CREATE, &opened);
        if (!opened.known) opened.file = chosen.file;  // a VFS that does not say: the file chosen
        if (sameFile(opened.file.st, chosen.file.st)) {
            m_sqliteName = chosen.name;
            m_viaLink = chosen.viaLink;
            break;
        }
        sqlite3_close_v2(h);
        if (attempt == kOpeningAttempts) throw WarehouseFileGoneError(WarehouseFileState::replaced, m_path);
    }
    m_fileIdentity = {true, opened.file.st.st_dev, opened.file.st.st_ino};
    holdFile(opened.file.st, m_sqliteName);
    m_holdsFile = true;
    {
        std::lock_guard g(m_handleMutex);
        m_handle = h;
    }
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

    // The first read, of the header on page 1 alone: a wrong key or a file
    // that is no database fails here, before anything is written.
    try {
        retryWhileBusy([&] { execRaw(h, "PRAGMA user_version"); });
    } catch (const SqliteError& e) {
        if (e.code() == SQLITE_NOTADB) throwKeyMismatch(m_path);
        // An existing file's WAL index (-shm) is made and grown on this read.
        if (noRoom(h, e)) throw WarehouseFullError(e.code());
        throw;
    }
    // Past page 1 the key is known good: a page that does not decrypt or
    // parse is damage, said as such (with the file) rather than SQLite's
    // bare "file is not a database".
    try {
        retryWhileBusy([&] { execRaw(h, "SELECT count(*) FROM sqlite_master"); });
        retryWhileBusy([&] { execRaw(h, "PRAGMA journal_mode = WAL"); });
        // The WAL now stands beside the name (a new file's from the switch):
        // opened by the path, the record says whose it is.
        if (!m_viaLink) {
            writeWalOwner(m_path, opened.file);
            noteSiblings();
        }
        folder.reset();
        // Every page read from disk is decrypted; a year of a large account is far
        // larger than SQLite's default 2 MB cache, so keep up to 64 MiB of pages.
        // (It reads the schema, so it runs under the opening's busy handling.)
        retryWhileBusy([&] { execRaw(h, "PRAGMA cache_size = -65536"); });

        m_db = std::make_unique<Db>(h);
        retryWhileBusy([&] { migrate(); });
    } catch (const SqliteError& e) {
        if (isDamage(e)) throw WarehouseDamagedError(e.code(), e.description(), m_path);
        if (noRoom(h, e)) throw WarehouseFullError(e.code());
        throw;
    }
    sqlite3_busy_timeout(h, 0);
}

// ---- The file at the path -------------------------------------------------------

void Warehouse::noteSiblings() {
    auto note = [&](const char* suffix, FileIdentity& id) {
        struct stat sib {};
        if (::stat((m_path.string() + suffix).c_str(), &sib) == 0) id = {true, sib.st_dev, sib.st_ino};
    };
    note("-wal", m_walIdentity);
    note("-shm", m_shmIdentity);
}

std::filesystem::path Warehouse::walPath() const { return m_sqliteName + "-wal"; }

bool Warehouse::checkpoint() noexcept {
    if (m_blockThread.load() == std::this_thread::get_id()) return false;  // a block's own transaction stands
    std::lock_guard lock(m_mutex);
    if (!m_db || m_damage || fileState() != WarehouseFileState::inPlace) return false;
    sqlite3* h = m_db->handle();
    // TRUNCATE waits (through the busy handler) for readers to move on, then
    // empties the WAL: a reader still inside after the wait only delays it.
    sqlite3_busy_timeout(h, kCheckpointWaitMs);
    int frames = 0;
    int folded = 0;
    const int rc = sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &frames, &folded);
    sqlite3_busy_timeout(h, 0);
    if (rc == SQLITE_OK) return true;
    std::fprintf(stderr, "warehouse: the WAL was not folded into the file (%d of %d frames): %s\n", folded, frames,
                 sqlite3_errmsg(h));
    return false;
}

WarehouseFileState Warehouse::fileState() {
    const WarehouseFileState known = m_fileState.load();
    if (known != WarehouseFileState::inPlace) return known;
    struct stat st {};
    WarehouseFileState now = WarehouseFileState::inPlace;
    if (::stat(m_path.c_str(), &st) != 0) {
        // Only "nothing there" counts; a folder we may not look into says nothing.
        if (errno == ENOENT || errno == ENOTDIR) now = WarehouseFileState::gone;
    } else if (!m_fileIdentity.is(st)) {
        now = WarehouseFileState::replaced;
    }
    if (now != WarehouseFileState::inPlace) {
        WarehouseFileState expected = WarehouseFileState::inPlace;
        m_fileState.compare_exchange_strong(expected, now);
    }
    return m_fileState.load();
}

bool Warehouse::FileIdentity::standsAt(const std::string& path) const noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && is(st);
}

void Warehouse::detachFromPath() noexcept {
    // Opened by its link, closing checkpoints into the file the link names,
    // wherever it now is, and touches nothing at the path.
    if (!m_handle || m_viaLink || m_fileState.load() == WarehouseFileState::inPlace) return;

    // Opened by the path itself: closing would checkpoint the WAL into the
    // (deleted) file and then delete "<path>-wal" and "<path>-shm" by name,
    // which may belong to a new warehouse at the path by now.
    sqlite3_db_config(m_handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

    // The WAL's frames go into the file we hold open (a checkpoint works
    // through the connection's descriptors, never by name), whether the WAL
    // still stands at the path or went with the file. Our own WAL still at
    // the path would be applied by the next opening to whatever file stands
    // there: it goes. A WAL of a new warehouse at the path is not ours and
    // stays.
    if (!m_damage) sqlite3_wal_checkpoint_v2(m_handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    const std::string wal = m_path.string() + "-wal";
    if (!m_walIdentity.standsAt(wal)) return;
    ::unlink(wal.c_str());
    const std::string shm = m_path.string() + "-shm";
    if (m_shmIdentity.standsAt(shm)) ::unlink(shm.c_str());
}

void Warehouse::letGoOfFile() noexcept {
    if (!m_holdsFile) return;
    m_holdsFile = false;
    warehousefiles::letGoOfFile(m_path, m_sqliteName, m_viaLink, m_fileIdentity.device, m_fileIdentity.inode);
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

// ---- Damage -------------------------------------------------------------------------

bool Warehouse::isDamage(const SqliteError& error) noexcept {
    return error.code() == SQLITE_CORRUPT || error.code() == SQLITE_NOTADB;
}

// SQLite's own "full", or a plain I/O error whose errno says so (a -shm or
// -wal that could not grow during a write, as at opening).
bool Warehouse::isDiskFull(const SqliteError& error) noexcept {
    return error.code() == SQLITE_FULL ||
           ((error.code() == SQLITE_IOERR || error.code() == SQLITE_CANTOPEN) && isNoSpace(error.systemErrno()));
}

void Warehouse::noteDamage(const SqliteError& error) {
    std::lock_guard lock(m_mutex);
    if (!m_damage) {
        m_damage = error.description();
        m_damageCode = error.code();
    }
    // A connection that met a damaged page can keep failing with unrelated
    // errors ("out of memory") on every later statement.
    if (m_db) m_needsReopen.store(true);
}

void Warehouse::reopenConnection() {
    SecretBytes key = WarehouseKeyStore::loadExisting(*m_secrets);
    sqlite3* h = nullptr;
    try {
        h = openKeyed(m_sqliteName, key, 0);
    } catch (...) {
        OPENSSL_cleanse(key.data(), key.size());
        throw;
    }
    OPENSSL_cleanse(key.data(), key.size());
    try {
        execRaw(h, "PRAGMA cache_size = -65536");
        execRaw(h, "SELECT count(*) FROM sqlite_master");
    } catch (...) {
        sqlite3_close_v2(h);
        throw;
    }
    m_db->clearCache();
    std::lock_guard g(m_handleMutex);
    sqlite3_close_v2(m_handle);
    m_handle = h;
    m_db = std::make_unique<Db>(h);
    m_queryOnly = false;
    m_needsReopen.store(false);
}

std::int64_t Warehouse::repairInterruptedSyncs() {
    // Every opening asks; only a leftover takes the write lock, so a start
    // beside the other program's sync doesn't wait for it.
    const bool leftovers = read([](Db& db) {
        Statement& st = db.prepare(
            "SELECT EXISTS(SELECT 1 FROM sync_runs WHERE finished_at IS NULL) "
            "OR EXISTS(SELECT 1 FROM sync_state WHERE status = 'syncing')");
        const bool any = st.step() && st.int64(0) != 0;
        st.reset();
        return any;
    });
    if (!leftovers) return 0;
    const std::string now = nowText();
    return write([&](Db& db) {
        // Open runs of processes that have ended are closed first; a source
        // still "syncing" with no open run of a live process is then repaired.
        struct OpenRun {
            std::int64_t id;
            bool alive;
        };
        std::vector<OpenRun> runs;
        Statement& open = db.prepare(
            "SELECT id, COALESCE(process_id, 0), COALESCE(process_start, 0) FROM sync_runs WHERE finished_at IS NULL");
        while (open.step()) runs.push_back({open.int64(0), processRuns(open.int64(1), open.int64(2))});
        Statement& close = db.prepare("UPDATE sync_runs SET finished_at = ?, error = ? WHERE id = ?");
        for (const OpenRun& run : runs) {
            if (run.alive) continue;
            close.bind(1, now).bind(2, kInterruptedSyncMessage).bind(3, run.id);
            close.run();
            close.reset();
        }
        db.prepare(
              "UPDATE sync_state SET status = 'error', last_error = ? WHERE status = 'syncing' AND NOT EXISTS ("
              "SELECT 1 FROM sync_runs r WHERE r.app_id = sync_state.app_id AND r.source = sync_state.source "
              "AND r.finished_at IS NULL)")
            .bind(1, kInterruptedSyncMessage)
            .run();
        return static_cast<std::int64_t>(db.changes());
    });
}

// ---- Blocks -----------------------------------------------------------------------

Warehouse::Block::Block(Warehouse& w, bool write) : m_w(w) {
    if (w.m_blockThread.load() == std::this_thread::get_id()) {
        throw QeltError("A warehouse block cannot start inside another block.");
    }
    m_lock = std::unique_lock(w.m_mutex);
    if (!w.m_db) throw WarehouseClosedError();
    if (write) {
        const WarehouseFileState file = w.fileState();
        if (file != WarehouseFileState::inPlace) throw WarehouseFileGoneError(file, w.m_path);
    }
    if (w.m_damage) {
        if (write) throw WarehouseDamagedError(w.m_damageCode, *w.m_damage);
        if (w.m_needsReopen.load()) {
            try {
                w.reopenConnection();
            } catch (const SqliteError& e) {
                throw WarehouseDamagedError(e.code(), e.description());
            }
        }
    }
    w.m_blockThread.store(std::this_thread::get_id());
    Db& db = *w.m_db;
    // Only a write waits for the other program's lock; a read never needs it.
    sqlite3_busy_timeout(db.handle(), write ? kWriteBusyTimeoutMs : 0);
    try {
        // The mode stays set between blocks: only a change of kind pays for it.
        if (w.m_queryOnly == write) {
            db.prepare(write ? "PRAGMA query_only = 0" : "PRAGMA query_only = 1").run();
            w.m_queryOnly = !write;
        }
        db.prepare(write ? "BEGIN IMMEDIATE" : "BEGIN").run();
    } catch (...) {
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
    (void)fileState();
    detachFromPath();
    const int rc = sqlite3_close(m_handle);
    if (rc != SQLITE_OK) {
        const std::string msg = sqlite3_errmsg(m_handle);
        // Closes once the last statement is gone; the handle is unusable from here on.
        sqlite3_close_v2(m_handle);
        m_handle = nullptr;
        m_db.reset();
        letGoOfFile();
        throw SqliteError(rc, msg);
    }
    m_handle = nullptr;
    m_db.reset();
    letGoOfFile();
}

void Warehouse::closeConnection() noexcept {
    if (m_db) m_db->clearCache();
    std::lock_guard g(m_handleMutex);
    detachFromPath();
    if (m_handle) sqlite3_close_v2(m_handle);
    m_handle = nullptr;
    m_db.reset();
    letGoOfFile();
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
