#pragma once
// A thin C++ layer over one SQLCipher connection: prepared statements with
// positional parameters, a statement cache, and SQLite's errors as exceptions.
//
// Thread contract: none of these classes locks anything. A Db and its
// statements are only ever used inside a Warehouse read or write block, which
// holds the warehouse's mutex for the block's duration; never keep a Db& or a
// Statement& beyond the block that handed it out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "base/Errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qelt {

// A failing SQLite call. code() is SQLite's primary result code (5 busy,
// 9 interrupted, 19 constraint, 26 not a database, ...); extendedCode() keeps
// the extended one. The description is SQLite's own message.
class SqliteError : public QeltError {
public:
    SqliteError(int code, const std::string& description, int extendedCode = -1, int systemErrno = 0)
        : QeltError(description),
          m_code(code & 0xff),
          m_extendedCode(extendedCode < 0 ? code : extendedCode),
          m_systemErrno(systemErrno) {}
    [[nodiscard]] int code() const noexcept { return m_code; }
    [[nodiscard]] int extendedCode() const noexcept { return m_extendedCode; }
    // The OS error behind an I/O error (sqlite3_system_errno, taken when the
    // call failed); 0 when unknown or not an I/O error.
    [[nodiscard]] int systemErrno() const noexcept { return m_systemErrno; }

private:
    int m_code;
    int m_extendedCode;
    int m_systemErrno;
};

// One prepared statement. Move-only; finalized on destruction. Statements
// handed out by Db::prepare belong to the connection's cache.
class Statement final {
public:
    Statement(sqlite3* db, std::string_view sql);  // throws SqliteError
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are 1-based, as in SQLite. Text is bound as a copy.
    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value);
    Statement& bind(int index, double value);
    Statement& bind(int index, bool value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value);
    Statement& bind(int index, const char* value);  // nullptr binds NULL
    // Any other integer type (size_t, long long, unsigned, ...) binds as a
    // 64-bit integer instead of being ambiguous.
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    Statement& bind(int index, T value) {
        return bind(index, static_cast<std::int64_t>(value));
    }
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, nullptr);
        return bind(index, *value);
    }

    // Advances to the next row: true while a row is there, false when done.
    // Throws SqliteError on failure (the statement is then reset).
    bool step();
    // Runs a statement that returns no rows to completion.
    void run();
    // Rewinds the statement and clears its bindings.
    void reset();

    [[nodiscard]] std::int64_t int64(int col) const;
    [[nodiscard]] double real(int col) const;
    [[nodiscard]] std::string text(int col) const;  // empty for NULL
    // The same without a copy, for loops over many rows: valid until the
    // next step() or reset(). Empty for NULL.
    [[nodiscard]] std::string_view textView(int col) const;
    [[nodiscard]] std::optional<std::string> optText(int col) const;
    [[nodiscard]] std::optional<std::int64_t> optInt64(int col) const;
    [[nodiscard]] std::optional<double> optReal(int col) const;
    [[nodiscard]] bool isNull(int col) const;
    [[nodiscard]] int columnCount() const;
    [[nodiscard]] std::string columnName(int col) const;

    [[nodiscard]] sqlite3_stmt* handle() const noexcept { return m_stmt; }

private:
    void check(int rc) const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

// The connection as seen inside a block. Not owning: the Warehouse owns the
// sqlite3 handle and this object's lifetime.
class Db final {
public:
    explicit Db(sqlite3* db) : m_db(db) {}
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // A cached prepared statement for this exact SQL text, reset, bindings
    // cleared, ready to bind and step. Preparing the same text again returns
    // the same statement (reset once more), so don't interleave two uses of
    // one SQL text. Throws SqliteError when the SQL does not compile.
    Statement& prepare(std::string_view sql);
    // Runs one or more statements separated by semicolons; no results.
    void exec(std::string_view sql);

    [[nodiscard]] std::int64_t lastInsertRowId() const;
    [[nodiscard]] int changes() const;
    // The raw connection, for the rare call this layer doesn't wrap.
    [[nodiscard]] sqlite3* handle() const noexcept { return m_db; }

    // Finalizes every cached statement (before the connection closes).
    void clearCache() noexcept;

private:
    sqlite3* m_db;
    std::unordered_map<std::string, std::unique_ptr<Statement>> m_cache;
};

// Throws SqliteError for rc when it is not SQLITE_OK/ROW/DONE, with the
// connection's message.
void throwIfSqliteError(sqlite3* db, int rc);

}  // namespace qelt
