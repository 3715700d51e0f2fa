// The owner record beside the WAL is an aid: what stands where it is written
// never holds up, redirects or damages an opening, and an opening that cannot
// write it leaves no record that says the WAL is another file's (or, where
// it can neither write nor remove one, does not open).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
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
using testing::fileBytes;
using testing::holderBody;
using testing::identityWord;
using testing::integrityOf;
using testing::SwapFolder;

// Far beyond any opening, even on a loaded machine; only a hang reaches it.
constexpr std::chrono::seconds kHangLimit{120};

// Something left at the record's temporary name. What can be removed is
// replaced by a new record (nothing it points to or shares an inode with is
// touched); a folder, which cannot, leaves the opening without a record.
TEST(WarehouseOwnerRecord, WhateverStandsAtTheTemporaryNameIsNeitherWaitedOnNorFollowed) {
    enum class Left { fifo, symlink, secondNameOfTheBackup, modeZeroFile, folder };
    struct Case {
        const char* name;
        Left left;
    };
    const Case cases[] = {{"a FIFO", Left::fifo},
                          {"a symlink to a file", Left::symlink},
                          {"a second name of the backup", Left::secondNameOfTheBackup},
                          {"a file of mode 000", Left::modeZeroFile},
                          {"a folder", Left::folder}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwapFolder f;
        const fs::path record = f.tw.dir() / ".warehouse.sqlite-wal-owner";
        const fs::path temp = record.string() + ".new";
        const fs::path target = f.tw.dir() / "target.txt";
        std::ofstream(target) << "someone's text\n";
        const std::string backupBytes = fileBytes(f.backup);
        switch (c.left) {
            case Left::fifo:
                ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
                break;
            case Left::symlink:
                fs::create_symlink(target, temp);
                break;
            case Left::secondNameOfTheBackup:
                fs::create_hard_link(f.backup, temp);
                break;
            case Left::modeZeroFile:
                std::ofstream(temp) << "old\n";
                fs::permissions(temp, fs::perms::none);
                break;
            case Left::folder:
                fs::create_directory(temp);
                std::ofstream(temp / "inside") << "x\n";
                break;
        }

        Child holder([&](const Child::Channel& ch) { return holderBody(f, ch); });
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(holder.awaitReportWithin(kHangLimit)) << "the opening did not end";
        holder.go('w');
        ASSERT_TRUE(holder.awaitReport());

        if (c.left == Left::folder) {
            EXPECT_TRUE(fs::is_directory(temp));
            EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(record)));
            std::ifstream in(record);
            std::string folder;
            std::string file;
            in >> folder >> file;
            EXPECT_EQ(folder, identityWord(f.tw.dir()));
            EXPECT_EQ(file, identityWord(f.path));
        }
        holder.go('q');
        EXPECT_EQ(holder.wait(), 0);
        EXPECT_EQ(fileBytes(target), "someone's text\n");
        EXPECT_TRUE(fileBytes(f.backup) == backupBytes) << "the backup changed";

        auto w = Warehouse::open(f.path, f.secrets);
        EXPECT_EQ(integrityOf(*w), "ok");
        EXPECT_EQ(w->setting("k"), "old");
        EXPECT_EQ(countOf(*w, "ours-"), "1");
    }
}

// A holder killed before writing leaves its WAL empty, with its record. A
// backup is moved over the path and the next holder, unable to write its own
// record (a folder stands at the temporary name), writes into that same WAL
// and is killed too: its commits are the backup's, never kept aside as the
// first file's.
TEST(WarehouseOwnerRecord, AnOpeningThatCannotWriteTheRecordLeavesNoneNamingAnotherFile) {
    SwapFolder f;
    const fs::path record = f.tw.dir() / ".warehouse.sqlite-wal-owner";
    const fs::path wal = f.path.string() + "-wal";
    Child first([&](const Child::Channel& ch) { return holderBody(f, ch); });
    Child second([&](const Child::Channel& ch) {
        if (ch.awaitGo() != 'o') return 0;
        return holderBody(f, ch);
    });
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.awaitReport());
    first.kill();
    EXPECT_EQ(first.wait(), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(record));
    ASSERT_TRUE(fs::exists(wal));
    ASSERT_EQ(fs::file_size(wal), 0u);
    const std::string walBefore = identityWord(wal);

    f.moveBackupIn(true);
    fs::create_directory(record.string() + ".new");
    ASSERT_TRUE(second.started());
    second.go('o');
    ASSERT_TRUE(second.awaitReport());
    for (int n = 1; n <= 3; ++n) {
        second.go('w');
        ASSERT_TRUE(second.awaitReport());
    }
    ASSERT_EQ(identityWord(wal), walBefore);  // the same WAL, reused
    second.kill();
    EXPECT_EQ(second.wait(), 128 + SIGKILL);

    {
        auto w = Warehouse::open(f.path, f.secrets);
        EXPECT_EQ(integrityOf(*w), "ok");
        EXPECT_EQ(w->setting("k"), "old");
        EXPECT_EQ(countOf(*w, "ours-"), "3");
    }
    for (const std::string& name : testing::entriesOf(f.tw.dir())) {
        EXPECT_EQ(name.find("of-another-file"), std::string::npos) << name;
    }
    auto aside = Warehouse::open(f.aside, f.secrets);
    EXPECT_EQ(integrityOf(*aside), "ok");
    EXPECT_EQ(countOf(*aside, "ours-"), "0");
}


