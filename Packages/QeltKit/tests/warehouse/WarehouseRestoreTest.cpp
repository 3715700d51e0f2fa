// Restoring a backup as the README tells the user to, and what follows the
// ways it warns against: a log a program left when it ended is newer than
// the backup, and applied to it the backup is no longer what was saved.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "WarehouseProcessUtil.h"
#include "WarehouseTestUtil.h"

namespace qelt {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::countOf;
using testing::holderBody;
using testing::identityWord;
using testing::integrityOf;
using testing::SwapFolder;

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// What a program that ended without closing leaves in the data folder: a
// log newer than the backup, with our record, an earlier build's record of
// two words, or none (SQLCipher's shell).
enum class LeftBy { ours, anEarlierBuild, theShell };

void leaveALog(const SwapFolder& f, LeftBy by) {
    const fs::path record = f.tw.dir() / ".warehouse.sqlite-wal-owner";
    if (by == LeftBy::theShell) {
        Child shell([&](const Child::Channel& ch) { return testing::shellWriterBody(f, ch, "ours-", 3); });
        ASSERT_TRUE(shell.awaitReport());
        shell.kill();
        EXPECT_EQ(shell.wait(), 128 + SIGKILL);
    } else {
        Child holder([&](const Child::Channel& ch) { return holderBody(f, ch); });
        ASSERT_NO_FATAL_FAILURE(testing::awaitWrites(holder, 3));
        holder.kill();
        EXPECT_EQ(holder.wait(), 128 + SIGKILL);
        ASSERT_TRUE(fs::exists(record));
        if (by == LeftBy::anEarlierBuild) {
            std::ofstream(record, std::ios::trunc) << identityWord(f.tw.dir()) << " " << identityWord(f.path) << "\n";
        }
    }
    ASSERT_TRUE(testing::nonEmpty(f.path.string() + "-wal"));
}

// The ways the README warns against: the backup copied over the file where it
// stands, or copied in after deleting it where the record cannot tell the new
// file from the old (no birth times and the old inode number given again, an
// earlier build's record, a log of the shell). The log goes into the backup,
// which then reads rows it never had, or is damaged (or does not open).
TEST(WarehouseRestore, ABackupCopiedInBesideALogLeftBehindTakesThatLog) {
    enum class Copy { overTheFile, afterDeletingItNoBirthTimes, afterDeletingIt };
    struct Case {
        const char* name;
        LeftBy by;
        Copy copy;
        bool syncsSinceTheBackup = false;
    };
    const Case cases[] = {
        {"cp over the file", LeftBy::ours, Copy::overTheFile},
        {"cp over the file, many syncs since the backup", LeftBy::ours, Copy::overTheFile, true},
        {"no birth times, the inode number given again", LeftBy::ours, Copy::afterDeletingItNoBirthTimes},
        {"an earlier build's record", LeftBy::anEarlierBuild, Copy::afterDeletingIt},
        {"a log of the shell", LeftBy::theShell, Copy::afterDeletingIt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwapFolder f;
        const fs::path record = f.tw.dir() / ".warehouse.sqlite-wal-owner";
        if (c.syncsSinceTheBackup) {
            auto w = Warehouse::open(f.path, f.secrets);
            for (int n = 0; n < 4; ++n) {
                w->upsertReviews(bigReviews(100 + 50 * n));
                w->setSetting("synced-" + std::to_string(n), "x");
            }
        }
        ASSERT_NO_FATAL_FAILURE(leaveALog(f, c.by));
        const std::string fileBefore = identityWord(f.path);
        if (c.copy != Copy::overTheFile) fs::remove(f.path);
        ASSERT_NO_FATAL_FAILURE(run("cp " + quoted(f.backup) + " " + quoted(f.path)));
        if (c.copy == Copy::overTheFile) {
            ASSERT_EQ(identityWord(f.path), fileBefore);
        }
        if (c.copy == Copy::afterDeletingItNoBirthTimes) {
            // The record as such a file system has it, naming the file now at
            // the path, as when the copy got the deleted file's inode number.
            std::ifstream in(record);
            std::string folder, file, fileBirth, wal, walBirth;
            in >> folder >> file >> fileBirth >> wal >> walBirth;
            in.close();
            std::ofstream(record, std::ios::trunc)
                << folder << " " << identityWord(f.path) << " none " << wal << " none\n";
        }

        bool harmed = false;
        try {
            auto w = Warehouse::open(f.path, f.secrets);
            harmed = integrityOf(*w) != "ok" || countOf(*w, "ours-") != "0";
        } catch (const std::exception&) {
            harmed = true;
        }
        EXPECT_TRUE(harmed) << "the backup was opened as it was saved";
    }
}

// The README's steps: every program quit (here: ended without closing, the
// case the steps are for), the data folder moved aside, the backup put in a
// new one; a backup of the file alone, or a copy of the whole folder taken
// while our holder ran (after a sync, and a write since). The warehouse then
// reads exactly what the backup holds, sound, and the old folder is kept.
TEST(WarehouseRestore, TheReadmeStepsRestoreTheBackupAsSaved) {
    enum class Backup { theFile, theFolder };
    struct Case {
        const char* name;
        LeftBy by;
        Backup backup;
    };
    const Case cases[] = {
        {"the file, a log of ours left", LeftBy::ours, Backup::theFile},
        {"the file, an earlier build's record left", LeftBy::anEarlierBuild, Backup::theFile},
        {"the file, a log of the shell left", LeftBy::theShell, Backup::theFile},
        {"the folder, a log of ours left", LeftBy::ours, Backup::theFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwapFolder f;
        const fs::path saved = makeUniqueTempDir("qelt-backup");
        const fs::path data = f.tw.dir();
        const fs::path old = data.string() + ".old";

        if (c.backup == Backup::theFile) {
            fs::copy_file(f.backup, saved / "backup.sqlite");
            ASSERT_NO_FATAL_FAILURE(leaveALog(f, c.by));
        } else {
            // Six writes, the fifth ending a sync; the copy; two more, then killed.
            Child holder([&](const Child::Channel& ch) { return holderBody(f, ch); });
            ASSERT_TRUE(holder.awaitReport());
            for (int n = 1; n <= 8; ++n) {
                if (n == 7) {
                    ASSERT_NO_FATAL_FAILURE(run("cp -a " + quoted(data) + " " + quoted(saved / "folder")));
                }
                holder.go('w');
                ASSERT_TRUE(holder.awaitReport());
            }
            holder.kill();
            EXPECT_EQ(holder.wait(), 128 + SIGKILL);
            ASSERT_TRUE(testing::nonEmpty(f.path.string() + "-wal"));
        }

        ASSERT_NO_FATAL_FAILURE(run("mv " + quoted(data) + " " + quoted(old)));
        if (c.backup == Backup::theFile) {
            ASSERT_NO_FATAL_FAILURE(run("mkdir -m 700 " + quoted(data)));
            ASSERT_NO_FATAL_FAILURE(run("cp " + quoted(saved / "backup.sqlite") + " " + quoted(f.path)));
        } else {
            ASSERT_NO_FATAL_FAILURE(run("cp -a " + quoted(saved / "folder") + " " + quoted(data)));
        }

        {
            auto w = Warehouse::open(f.path, f.secrets);
            EXPECT_EQ(integrityOf(*w), "ok");
            EXPECT_EQ(w->setting("k"), "old");
            EXPECT_EQ(countOf(*w, "ours-"), c.backup == Backup::theFile ? "0" : "6");
            EXPECT_EQ(w->reviewCount("111"), c.backup == Backup::theFile ? 0 : 50);
        }
        EXPECT_TRUE(fs::exists(old / "warehouse.sqlite"));
        std::error_code ec;
        fs::remove_all(old, ec);
        fs::remove_all(saved, ec);
    }
}

}  // namespace
}  // namespace qelt
