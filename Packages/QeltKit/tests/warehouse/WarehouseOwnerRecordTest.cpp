// The owner record beside the WAL is an aid: what stands where it is written
// never holds up, redirects or damages an opening, and an opening that cannot
// write it leaves no record that says the WAL is another file's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace
}  // namespace qelt
