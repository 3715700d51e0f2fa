// The warehouse file as other programs and backups find it: a program that
// opens the path by name with the key (SQLCipher's own shell, a DB browser,
// an earlier build) shares the file and its WAL with our holder; a copy of
// the folder holds every acknowledged write; a WAL written for another file
// is never applied to the file at the path; connections of one process share
// one name for a file.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "WarehouseProcessUtil.h"
#include "WarehouseTestUtil.h"

namespace qelt {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::awaitWrites;
using testing::birthWord;
using testing::countOf;
using testing::entriesOf;
using testing::holderBody;
using testing::identityWord;
using testing::integrityOf;
using testing::PlainConnection;
using testing::rowsOf;
using testing::SwapFolder;

// A program opening the path by name beside our holder: what it reads is
// what we acknowledged, what either writes stays, and the next opening of
// ours finds a sound file with both sides' commits and nothing left beside it.
TEST(WarehouseSharedPath, AProgramOpeningThePathByNameSharesTheFileWithOurHolder) {
    enum class Mode { readsWhileWeWrite, bothWrite, writesWhileOursIdle, holderKilledThenItReads };
    struct Case {
        const char* name;
        Mode mode;
        int ours;
        int plain;
    };
    const Case cases[] = {{"it reads while we write", Mode::readsWhileWeWrite, 20, 0},
                          {"both write", Mode::bothWrite, 20, 20},
                          {"it writes while ours is idle", Mode::writesWhileOursIdle, 1, 100},
                          {"our holder killed, then it reads", Mode::holderKilledThenItReads, 7, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwapFolder f;
        fs::remove(f.backup);
        Child holder([&](const Child::Channel& ch) { return holderBody(f, ch); });
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(holder.awaitReport());

        PlainConnection plain(f.path, f.key);
        ASSERT_NE(plain.h, nullptr);
        auto plainWrite = [&](int n) {
            EXPECT_TRUE(plain.exec("INSERT INTO app_settings (key, value) VALUES ('plain-" + std::to_string(n) +
                                   "', 'x')"));
        };
        switch (c.mode) {
            case Mode::readsWhileWeWrite:
                for (int n = 1; n <= c.ours; ++n) {
                    holder.go('w');
                    ASSERT_TRUE(holder.awaitReport());
                    // Every commit acknowledged before the read began.
                    EXPECT_EQ(plain.text("SELECT count(*) FROM app_settings WHERE key LIKE 'ours-%'"),
                              std::to_string(n));
                    EXPECT_EQ(plain.text("PRAGMA quick_check"), "ok");
                }
                EXPECT_EQ(plain.text("SELECT count(*) FROM reviews"), "50");
                break;
            case Mode::bothWrite:
                for (int n = 1; n <= c.ours; ++n) {
                    holder.go('w');
                    ASSERT_TRUE(holder.awaitReport());
                    plainWrite(n);
                }
                break;
            case Mode::writesWhileOursIdle:
                holder.go('w');
                ASSERT_TRUE(holder.awaitReport());
                for (int n = 1; n <= c.plain; ++n) plainWrite(n);
                break;
            case Mode::holderKilledThenItReads:
                for (int n = 1; n <= c.ours; ++n) {
                    holder.go('w');
                    ASSERT_TRUE(holder.awaitReport());
                }
                holder.kill();
                EXPECT_EQ(holder.wait(), 128 + SIGKILL);
                EXPECT_EQ(plain.text("SELECT count(*) FROM app_settings WHERE key LIKE 'ours-%'"),
                          std::to_string(c.ours));
                EXPECT_EQ(plain.text("PRAGMA quick_check"), "ok");
                plainWrite(1);
                break;
        }
        if (c.mode != Mode::holderKilledThenItReads) {
            holder.go('q');
            EXPECT_EQ(holder.wait(), 0);
        }
        plain.close();

        {
            auto w = Warehouse::open(f.path, f.secrets);
            EXPECT_EQ(integrityOf(*w), "ok");
            EXPECT_EQ(countOf(*w, "ours-"), std::to_string(c.ours));
            EXPECT_EQ(countOf(*w, "plain-"), std::to_string(c.plain));
            EXPECT_EQ(w->reviewCount("111"), 50);
        }
        // A clean close leaves the file alone.
        EXPECT_EQ(entriesOf(f.tw.dir()), (std::set<std::string>{f.path.filename().string()}));
    }
}

// A copy of the data folder taken while our holder runs, after a sync ended
// (its checkpoint done), opened at its new place: every acknowledged write
// is there, the file is sound, and that opening leaves the file alone.
// The file copied alone holds every finished sync too. Links an earlier build
// left in the folder, copied with it (their names not their inodes'), go when
// their WALs hold nothing.
TEST(WarehouseSharedPath, AFolderCopiedWhileOurHolderRunsHoldsEveryAcknowledgedWrite) {
    struct Case {
        const char* name;
        const char* copy;
        bool writesAfterCheckpoint;
    };
    const Case cases[] = {{"cp -r", "cp -r", false},
                          {"cp -a", "cp -a", false},
                          {"cp -a, a write after the sync", "cp -a", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwapFolder f;
        fs::remove(f.backup);

        Child holder([&](const Child::Channel& ch) { return holderBody(f, ch); });
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(holder.awaitReport());
        const int acknowledged = c.writesAfterCheckpoint ? 6 : 5;
        for (int n = 1; n <= acknowledged; ++n) {
            holder.go('w');
            ASSERT_TRUE(holder.awaitReport());
        }
        const fs::path copy = f.tw.dir().string() + "-copy";
        const std::string command = std::string(c.copy) + " '" + f.tw.dir().string() + "' '" + copy.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // An earlier build's links, as a copy of its folder has them: one a
        // second name of the file (cp -a keeps hard links), one a file of its own.
        ASSERT_EQ(::link((copy / f.path.filename()).c_str(), (copy / ".warehouse-link-1-2").c_str()), 0);
        fs::copy_file(copy / f.path.filename(), copy / ".warehouse-link-1-3");
        std::ofstream(copy / ".warehouse-link-1-3-wal").flush();
        const fs::path alone = f.tw.dir().string() + "-alone";
        fs::create_directory(alone);
        fs::copy_file(f.path, alone / f.path.filename());

        {
            auto w = Warehouse::open(copy / f.path.filename(), f.secrets);
            EXPECT_EQ(integrityOf(*w), "ok");
            EXPECT_EQ(countOf(*w, "ours-"), std::to_string(acknowledged));
            EXPECT_EQ(w->reviewCount("111"), 50);
        }
        EXPECT_EQ(entriesOf(copy), (std::set<std::string>{f.path.filename().string()}));
        if (!c.writesAfterCheckpoint) {
            PlainConnection plain(alone / f.path.filename(), f.key, SQLITE_OPEN_READONLY);
            EXPECT_EQ(plain.text("SELECT count(*) FROM app_settings WHERE key LIKE 'ours-%'"), "5");
            EXPECT_EQ(plain.text("PRAGMA integrity_check"), "ok");
        }
        holder.go('q');
        EXPECT_EQ(holder.wait(), 0);
        fs::remove_all(copy);
        fs::remove_all(alone);
    }
}

// A holder of the file at the path is killed after another file was moved
// over the path: its WAL, at the path, was written for the file it held. It
// is never applied to the file now at the path; where the file it was written
// for still stands in the folder its commits go into it, whichever of the two
// is opened first; else it is kept aside.
TEST(WarehouseSharedPath, AWalWrittenForAnotherFileIsNeverAppliedToTheFileAtThePath) {
    struct Case {
        const char* name;
        bool keepAside;
        bool openMovedFileFirst;
    };
    const Case cases[] = {{"moved aside, the path opened first", true, false},
                          {"moved aside, the moved file opened first", true, true},
                          {"renamed over", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwapFolder f;
        Child holder([&](const Child::Channel& ch) { return holderBody(f, ch); });
        ASSERT_NO_FATAL_FAILURE(awaitWrites(holder, 3));
        f.moveBackupIn(c.keepAside);
        holder.kill();
        EXPECT_EQ(holder.wait(), 128 + SIGKILL);
        ASSERT_TRUE(testing::nonEmpty(f.path.string() + "-wal"));

        auto checkMoved = [&] {
            auto moved = Warehouse::open(f.aside, f.secrets);
            EXPECT_EQ(integrityOf(*moved), "ok");
            EXPECT_EQ(countOf(*moved, "ours-"), "3");
            EXPECT_EQ(moved->reviewCount("111"), 50);
        };
        if (c.openMovedFileFirst) checkMoved();
        {
            auto atPath = Warehouse::open(f.path, f.secrets);
            EXPECT_EQ(integrityOf(*atPath), "ok");
            EXPECT_EQ(atPath->setting("k"), "old");
            EXPECT_EQ(countOf(*atPath, "ours-"), "0");
            EXPECT_EQ(atPath->reviewCount("111"), 0);
        }
        if (c.keepAside && !c.openMovedFileFirst) checkMoved();

        std::set<std::string> left = entriesOf(f.tw.dir());
        std::set<std::string> expected{f.path.filename().string()};
        if (c.keepAside) {
            expected.insert(f.aside.filename().string());
        } else {
            // Of a file no longer anywhere: kept, by a name that says so.
            struct stat st {};
            ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
            std::string kept;
            for (const std::string& name : left) {
                if (name.rfind("warehouse.sqlite-wal.of-another-file-", 0) == 0) kept = name;
            }
            ASSERT_FALSE(kept.empty());
            EXPECT_GT(fs::file_size(f.tw.dir() / kept), 0u);
            expected.insert(kept);
        }
        EXPECT_EQ(left, expected);
    }
}

std::vector<std::string> keptAside(const fs::path& dir) {
    std::vector<std::string> kept;
    for (const std::string& name : entriesOf(dir)) {
        if (name.rfind("warehouse.sqlite-wal.of-another-file-", 0) == 0 && testing::nonEmpty(dir / name)) {
            kept.push_back(name);
        }
    }
    return kept;
}

// A WAL left at the path by a killed program, with an owner record beside it
// that was not written for that WAL's file: a record left by one of ours
// after SQLCipher's shell closed last, a record naming a file whose inode
// number the file now at the path took, and records our programs did not
// write. Nothing acknowledged is lost (the WAL goes into its own file, or is
// kept aside), and the opening works.
TEST(WarehouseSharedPath, AWalIsJudgedOnlyByARecordWrittenForItsOwnFile) {
    enum class Left {
        recordOfAWalTheShellRemoved,
        aNewFileWithTheOldInodeNumber,
        aSlashInTheFileWord,
        aRecordOf300Bytes,
        aFifo,
        aRecordNamingAnEmptyFile
    };
    struct Case {
        const char* name;
        Left left;
    };
    const Case cases[] = {
        {"the shell closed last, then a killed writer to a moved-in backup", Left::recordOfAWalTheShellRemoved},
        {"a new file with the old inode number", Left::aNewFileWithTheOldInodeNumber},
        {"a record with a slash", Left::aSlashInTheFileWord},
        {"a record of 300 bytes", Left::aRecordOf300Bytes},
        {"a FIFO as the record", Left::aFifo},
        {"a record naming an empty file", Left::aRecordNamingAnEmptyFile}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwapFolder f;
        const fs::path record = f.tw.dir() / ".warehouse.sqlite-wal-owner";
        const std::string wal = f.path.string() + "-wal";
        const std::string folder = identityWord(f.tw.dir());
        // A holder of ours writes three settings (and 50 reviews) and is
        // killed: its commits are in the WAL at the path, its record beside.
        auto killedHolder = [&] {
            Child holder([&](const Child::Channel& ch) { return holderBody(f, ch); });
            ASSERT_NO_FATAL_FAILURE(awaitWrites(holder, 3));
            holder.kill();
            EXPECT_EQ(holder.wait(), 128 + SIGKILL);
            ASSERT_TRUE(testing::nonEmpty(wal));
        };

        switch (c.left) {
            case Left::recordOfAWalTheShellRemoved: {
                // Ours and the shell share the file; ours closes first (its
                // record stays), the shell last (the WAL goes).
                Child holder([&](const Child::Channel& ch) { return holderBody(f, ch); });
                ASSERT_NO_FATAL_FAILURE(awaitWrites(holder, 1));
                {
                    PlainConnection shell(f.path, f.key);
                    ASSERT_EQ(shell.text("SELECT count(*) FROM app_settings WHERE key LIKE 'ours-%'"), "1");
                    holder.go('q');
                    EXPECT_EQ(holder.wait(), 0);
                }
                ASSERT_FALSE(fs::exists(wal));
                ASSERT_TRUE(fs::exists(record));
                f.moveBackupIn(true);
                // The shell writes to the backup now at the path and is killed.
                Child writer([&](const Child::Channel& ch) { return testing::shellWriterBody(f, ch, "plain-", 10); });
                ASSERT_TRUE(writer.awaitReport());
                writer.kill();
                EXPECT_EQ(writer.wait(), 128 + SIGKILL);
                ASSERT_TRUE(testing::nonEmpty(wal));
                break;
            }
            case Left::aNewFileWithTheOldInodeNumber: {
                ASSERT_NO_FATAL_FAILURE(killedHolder());
                const std::string oldFile = identityWord(f.path);
                fs::remove(f.path);
                fs::copy_file(f.backup, f.path);
                fs::remove(f.backup);
                // Where the file system gave the copy another inode number,
                // the record is made to name the copy's, as after a reuse.
                std::ifstream in(record);
                std::string text((std::istreambuf_iterator<char>(in)), {});
                const auto at = text.find(oldFile);
                ASSERT_NE(at, std::string::npos);
                text.replace(at, oldFile.size(), identityWord(f.path));
                std::ofstream(record, std::ios::trunc) << text;
                break;
            }
            case Left::aSlashInTheFileWord:
                ASSERT_NO_FATAL_FAILURE(killedHolder());
                std::ofstream(record, std::ios::trunc) << folder << " 1-2/3\n";
                break;
            case Left::aRecordOf300Bytes:
                ASSERT_NO_FATAL_FAILURE(killedHolder());
                std::ofstream(record, std::ios::trunc) << folder << " 1-" << std::string(300, 'a') << "\n";
                break;
            case Left::aFifo:
                ASSERT_NO_FATAL_FAILURE(killedHolder());
                fs::remove(record);
                ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
                break;
            case Left::aRecordNamingAnEmptyFile: {
                ASSERT_NO_FATAL_FAILURE(killedHolder());
                const fs::path empty = f.tw.dir() / "empty.sqlite";
                std::ofstream(empty).flush();
                std::ofstream(record, std::ios::trunc) << folder << " " << identityWord(empty) << " "
                                                       << birthWord(empty) << " " << identityWord(wal) << " "
                                                       << birthWord(wal) << "\n";
                break;
            }
        }

        {
            auto w = Warehouse::open(f.path, f.secrets);
            EXPECT_EQ(integrityOf(*w), "ok");
            switch (c.left) {
                case Left::recordOfAWalTheShellRemoved:
                    // The shell's WAL was written for the backup: all of it is there.
                    EXPECT_EQ(countOf(*w, "plain-"), "10");
                    EXPECT_EQ(countOf(*w, "ours-"), "0");
                    break;
                case Left::aNewFileWithTheOldInodeNumber:
                case Left::aRecordNamingAnEmptyFile:
                    // Not this file's WAL, nor one to put beside a file without pages: kept aside.
                    EXPECT_EQ(w->setting("k"), "old");
                    EXPECT_EQ(countOf(*w, "ours-"), "0");
                    EXPECT_EQ(keptAside(f.tw.dir()).size(), 1u);
                    break;
                default:
                    // No record: the WAL is the file's, the SQLite way.
                    EXPECT_EQ(countOf(*w, "ours-"), "3");
                    EXPECT_EQ(w->reviewCount("111"), 50);
                    break;
            }
        }
        if (c.left == Left::recordOfAWalTheShellRemoved) {
            auto moved = Warehouse::open(f.aside, f.secrets);
            EXPECT_EQ(integrityOf(*moved), "ok");
            EXPECT_EQ(countOf(*moved, "ours-"), "1");
            EXPECT_EQ(countOf(*moved, "plain-"), "0");
        }
        if (c.left == Left::aRecordNamingAnEmptyFile) {
            EXPECT_EQ(fs::file_size(f.tw.dir() / "empty.sqlite"), 0u);
            for (const std::string& name : entriesOf(f.tw.dir())) EXPECT_EQ(name.rfind(".warehouse-link-", 0), std::string::npos);
        }
    }
}

// Two connections of one process, and a second process. A connection holds
// the file by its path and writes; a backup is moved over the path. Another
// connection of the same process opening the path must not take the first
// one's WAL and index (its own locks are invisible to it) and reads the file
// as moved in. When another process holds the old file, the moved-in file
// opens by its link, and both connections of this process share it.
TEST(WarehouseSharedPath, ConnectionsOfOneProcessShareOneNameForAFile) {
    for (const bool otherProcessHoldsTheOldFile : {false, true}) {
        SCOPED_TRACE(otherProcessHoldsTheOldFile ? "another process holds the old file" : "this process alone");
        SwapFolder f;
        Child other([&](const Child::Channel& ch) {
            if (ch.awaitGo() != 'o') return 0;
            auto w = Warehouse::open(f.path, f.secrets);
            w->setSetting("k", "other");
            ch.report();
            ch.awaitGo();
            w->close();
            return 0;
        });
        ASSERT_TRUE(other.started());
        if (otherProcessHoldsTheOldFile) {
            other.go('o');
            ASSERT_TRUE(other.awaitReport());
        }
        auto first = Warehouse::open(f.path, f.secrets);
        first->setSetting("k", "first");
        first->upsertReviews(bigReviews(20));
        f.moveBackupIn(true);

        auto second = Warehouse::open(f.path, f.secrets);
        // Opened before either writes: the link's WAL is still empty, as an
        // ended holder's would be, yet it is in use here.
        std::unique_ptr<Warehouse> third;
        if (otherProcessHoldsTheOldFile) third = Warehouse::open(f.path, f.secrets);
        EXPECT_EQ(integrityOf(*second), "ok");
        EXPECT_EQ(second->setting("k"), "old");
        EXPECT_EQ(second->reviewCount("111"), 0);
        second->setSetting("k", "second");
        if (third) {
            EXPECT_EQ(third->walPath(), second->walPath());
            EXPECT_EQ(third->setting("k"), "second");
            third->setSetting("k", "third");
            EXPECT_EQ(second->setting("k"), "third");
            third->close();
        }
        // Its file replaced, the first connection still reads what it holds (and writes no more).
        EXPECT_EQ(first->setting("k"), "first");
        first->close();
        second->close();
        other.go('q');
        EXPECT_EQ(other.wait(), 0);

        auto atPath = Warehouse::open(f.path, f.secrets);
        EXPECT_EQ(integrityOf(*atPath), "ok");
        EXPECT_EQ(atPath->setting("k"), otherProcessHoldsTheOldFile ? "third" : "second");
        EXPECT_EQ(atPath->reviewCount("111"), 0);
        atPath->close();
        auto moved = Warehouse::open(f.aside, f.secrets);
        EXPECT_EQ(integrityOf(*moved), "ok");
        EXPECT_EQ(moved->setting("k"), "first");
        EXPECT_EQ(moved->reviewCount("111"), 20);
    }
}

}  // namespace
}  // namespace qelt
