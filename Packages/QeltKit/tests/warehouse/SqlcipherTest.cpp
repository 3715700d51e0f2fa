// Proves the linked SQLite is the pinned SQLCipher 4: binary keys, real
// encryption on disk, and a modern SQLite (UPSERT).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Drives SQLite's C API directly through an owner of one connection, opened on construction and
// closed at scope end. The first test writes an encrypted file, reopens it with the same key, then
// with one whose last byte differs, and at last reads the raw bytes. Each block closes its
// connection before the next opens the file, so the value read back comes from disk. The second
// test asks the library for its cipher version.
struct Db {
    sqlite3* h = nullptr;
    explicit Db(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK); }
    ~Db() { sqlite3_close(h); }
    // The length is passed along, so zero bytes count as part of the key; it must be set before
    // the first statement reads the file.
    int key(const unsigned char* k, int n) { return sqlite3_key(h, k, n); }
    int exec(const char* sql) { return sqlite3_exec(h, sql, nullptr, nullptr, nullptr); }
};

std::filesystem::path tempFile() {
    auto dir = std::filesystem::temp_directory_path() / ("qelt-sqlc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto p = dir / "t.sqlite";
    std::filesystem::remove(p);
    return p;
}

TEST(Sqlcipher, BinaryKeyEncryptsAndUpsertRuns) {
    std::array<unsigned char, 32> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7);
    key[5] = 0x00;  // a NUL inside the key must not cut it short
    auto path = tempFile().string();
    {
        Db db(path);
        ASSERT_EQ(db.key(key.data(), 32), SQLITE_OK);
        // The second insert meets the existing 'a', so v becomes 1 + 5 = 6; excluded.v is the
        // value that insert brought.
        ASSERT_EQ(db.exec("CREATE TABLE t(k TEXT PRIMARY KEY, v INTEGER);"
                          "INSERT INTO t VALUES('a', 1);"
                          "INSERT INTO t VALUES('a', 5) ON CONFLICT(k) DO UPDATE SET v = v + excluded.v;"),
                  SQLITE_OK);
    }
    {
        Db db(path);
        ASSERT_EQ(db.key(key.data(), 32), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.h, "SELECT v FROM t WHERE k='a'", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), 6);
        // An unfinalized statement would make sqlite3_close return SQLITE_BUSY and leave the
        // connection open.
        sqlite3_finalize(st);
    }
    {
        // Same bytes up to the NUL, different after it: a C-string key would pass here.
        auto other = key;
        other[31] ^= 0xff;
        Db db(path);
        // Keying succeeds even with the wrong key, because nothing is decrypted until the first
        // statement reads a page.
        ASSERT_EQ(db.key(other.data(), 32), SQLITE_OK);
        EXPECT_EQ(db.exec("SELECT count(*) FROM t"), SQLITE_NOTADB);
        EXPECT_STREQ(sqlite3_errmsg(db.h), "file is not a database");
    }
    std::ifstream in(path, std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), 16);
    EXPECT_NE(head.substr(0, 15), "SQLite format 3");
    // The stream stands at byte 16 after the read above, so this takes the rest of the file.
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all.find("SQLite format 3"), std::string::npos);
}

TEST(Sqlcipher, IsVersionFour) {
    Db db(":memory:");
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.h, "PRAGMA cipher_version", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    std::string v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    EXPECT_EQ(v.substr(0, 2), "4.") << v;
}

}  // namespace
