// The statement layer: what binds as what, and the statement cache.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/TempWarehouse.h"

namespace qelt {
namespace {

// Bind positions count from 1 and column reads from 0, so the value bound at 5 is read back as
// column 4.
TEST(Database, BindsAndReadsBackEveryKind) {
    TempWarehouse tw;
    tw->write([](Db& db) {
        Statement& s = db.prepare("SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, typeof(?), ?");
        const std::optional<std::string> none;
        const std::optional<double> half = 0.5;
        s.bind(1, std::int64_t{1} << 40)
            .bind(2, 7)
            .bind(3, std::size_t{9})
            .bind(4, 2.25)
            .bind(5, std::string("a\0b", 3))
            .bind(6, "")  // the empty text, not NULL
            .bind(7, none)
            .bind(8, half)
            .bind(9, nullptr)
            .bind(10, std::string_view("view"))
            .bind(11, true)
            .bind(12, static_cast<const char*>(nullptr));
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.int64(0), std::int64_t{1} << 40);
        EXPECT_EQ(s.int64(1), 7);
        EXPECT_EQ(s.int64(2), 9);
        EXPECT_EQ(s.real(3), 2.25);
        EXPECT_EQ(s.text(4), std::string("a\0b", 3));
        EXPECT_EQ(s.optText(5), std::optional<std::string>(""));
        EXPECT_EQ(s.optText(6), std::nullopt);
        // text() turns NULL into an empty text, so optText() is needed to tell the two apart, as
        // with columns 5 and 6.
        EXPECT_EQ(s.text(6), "");
        EXPECT_EQ(s.optReal(7), 0.5);
        EXPECT_TRUE(s.isNull(8));
        EXPECT_EQ(s.optInt64(8), std::nullopt);
        EXPECT_EQ(s.text(9), "view");
        // Column 10 is typeof() of the bound `true`, which shows that a bool is stored as an
        // integer.
        EXPECT_EQ(s.text(10), "integer");
        EXPECT_TRUE(s.isNull(11));
        EXPECT_FALSE(s.step());
        EXPECT_EQ(s.columnCount(), 12);
    });
}

// The same SQL text gives back the same Statement object, so a reference from an earlier prepare
// sees the later bindings and position.
TEST(Database, CachedStatementsComeBackResetAndErrorsCarryCodes) {
    TempWarehouse tw;
    tw->write([](Db& db) {
        db.exec("CREATE TEMP TABLE t (k TEXT PRIMARY KEY, v INTEGER); INSERT INTO t VALUES ('a', 1), ('b', 2)");
        Statement& first = db.prepare("SELECT k FROM t WHERE v >= ? ORDER BY k");
        first.bind(1, 1);
        ASSERT_TRUE(first.step());  // left mid-way
        Statement& again = db.prepare("SELECT k FROM t WHERE v >= ? ORDER BY k");
        EXPECT_EQ(&first, &again);
        // Had the statement not been reset, this would carry on from row "a". With v >= 2 the
        // first row is "b".
        again.bind(1, 2);
        ASSERT_TRUE(again.step());
        EXPECT_EQ(again.text(0), "b");

        try {
            // The duplicate key undoes only this insert; the write block and its temporary table
            // stay usable for the checks below.
            db.prepare("INSERT INTO t VALUES (?, 3)").bind(1, "a").run();
            FAIL();
        } catch (const SqliteError& e) {
            EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
            EXPECT_EQ(e.extendedCode(), SQLITE_CONSTRAINT_PRIMARYKEY);
            EXPECT_EQ(e.description(), "UNIQUE constraint failed: t.k");
        }
        try {
            (void)db.prepare("SELEC nothing");
            FAIL();
        } catch (const SqliteError& e) {
            EXPECT_EQ(e.code(), SQLITE_ERROR);
        }
        EXPECT_THROW(db.exec("INSERT INTO nowhere VALUES (1)"), SqliteError);
        db.prepare("INSERT INTO t VALUES ('c', 3)").run();
        EXPECT_EQ(db.changes(), 1);
        // The first two rows took rowids 1 and 2 and the failed insert left none behind, so "c"
        // gets 3.
        EXPECT_EQ(db.lastInsertRowId(), 3);
    });
}

}  // namespace
}  // namespace qelt
