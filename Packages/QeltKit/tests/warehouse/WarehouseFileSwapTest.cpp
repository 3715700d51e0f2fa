// A file moved into place while another process still holds the one that
// stood at the path: each file keeps its own WAL, the file at the path reads
// as it was moved in plus what was written to it since, and the file moved
// aside keeps every commit of its holder, whether the holder closes, is
// killed, or closes while another connection is inside a read.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <iterator>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "WarehouseProcessUtil.h"
#include "WarehouseTestUtil.h"
#include "support/TempWarehouse.h"
#include "warehouse/WarehouseKeyStore.h"

namespace qelt {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::entriesOf;
using testing::integrityOf;
using testing::nonEmpty;
using testing::PlainConnection;
using testing::rowsOf;
using testing::SwapFolder;

// The holder writes (its commits stay in its WAL), the user moves a backup
// in, a second process opens the path and writes; then the holder closes or
// is killed. The file at the path is the backup plus the second process's
// writes; the file the user kept aside holds every commit of the holder;
// nothing else stays in the folder, and the file alone opens with plain
// SQLCipher and the key.
TEST(WarehouseFileSwap, ASecondProcessWritesTheMovedInFileAndTheHolderKeepsItsCommits) {
    struct Case {
        const char* name;
        bool keepAside;
        bool killHolder;
    };
    const Case cases[] = {{"moved aside, holder closes", true, false},
                          {"moved aside, holder killed", true, true},
                          {"renamed over, holder closes", false, false},
                          {"renamed over, holder killed", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwapFolder f;
        Child holder([&](const Child::Channel& ch) {
            auto w = Warehouse::open(f.path, f.secrets);
            w->setSetting("k", "holder");
            w->upsertReviews(bigReviews(50));
            if (!nonEmpty(w->walPath())) return 3;
            ch.report();
            ch.awaitGo();
            w->close();
            return 0;
        });
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(holder.awaitReport());
        f.moveBackupIn(c.keepAside);

        {
            auto second = Warehouse::open(f.path, f.secrets);
            EXPECT_EQ(integrityOf(*second), "ok");
            EXPECT_EQ(second->setting("k"), "old");
            EXPECT_EQ(second->reviewCount("111"), 0);
            second->setSetting("k", "second");  // acknowledged while the holder still holds the other file
            if (c.killHolder) {
                holder.kill();
                EXPECT_EQ(holder.wait(), 128 + SIGKILL);
            } else {
                holder.go();
                EXPECT_EQ(holder.wait(), 0);
            }
            second->addTrackedApp({"111", "Alpha", "com.alpha", std::nullopt});
            second->close();
        }

        // The next opening settles what a killed holder left.
        auto again = Warehouse::open(f.path, f.secrets);
        EXPECT_EQ(integrityOf(*again), "ok");
        EXPECT_EQ(again->setting("k"), "second");
        EXPECT_EQ(again->trackedApps().size(), 1u);
        EXPECT_EQ(again->reviewCount("111"), 0);
        again->close();

        if (c.keepAside) {
            auto moved = Warehouse::open(f.aside, f.secrets);
            EXPECT_EQ(integrityOf(*moved), "ok");
            EXPECT_EQ(moved->setting("k"), "holder");
            EXPECT_EQ(moved->reviewCount("111"), 50);
            moved->close();
        }
        std::set<std::string> expected{f.path.filename().string()};
        if (c.keepAside) expected.insert(f.aside.filename().string());
        std::set<std::string> entries = entriesOf(f.tw.dir());
        if (c.killHolder && !c.keepAside) {
            // The killed holder's WAL, of a file no longer anywhere, is kept aside by a name that says so.
            const auto kept = std::find_if(entries.begin(), entries.end(), [](const std::string& n) {
                return n.rfind("warehouse.sqlite-wal.of-another-file-", 0) == 0;
            });
            ASSERT_NE(kept, entries.end());
            EXPECT_GT(fs::file_size(f.tw.dir() / *kept), 0u);
            entries.erase(kept);
        }
        EXPECT_EQ(entries, expected);

        // The file alone, in a folder of its own, holds everything.
        const fs::path alone = f.tw.dir() / "alone";
        fs::create_directory(alone);
        fs::copy_file(f.path, alone / "copy.sqlite");
        PlainConnection plain(alone / "copy.sqlite", f.key, SQLITE_OPEN_READONLY);
        EXPECT_EQ(plain.text("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(plain.text("SELECT value FROM app_settings WHERE key = 'k'"), "second");
        EXPECT_EQ(plain.text("SELECT count(*) FROM tracked_apps"), "1");
    }
}

// Another connection to the file is inside a read while the holder, its
// file moved aside, writes and closes: the holder's close cannot checkpoint
// past that read, so the WAL stays for the reader's close, or, the reader
// killed, for the next opening; either puts every commit into the file moved
// aside. The reader is another process, or another thread of this one.
TEST(WarehouseFileSwap, AHolderClosingDuringAnotherConnectionsReadKeepsItsCommitsInTheMovedFile) {
    enum class Reader { anotherProcess, anotherProcessKilled, anotherThread };
    for (const Reader kind : {Reader::anotherProcess, Reader::anotherProcessKilled, Reader::anotherThread}) {
        SCOPED_TRACE(static_cast<int>(kind));
        SwapFolder f;
        std::optional<Child> reader;
        if (kind != Reader::anotherThread) {
            reader.emplace([&](const Child::Channel& ch) {
                ch.awaitGo();
                auto w = Warehouse::open(f.path, f.secrets);
                w->read([&](Db&) {
                    ch.report();
                    ch.awaitGo();
                });
                w->close();
                return 0;
            });
            ASSERT_TRUE(reader->started());
        }
        auto holder = Warehouse::open(f.path, f.secrets);
        holder->setSetting("k", "early");

        std::promise<void> inRead;
        std::promise<void> endRead;
        std::thread thread;
        if (reader) {
            reader->go();
            ASSERT_TRUE(reader->awaitReport());
        } else {
            thread = std::thread([&, other = Warehouse::open(f.path, f.secrets)]() mutable {
                other->read([&](Db&) {
                    inRead.set_value();
                    endRead.get_future().wait();
                });
                other->close();
            });
            inRead.get_future().wait();
        }
        holder->setSetting("k", "late");
        holder->upsertReviews(bigReviews(20));
        f.moveBackupIn(true);
        holder->close();
        switch (kind) {
            case Reader::anotherProcess:
                reader->go();
                EXPECT_EQ(reader->wait(), 0);
                break;
            case Reader::anotherProcessKilled:
                reader->kill();
                EXPECT_EQ(reader->wait(), 128 + SIGKILL);
                break;
            case Reader::anotherThread:
                endRead.set_value();
                thread.join();
                break;
        }

        // The opening at the path settles what a killed reader left.
        auto atPath = Warehouse::open(f.path, f.secrets);
        EXPECT_EQ(integrityOf(*atPath), "ok");
        EXPECT_EQ(atPath->setting("k"), "old");
        atPath->close();
        auto moved = Warehouse::open(f.aside, f.secrets);
        EXPECT_EQ(integrityOf(*moved), "ok");
        EXPECT_EQ(moved->setting("k"), "late");
        EXPECT_EQ(moved->reviewCount("111"), 20);
        moved->close();
        EXPECT_EQ(entriesOf(f.tw.dir()), (std::set<std::string>{"aside.sqlite", f.path.filename().string()}));
    }
}

// A program that opens the file by its path (an earlier version, SQLCipher's
// own tools): while it holds the file at the path both use the path's WAL;
// what it left in that WAL when it ended is taken the SQLite way; while it
// holds a file the user moved aside, its WAL is not taken for the file moved in.
TEST(WarehouseFileSwap, AProgramOpeningThePathItselfSharesOrLeavesItsWal) {
    enum class Plain { holdsTheFile, endedLeavingItsWal, holdsTheFileMovedAside };
    for (const Plain plain : {Plain::holdsTheFile, Plain::endedLeavingItsWal, Plain::holdsTheFileMovedAside}) {
        SCOPED_TRACE(static_cast<int>(plain));
        SwapFolder f;
        const std::string pathWal = f.path.string() + "-wal";
        Child other([&](const Child::Channel& ch) {
            PlainConnection c(f.path, f.key);
            if (!c.exec("PRAGMA wal_autocheckpoint = 0") ||
                !c.exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('k', 'plain')"))
                return 5;
            if (!nonEmpty(pathWal)) return 6;
            ch.report();
            ch.awaitGo();
            // What the warehouse wrote meanwhile, seen through the same WAL.
            const auto seen = c.text("SELECT value FROM app_settings WHERE key = 'k'");
            if (plain == Plain::holdsTheFile && seen != "ours") return 7;
            return 0;
        });
        ASSERT_TRUE(other.started());
        ASSERT_TRUE(other.awaitReport());

        switch (plain) {
            case Plain::holdsTheFile: {
                auto w = Warehouse::open(f.path, f.secrets);
                EXPECT_EQ(w->walPath(), fs::path(pathWal));
                EXPECT_EQ(w->setting("k"), "plain");
                w->setSetting("k", "ours");
                other.go();
                EXPECT_EQ(other.wait(), 0);
                w->close();
                EXPECT_FALSE(fs::exists(pathWal));
                PlainConnection check(f.path, f.key, SQLITE_OPEN_READONLY);
                EXPECT_EQ(check.text("SELECT value FROM app_settings WHERE key = 'k'"), "ours");
                break;
            }
            case Plain::endedLeavingItsWal: {
                other.kill();
                EXPECT_EQ(other.wait(), 128 + SIGKILL);
                auto w = Warehouse::open(f.path, f.secrets);
                EXPECT_EQ(w->walPath(), fs::path(pathWal));
                EXPECT_EQ(integrityOf(*w), "ok");
                EXPECT_EQ(w->setting("k"), "plain");
                break;
            }
            case Plain::holdsTheFileMovedAside: {
                f.moveBackupIn(true);
                auto w = Warehouse::open(f.path, f.secrets);
                EXPECT_NE(w->walPath(), fs::path(pathWal));
                EXPECT_EQ(integrityOf(*w), "ok");
                EXPECT_EQ(w->setting("k"), "old");
                w->setSetting("k", "moved in");
                EXPECT_EQ(w->setting("k"), "moved in");
                other.go();
                EXPECT_EQ(other.wait(), 0);
                break;
            }
        }
    }
}

// Where process `pid` is in an opening of `file`: whether it holds the file
// open read-write (as SQLite opens a database) and its "-shm" (open from the
// first read on).
struct OpeningStage {
    bool file = false;
    bool index = false;
};

OpeningStage openingStage(pid_t pid, const fs::path& file) {
    OpeningStage stage;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (fs::directory_iterator it(proc + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code linkError;
        const fs::path target = fs::read_symlink(entry.path(), linkError);
        if (linkError) continue;
        if (target == fs::path(file.string() + "-shm")) stage.index = true;
        if (target != file) continue;
        std::ifstream info(proc + "/fdinfo/" + entry.path().filename().string());
        std::string key;
        std::string flags;
        while (info >> key >> flags && key != "flags:") {
        }
        if (key == "flags:" && (std::strtol(flags.c_str(), nullptr, 8) & O_ACCMODE) == O_RDWR) stage.file = true;
    }
    return stage;
}

// Whether process `pid` (a child not yet waited for) has ended.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

// Stops `pid` once it has `file` open and its first read has not yet begun
// (the key's derivation lies between); false when that moment passed unseen.
bool stopBetweenOpenAndFirstRead(pid_t pid, const fs::path& file) {
    for (;;) {
        const OpeningStage stage = openingStage(pid, file);
        if (stage.index || ended(pid)) return false;
        if (stage.file) break;
        std::this_thread::yield();
    }
    ::kill(pid, SIGSTOP);
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT) != 0) return false;
    if (openingStage(pid, file).index) {
        ::kill(pid, SIGCONT);
        return false;
    }
    return true;
}

// A backup renamed over the path (the old file kept by a second name) while
// one of our programs opens it, its file open and its first read still to
// come; another program may open the path meanwhile. Whichever file each
// connection ends up with, every write acknowledged is in the file at the
// path and none went into the file kept aside; both files are sound.
TEST(WarehouseFileSwap, ABackupRenamedOverThePathDuringAnOpeningTakesNoAcknowledgedWriteAside) {
    for (const bool twoOpenings : {false, true}) {
        SCOPED_TRACE(twoOpenings ? "two openings at once" : "one opening");
        bool caught = false;
        for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
            SwapFolder f;
            // Opens, writes ten settings "<tag>-<n>", reports, closes when
            // told; exits with how many writes were acknowledged.
            auto writer = [&f](char tag) {
                return [&f, tag](const Child::Channel& ch) {
                    if (ch.awaitGo() != 'o') return 60;
                    auto w = Warehouse::open(f.path, f.secrets);
                    int acknowledged = 0;
                    for (int n = 1; n <= 10; ++n) {
                        try {
                            w->setSetting(std::string(1, tag) + "-" + std::to_string(n), "x");
                            ++acknowledged;
                        } catch (const WarehouseFileGoneError&) {
                        }
                    }
                    ch.report();
                    ch.awaitGo();
                    w->close();
                    return acknowledged;
                };
            };
            Child first(writer('a'));
            std::optional<Child> second;
            if (twoOpenings) second.emplace(writer('b'));
            ASSERT_TRUE(first.started());
            first.go('o');
            caught = stopBetweenOpenAndFirstRead(first.pid(), f.path);
            fs::create_hard_link(f.path, f.aside);
            fs::rename(f.backup, f.path);
            if (second) second->go('o');
            ::kill(first.pid(), SIGCONT);
            // Both have written; the first opening closes last.
            ASSERT_TRUE(first.awaitReport());
            int bySecond = 0;
            if (second) {
                ASSERT_TRUE(second->awaitReport());
                second->go();
                bySecond = second->wait();
            }
            first.go();
            const int byFirst = first.wait();
            ASSERT_LE(byFirst, 10);
            ASSERT_LE(bySecond, 10);

            auto atPath = Warehouse::open(f.path, f.secrets);
            EXPECT_EQ(integrityOf(*atPath), "ok");
            EXPECT_EQ(atPath->setting("k"), "old");
            auto count = [](Warehouse& w, const char* prefix) {
                return std::stoi(*rowsOf(w, std::string("SELECT count(*) FROM app_settings WHERE key LIKE '") +
                                                prefix + "%'")[0][0]);
            };
            EXPECT_EQ(count(*atPath, "a-"), byFirst);
            EXPECT_EQ(count(*atPath, "b-"), bySecond);
            atPath->close();
            auto aside = Warehouse::open(f.aside, f.secrets);
            EXPECT_EQ(integrityOf(*aside), "ok");
            EXPECT_EQ(aside->setting("k"), "old");
            EXPECT_EQ(count(*aside, "a-") + count(*aside, "b-"), 0);
        }
        EXPECT_TRUE(caught) << "the opening was never stopped between its open and its first read";
    }
}

// A file deleted for good frees its inode number for the next file, which
// then has the same link name: a WAL left under that name (its link gone) was
// written against the file that is gone, and is never applied to the new one
// (which opens by its path; the stray WAL goes).
TEST(WarehouseFileSwap, AWalLeftUnderTheNameOfAFileNowGoneIsNotTaken) {
    SwapFolder f;
    struct stat st {};
    ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
    char name[96];
    std::snprintf(name, sizeof name, ".warehouse-link-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    const fs::path link = f.tw.dir() / name;
    {
        // Another warehouse's WAL, full of its frames, left under that name.
        const fs::path other = f.tw.dir() / "other" / "warehouse.sqlite";
        auto w = Warehouse::open(other, f.secrets);
        w->upsertReviews(bigReviews(40));
        w->setSetting("k", "other");
        ASSERT_GT(fs::file_size(w->walPath()), 0u);
        fs::copy_file(w->walPath(), link.string() + "-wal");
    }
    auto w = Warehouse::open(f.path, f.secrets);
    EXPECT_EQ(w->walPath(), fs::path(f.path.string() + "-wal"));
    EXPECT_FALSE(fs::exists(link.string() + "-wal"));
    EXPECT_EQ(integrityOf(*w), "ok");
    EXPECT_EQ(w->setting("k"), "old");
    EXPECT_EQ(w->reviewCount("111"), 0);
}

}  // namespace
}  // namespace qelt
