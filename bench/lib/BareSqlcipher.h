#pragma once
// The baseline side of a write benchmark: a bare SQLCipher file in a
// temporary folder, keyed like the warehouse (a 32-byte raw key), with the
// warehouse's connection settings and its tables (the migration scripts run
// as plain SQL), and nothing of the warehouse's own code in the way.

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/TempWarehouse.h"
#include "warehouse/WarehouseSchema.h"

namespace qelt::bench {

class BareSqlcipher final {
public:
    BareSqlcipher() : m_dir(makeUniqueTempDir("qelt-bench-bare")) {
        const std::string file = (m_dir / "bare.sqlite").string();
        check(sqlite3_open(file.c_str(), &m_db));
        unsigned char key[32];
        for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 37 + 11);
        check(sqlite3_key(m_db, key, 32));
        exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA cache_size = -65536");
        for (const auto& m : warehouseMigrations()) exec(std::string(m.sql));
    }
    ~BareSqlcipher() {
        sqlite3_close(m_db);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    BareSqlcipher(const BareSqlcipher&) = delete;
    BareSqlcipher& operator=(const BareSqlcipher&) = delete;

    void exec(const std::string& sql) { check(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr)); }
    [[nodiscard]] sqlite3* handle() const { return m_db; }
    void check(int rc) const {
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(m_db));
    }

private:
    std::filesystem::path m_dir;
    sqlite3* m_db = nullptr;
};

}  // namespace qelt::bench