// Root passes every permission check: as root, the folder goes to an
// ordinary user (nobody), whom the child that opens it becomes.
constexpr uid_t kNobody = 65534;

void handToOrdinaryUser(const fs::path& dir) {
    if (::geteuid() != 0) return;
    for (const auto& e : fs::recursive_directory_iterator(dir)) ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::lchown(dir.c_str(), kNobody, kNobody), 0);
}

// Whether the folder refuses a new name with `error` (else a case that
// needs it refused proves nothing).
bool refusesNewNames(const fs::path& dir, int error) {
    const fs::path probe = dir / ".probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == error;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
}

// In a child: gives up root, then whether the folder refuses a new name, as
// the user's read-only data folder does.
bool ordinaryUserInReadOnlyFolder(const fs::path& dir) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        return false;
    return refusesNewNames(dir, EACCES);
}

// The data folder read-only (mode 500) after a holder of the first file was
// killed, that file moved aside in the folder and a backup moved in. A WAL
// whose record names that first file is never used for the backup: the
// record is rewritten in place where its own file allows it, else the
// opening is refused with the folder named and nothing written. The agent's
// acknowledged writes land in the backup, where the next opening (the folder
// writable again) finds them; the file moved aside keeps its bytes. Without
// leftovers the folder gives SQLite's plain refusal, as before.
TEST(WarehouseOwnerRecord, AReadOnlyFolderNeverGivesThisFilesWritesToTheFileMovedAside) {
    // The agent's exit codes.
    constexpr int kNotReadOnly = 70;
    constexpr int kRefusedNamingTheFolder = 71;
    constexpr int kPlainRefusal = 72;
    constexpr int kOtherRefusal = 73;
    struct Case {
        const char* name;
        bool leftovers;
        bool holderWrote;  // the killed holder's commits still in its WAL
        fs::perms recordMode;
        int refusal;  // 0: opens, and the three writes land in the backup
    };
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
    const Case cases[] = {
        {"the record rewritten in place", true, false, rw, 0},
        {"a record whose own file is read-only", true, false, fs::perms::owner_read, kRefusedNamingTheFolder},
        {"the killed holder's commits in its WAL", true, true, rw, kRefusedNamingTheFolder},
        {"no leftovers", false, false, rw, kPlainRefusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwapFolder f;
        const fs::path dir = f.tw.dir();
        const fs::path record = dir / ".warehouse.sqlite-wal-owner";
        const fs::path wal = f.path.string() + "-wal";
        if (c.leftovers) {
            Child first([&](const Child::Channel& ch) { return holderBody(f, ch); });
            ASSERT_TRUE(first.started());
            ASSERT_TRUE(first.awaitReport());
            if (c.holderWrote) {
                first.go('w');
                ASSERT_TRUE(first.awaitReport());
            }
            first.kill();
            EXPECT_EQ(first.wait(), 128 + SIGKILL);
            ASSERT_TRUE(fs::exists(record));
            ASSERT_EQ(testing::nonEmpty(wal), c.holderWrote);
            fs::permissions(record, c.recordMode);
        }
        f.moveBackupIn(true);
        const std::string asideBytes = fileBytes(f.aside);
        const std::string backupBytes = fileBytes(f.path);
        const std::string walBytes = c.leftovers ? fileBytes(wal) : std::string();
        handToOrdinaryUser(dir);
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);

        Child agent([&](const Child::Channel& ch) {
            if (ch.awaitGo() != 'o') return 0;
            if (!ordinaryUserInReadOnlyFolder(dir)) return kNotReadOnly;
            try {
                return holderBody(f, ch);
            } catch (const std::exception& e) {
                const std::string message = e.what();
                std::fprintf(stderr, "the opening was refused: %s\n", message.c_str());
                if (message.find("attempt to write a readonly database") != std::string::npos) return kPlainRefusal;
                if (message.find("folder " + dir.string() + " ") != std::string::npos) return kRefusedNamingTheFolder;
                return kOtherRefusal;
            }
        });
        ASSERT_TRUE(agent.started());
        agent.go('o');
        if (c.refusal == 0) {
            ASSERT_TRUE(agent.awaitReportWithin(kHangLimit)) << "not opened, exit " << agent.wait();
            for (int n = 1; n <= 3; ++n) {
                agent.go('w');
                ASSERT_TRUE(agent.awaitReport()) << "write " << n << " not acknowledged";
            }
            agent.kill();
            EXPECT_EQ(agent.wait(), 128 + SIGKILL);
        } else {
            if (agent.awaitReportWithin(kHangLimit)) {
                ADD_FAILURE() << "opened";
                agent.kill();
            }
            EXPECT_EQ(agent.wait(), c.refusal);
            EXPECT_TRUE(fileBytes(f.path) == backupBytes) << "the refused opening wrote to the file";
            if (c.leftovers) {
                EXPECT_TRUE(fileBytes(wal) == walBytes) << "the refused opening wrote to the WAL";
            }
        }
        EXPECT_TRUE(fileBytes(f.aside) == asideBytes) << "the file moved aside changed";

        // The folder writable again, as the user makes it.
        fs::permissions(dir, fs::perms::owner_all);
        {
            auto w = Warehouse::open(f.path, f.secrets);
            EXPECT_EQ(integrityOf(*w), "ok");
            EXPECT_EQ(w->setting("k"), "old");
            EXPECT_EQ(countOf(*w, "ours-"), c.refusal == 0 ? "3" : "0");
        }
        auto aside = Warehouse::open(f.aside, f.secrets);
        EXPECT_EQ(integrityOf(*aside), "ok");
        EXPECT_EQ(countOf(*aside, "ours-"), c.holderWrote ? "1" : "0");
        for (const std::string& name : testing::entriesOf(dir)) {
            EXPECT_EQ(name.find("of-another-file"), std::string::npos) << name;
        }
    }
}


