#pragma once
// Helpers of the warehouse tests that run a second process beside the test:
// a forked child, a connection by plain SQLCipher as other programs open the
// file, and a folder with a warehouse and its backup.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "WarehouseTestUtil.h"
#include "support/TempWarehouse.h"
#include "warehouse/WarehouseKeyStore.h"

namespace qelt::testing {

namespace fs = std::filesystem;

inline std::set<std::string> entriesOf(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

inline bool nonEmpty(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && fs::file_size(p, ec) > 0;
}

// A file as the owner record names it: "<dev>-<ino>" and birth
// "<sec>.<nsec>", in hex.
inline std::string identityWord(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return "missing";
    std::ostringstream out;
    out << std::hex << static_cast<unsigned long long>(st.st_dev) << "-" << static_cast<unsigned long long>(st.st_ino);
    return out.str();
}

inline std::string birthWord(const fs::path& p) {
    struct statx x {};
    if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME, &x) != 0 || (x.stx_mask & STATX_BTIME) == 0) return "none";
    std::ostringstream out;
    out << std::hex << static_cast<unsigned long long>(x.stx_btime.tv_sec) << "." << x.stx_btime.tv_nsec;
    return out.str();
}

// Another process, forked before this one opens anything (SQLite's state of
// open files is not for sharing across a fork). It runs `body`, which talks
// to the test through report() and awaitGo(), and exits with body's result.
class Child final {
public:
    struct Channel {
        int toTest;
        int fromTest;
        void report() const {
            const char c = 'r';
            (void)!::write(toTest, &c, 1);
        }
        // The test's next command (0 when the test ended).
        char awaitGo() const {
            char c = 0;
            (void)!::read(fromTest, &c, 1);
            return c;
        }
    };

    explicit Child(const std::function<int(const Channel&)>& body) {
        int up[2];
        int down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            int rc = 90;
            try {
                rc = body(Channel{up[1], down[0]});
            } catch (...) {
                rc = 91;
            }
            ::_exit(rc);
        }
        ::close(up[1]);
        ::close(down[0]);
        m_fromChild = up[0];
        m_toChild = down[1];
    }
    ~Child() {
        if (m_pid > 0 && !m_waited) {
            ::kill(m_pid, SIGKILL);
            (void)wait();
        }
        if (m_fromChild >= 0) ::close(m_fromChild);
        if (m_toChild >= 0) ::close(m_toChild);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] bool started() const { return m_pid > 0; }
    [[nodiscard]] pid_t pid() const { return m_pid; }
    // Waits for the child's next report; false when it ended instead.
    [[nodiscard]] bool awaitReport() const {
        char c = 0;
        return ::read(m_fromChild, &c, 1) == 1;
    }
    // The same, failing (false) instead of waiting past `limit`: for a
    // child that may hang, so that a fault ends the test instead of the suite.
    [[nodiscard]] bool awaitReportWithin(std::chrono::seconds limit) const {
        struct pollfd p {m_fromChild, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready > 0) return awaitReport();
            if (ready < 0 && errno != EINTR) return false;
        }
    }
    void go(char command = 'g') const { (void)!::write(m_toChild, &command, 1); }
    void kill() const { ::kill(m_pid, SIGKILL); }
    // The exit code, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_waited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = -1;
    int m_fromChild = -1;
    int m_toChild = -1;
    bool m_waited = false;
};

// A connection by plain SQLCipher with the warehouse key, as SQLCipher's own
// tools or an earlier version of the programs open the file: by its path.
struct PlainConnection {
    sqlite3* h = nullptr;
    PlainConnection(const fs::path& file, const SecretBytes& key, int flags = SQLITE_OPEN_READWRITE) {
        if (sqlite3_open_v2(file.c_str(), &h, flags, nullptr) != SQLITE_OK) return;
        sqlite3_key(h, key.data(), static_cast<int>(key.size()));
    }
    ~PlainConnection() { close(); }
    PlainConnection(const PlainConnection&) = delete;
    PlainConnection& operator=(const PlainConnection&) = delete;
    void close() {
        sqlite3_close(h);
        h = nullptr;
    }
    bool exec(const std::string& sql) { return sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    std::optional<std::string> text(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        std::optional<std::string> out;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
            sqlite3_column_text(s, 0)) {
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        }
        sqlite3_finalize(s);
        return out;
    }
};

inline std::string integrityOf(Warehouse& w) { return *rowsOf(w, "PRAGMA integrity_check")[0][0]; }

// A warehouse with k = "old", closed, and a copy of it (the user's backup).
struct SwapFolder {
    TempWarehouse tw;
    fs::path path = tw.path();
    fs::path backup = tw.dir() / "backup.sqlite";
    fs::path aside = tw.dir() / "aside.sqlite";
    std::shared_ptr<SecretStore> secrets = tw.secrets();
    SecretBytes key;

    SwapFolder() {
        tw->setSetting("k", "old");
        tw->close();
        fs::copy_file(path, backup);
        key = WarehouseKeyStore::loadExisting(*secrets);
    }
    void moveBackupIn(bool keepAside) const {
        if (keepAside) fs::rename(path, aside);
        fs::rename(backup, path);
    }
};

// The settings whose key starts with `prefix`, counted.
inline std::string countOf(Warehouse& w, const std::string& prefix) {
    return *rowsOf(w, "SELECT count(*) FROM app_settings WHERE key LIKE '" + prefix + "%'")[0][0];
}

// Our holder in a child process: 'w' writes the next setting "ours-<n>"
// (the first also a batch of reviews, every fifth ends as a sync ends, with
// a checkpoint) and reports once it is acknowledged; 'q' closes and ends.
inline int holderBody(const SwapFolder& f, const Child::Channel& ch) {
    auto w = Warehouse::open(f.path, f.secrets);
    ch.report();
    for (int n = 1;; ++n) {
        const char command = ch.awaitGo();
        if (command != 'w') break;
        if (n == 1) w->upsertReviews(bigReviews(50));
        w->setSetting("ours-" + std::to_string(n), std::to_string(n));
        if (n % 5 == 0 && !w->checkpoint()) return 4;
        ch.report();
    }
    w->close();
    return 0;
}

// Waits for our holder (holderBody) to open the file and acknowledge `writes` writes.
inline void awaitWrites(const Child& holder, int writes) {
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(holder.awaitReport());
    for (int n = 1; n <= writes; ++n) {
        holder.go('w');
        ASSERT_TRUE(holder.awaitReport());
    }
}

// SQLCipher's shell in a child: writes `rows` settings "<prefix><n>" with
// no checkpoint (they stay in the WAL), reports, and waits to be killed.
inline int shellWriterBody(const SwapFolder& f, const Child::Channel& ch, const std::string& prefix, int rows) {
    PlainConnection plain(f.path, f.key);
    if (!plain.exec("PRAGMA wal_autocheckpoint = 0")) return 5;
    for (int n = 1; n <= rows; ++n) {
        if (!plain.exec("INSERT INTO app_settings (key, value) VALUES ('" + prefix + std::to_string(n) + "', 'x')"))
            return 6;
    }
    ch.report();
    ch.awaitGo();
    return 0;
}

}  // namespace qelt::testing