// In a child: the folder on a file system mounted read-only, for this
// process alone (a mount namespace of its own, with a user namespace where
// not root). False where the system gives no such namespace.
bool onReadOnlyFileSystem(const fs::path& dir) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        const auto put = [](const char* file, const std::string& text) {
            std::ofstream out(file);
            out << text;
            out.flush();
            return static_cast<bool>(out);
        };
        if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return false;
    return refusesNewNames(dir, EROFS);
}

// The same leftovers on a file system mounted read-only: no mode of the
// folder can help there, so the refusal advises mounting it writable.
TEST(WarehouseOwnerRecord, OnAReadOnlyFileSystemTheRefusalAdvisesMountingItWritable) {
    constexpr int kNoReadOnlyFileSystem = 70;
    constexpr int kRefusedWithTheMountAdvice = 71;
    constexpr int kOtherRefusal = 73;
    SwapFolder f;
    const fs::path dir = f.tw.dir();
    const fs::path wal = f.path.string() + "-wal";
    Child first([&](const Child::Channel& ch) { return holderBody(f, ch); });
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.awaitReport());
    first.kill();
    EXPECT_EQ(first.wait(), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(dir / ".warehouse.sqlite-wal-owner"));
    f.moveBackupIn(true);
    const std::string asideBytes = fileBytes(f.aside);
    const std::string backupBytes = fileBytes(f.path);
    const std::string walBytes = fileBytes(wal);

    Child agent([&](const Child::Channel& ch) {
        if (ch.awaitGo() != 'o') return 0;
        if (!onReadOnlyFileSystem(dir)) return kNoReadOnlyFileSystem;
        try {
            return holderBody(f, ch);
        } catch (const std::exception& e) {
            const std::string message = e.what();
            std::fprintf(stderr, "the opening was refused: %s\n", message.c_str());
            const bool advised = message.find("folder " + dir.string() + " ") != std::string::npos &&
                                 message.find("Mount the file system that holds the folder writable") !=
                                     std::string::npos &&
                                 message.find("chmod") == std::string::npos;
            return advised ? kRefusedWithTheMountAdvice : kOtherRefusal;
        }
    });
    ASSERT_TRUE(agent.started());
    agent.go('o');
    if (agent.awaitReportWithin(kHangLimit)) {
        ADD_FAILURE() << "opened";
        agent.kill();
    }
    const int status = agent.wait();
    if (status == kNoReadOnlyFileSystem) GTEST_SKIP() << "no mount namespace for a read-only file system here";
    EXPECT_EQ(status, kRefusedWithTheMountAdvice);
    EXPECT_TRUE(fileBytes(f.path) == backupBytes) << "the refused opening wrote to the file";
    EXPECT_TRUE(fileBytes(wal) == walBytes) << "the refused opening wrote to the WAL";
    EXPECT_TRUE(fileBytes(f.aside) == asideBytes) << "the file moved aside changed";
}

}  // namespace
}  // namespace qelt
