// The warehouse when its file runs out of room, or is deleted or replaced
// at its path while open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "WarehouseTestUtil.h"
#include "support/SmallDisk.h"
#include "support/TempWarehouse.h"

namespace qelt {
namespace {

using testing::rowsOf;

// SQLite's size limit of the file gives the same "database or disk is full"
// as a full disk: the write stores nothing and says what to do; once there
// is room again the same write goes through.
TEST(WarehouseFileFault, AWriteWithoutRoomEndsInTheDiskFullErrorAndStoresNothing) {
    TempWarehouse tw;
    tw->setSetting("k", "v");
    const std::string pages = *rowsOf(tw.warehouse(), "PRAGMA page_count")[0][0];
    tw->write([&](Db& db) { db.exec("PRAGMA max_page_count = " + std::to_string(std::stoll(pages) + 4)); });

    try {
        tw->upsertReviews(bigReviews(200));
        FAIL() << "wrote 400 kB into a file limited to four more pages";
    } catch (const WarehouseFullError& e) {
        EXPECT_EQ(e.code(), 13);
        EXPECT_EQ(e.description(), kWarehouseFullMessage);
    }
    EXPECT_EQ(tw->reviewCount("111"), 0);
    EXPECT_EQ(tw->setting("k"), "v");

    tw->write([](Db& db) { db.exec("PRAGMA max_page_count = 1073741823"); });
    tw->upsertReviews(bigReviews(200));
    EXPECT_EQ(tw->reviewCount("111"), 200);
}

// Opening on a full disk (a small filesystem of its own): a new file with no
// room at all or room for a few pages (the migrations run out), and an
// existing warehouse with no room at all, or none for its WAL index. Each is the disk-full
// error with its text, never SQLite's "disk I/O error"; once there is room
// the same path opens, the existing one with its contents.
TEST(WarehouseFileFault, AnOpeningWithoutRoomEndsInTheDiskFullErrorAndOpensOnceThereIsRoom) {
    struct Case {
        const char* name;
        bool existing;
        std::size_t leave;
    };
    const Case cases[] = {{"new, nothing free", false, 0},
                          {"new, a few pages free", false, 48u << 10},
                          {"existing, nothing free", true, 0},
                          {"existing, room for what stands beside it but not its WAL index", true, 8u << 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        auto disk = test::SmallDisk::mount(4u << 20, &why);
        if (!disk) GTEST_SKIP() << "no small filesystem for this test: " << why;
        auto secrets = makeInMemorySecretStore();
        const std::filesystem::path file = disk->dir() / "Brantwell" / "warehouse.sqlite";
        if (c.existing) Warehouse::open(file, secrets)->addTrackedApp({"111", "Alpha", "com.alpha", std::nullopt});
        ASSERT_TRUE(disk->fill(c.leave));

        try {
            (void)Warehouse::open(file, secrets);
            FAIL() << "opened on a full disk";
        } catch (const WarehouseFullError& e) {
            EXPECT_EQ(e.description(), kWarehouseFullMessage);
        } catch (const std::exception& e) {
            FAIL() << "not the disk-full error: " << e.what();
        }

        disk->freeSpace();
        auto w = Warehouse::open(file, secrets);
        EXPECT_EQ(*rowsOf(*w, "PRAGMA integrity_check")[0][0], "ok");
        EXPECT_EQ(w->trackedApps().size(), c.existing ? 1u : 0u);
    }
}

// A write on a full disk that fails where SQLite says only "disk I/O error"
// (errno ENOSPC): the WAL index (-shm) must grow by a region for frames past
// the first 4062, while the frames themselves still found room. Another
// connection's read pins the WAL so that no checkpoint restarts it. Still
// the disk-full error, nothing of the write stored; with room again the
// same write goes through.
TEST(WarehouseFileFault, AWriteWhoseWalIndexCannotGrowEndsInTheDiskFullError) {
    std::string why;
    auto disk = test::SmallDisk::mount(64u << 20, &why);
    if (!disk) GTEST_SKIP() << "no small filesystem for this test: " << why;
    auto secrets = makeInMemorySecretStore();
    const std::filesystem::path file = disk->dir() / "Brantwell" / "warehouse.sqlite";
    Warehouse::open(file, secrets)->close();  // the WAL goes with a clean close: its frames start at 0 below
    auto w = Warehouse::open(file, secrets);
    auto reader = Warehouse::open(file, secrets);

    // A read block held open on its own thread until unpinned.
    struct Pin {
        explicit Pin(Warehouse& reader)
            : thread([this, &reader] {
                  reader.read([this](Db& db) {
                      db.exec("SELECT count(*) FROM app_settings");
                      std::unique_lock lock(mutex);
                      reading = true;
                      changed.notify_all();
                      changed.wait(lock, [this] { return released; });
                  });
              }) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return reading; });
        }
        ~Pin() { unpin(); }
        void unpin() {
            {
                std::lock_guard lock(mutex);
                released = true;
            }
            changed.notify_all();
            if (thread.joinable()) thread.join();
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool reading = false, released = false;
        std::thread thread;
    };
    Pin pin(*reader);

    const std::uintmax_t frameSize = std::stoull(*rowsOf(*w, "PRAGMA page_size")[0][0]) + 24;
    const auto walFrames = [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(w->walPath(), ec);
        return ec || size < 32 ? 0 : (size - 32) / frameSize;
    };
    constexpr std::uintmax_t kFirstIndexRegionFrames = 4062;
    // Large commits up to near the region's end, then commits of a page or
    // two, so that the next one crosses into the second region.
    for (int batch = 0; walFrames() + 600 < kFirstIndexRegionFrames; ++batch) {
        auto rows = bigReviews(500);
        for (auto& row : rows) row.id += "-" + std::to_string(batch);
        w->upsertReviews(rows);
    }
    int written = 0;
    while (walFrames() + 3 < kFirstIndexRegionFrames) w->setSetting("k" + std::to_string(written++), "v");
    ASSERT_LE(walFrames(), kFirstIndexRegionFrames) << "went past the first region before the disk was full";
    // Room for the next commits' frames, not for the index's new region (32 kB).
    ASSERT_TRUE(disk->fill(24u << 10));

    std::optional<std::string> failed;
    for (int i = 0; i < 8 && !failed; ++i) {
        const std::string key = "full" + std::to_string(i);
        try {
            w->setSetting(key, "v");
        } catch (const WarehouseFullError& e) {
            EXPECT_EQ(e.description(), kWarehouseFullMessage);
            failed = key;
        } catch (const std::exception& e) {
            FAIL() << "not the disk-full error: " << e.what();
        }
    }
    ASSERT_TRUE(failed) << "every write found room";
    EXPECT_EQ(w->setting(*failed), std::nullopt);

    disk->freeSpace();
    pin.unpin();
    w->setSetting(*failed, "v");
    EXPECT_EQ(w->setting(*failed), "v");
    EXPECT_EQ(*rowsOf(*w, "PRAGMA integrity_check")[0][0], "ok");
}

// Everything the file held at these descriptors, read through them (they
// keep a deleted file's content reachable).
std::string contentOf(int fd) {
    std::string bytes;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return bytes;
}

// Deleted (with whatever stands beside it at the path) or replaced by
// another file: the change is noticed, every write is refused, reads go on,
// and what now stands at the path is never written, closing included. The
// file opened keeps exactly what was committed before the change: closing
// puts its WAL into it (read through descriptors that keep it reachable),
// and nothing more.
TEST(WarehouseFileFault, AFileDeletedOrReplacedAtItsPathTakesNoMoreWrites) {
    for (const WarehouseFileState fault : {WarehouseFileState::gone, WarehouseFileState::replaced}) {
        SCOPED_TRACE(fault == WarehouseFileState::gone ? "deleted" : "replaced");
        TempWarehouse tw;
        const std::filesystem::path path = tw.path();
        tw->setSetting("k", "v");
        tw->addTrackedApp({"111", "Alpha", "com.alpha", std::nullopt});
        EXPECT_EQ(tw->fileState(), WarehouseFileState::inPlace);
        ASSERT_GT(std::filesystem::file_size(tw->walPath()), 0u) << "no frames in the WAL";

        const int oldFile = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(oldFile, 0);

        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
        std::string replacement;
        if (fault == WarehouseFileState::replaced) {
            replacement = std::string("another program's file") + std::string(5000, 'y');
            std::ofstream(path.string() + ".new", std::ios::binary) << replacement;
            std::filesystem::rename(path.string() + ".new", path);
        }

        EXPECT_EQ(tw->fileState(), fault);
        try {
            tw->setSetting("k", "changed");
            FAIL() << "wrote into a file no longer at its path";
        } catch (const WarehouseFileGoneError& e) {
            EXPECT_EQ(e.state(), fault);
            EXPECT_NE(e.description().find(path.string()), std::string::npos) << e.description();
        }
        EXPECT_THROW(tw->upsertReviews(bigReviews(3)), WarehouseFileGoneError);
        EXPECT_EQ(tw->setting("k"), "v");
        EXPECT_EQ(tw->trackedApps().size(), 1u);

        tw->close();
        // The old file, alone in a folder of its own: every commit made
        // before the change, and none of the refused writes.
        const std::filesystem::path kept = tw.dir() / "kept";
        std::filesystem::create_directory(kept);
        std::ofstream(kept / "old.sqlite", std::ios::binary) << contentOf(oldFile);
        ::close(oldFile);
        {
            auto old = Warehouse::open(kept / "old.sqlite", tw.secrets());
            EXPECT_EQ(*rowsOf(*old, "PRAGMA integrity_check")[0][0], "ok");
            EXPECT_EQ(old->setting("k"), "v");
            EXPECT_EQ(old->trackedApps().size(), 1u);
            EXPECT_EQ(old->reviewCount("111"), 0);
        }
        if (fault == WarehouseFileState::replaced) {
            EXPECT_EQ(testing::fileBytes(path), replacement);
        }
        // Nothing written beside the path either: no WAL, no link left.
        std::set<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(tw.dir())) left.insert(e.path().filename().string());
        std::set<std::string> expected{"kept"};
        if (fault == WarehouseFileState::replaced) expected.insert(path.filename().string());
        EXPECT_EQ(left, expected);
    }
}

bool exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

std::string integrityOf(Warehouse& w) { return *rowsOf(w, "PRAGMA integrity_check")[0][0]; }

// The user moves an older copy over the file while the program runs (or
// moves the file away, or deletes it alone). The connection's WAL is never
// taken for whatever is opened at the path next; at close its frames go
// into the file moved away, and nothing is left beside the path.
TEST(WarehouseFileFault, AFileMovedIntoPlaceWhileOpenOpensAsItWasMovedIn) {
    enum class Move { backupOverFile, fileAsideThenBackupIn, fileDeletedAlone };
    for (const Move move : {Move::backupOverFile, Move::fileAsideThenBackupIn, Move::fileDeletedAlone}) {
        SCOPED_TRACE(static_cast<int>(move));
        TempWarehouse tw;
        const std::filesystem::path path = tw.path();
        const std::filesystem::path backup = tw.dir() / "backup.sqlite";
        const std::filesystem::path aside = tw.dir() / "aside.sqlite";
        tw->setSetting("k", "old");
        tw->close();  // a clean close leaves the whole state in the file
        std::filesystem::copy_file(path, backup);

        Warehouse& w = tw.reopen();
        w.setSetting("k", "new");
        w.upsertReviews(bigReviews(50));
        EXPECT_EQ(w.setting("k"), "new");  // the connection ends in query-only mode
        ASSERT_GT(std::filesystem::file_size(w.walPath()), 0u) << "no frames in the WAL";

        switch (move) {
            case Move::backupOverFile:
                std::filesystem::rename(backup, path);
                break;
            case Move::fileAsideThenBackupIn:
                std::filesystem::rename(path, aside);
                std::filesystem::rename(backup, path);
                break;
            case Move::fileDeletedAlone:
                std::filesystem::remove(path);
                break;
        }
        const std::filesystem::path oldWal = w.walPath();
        w.close();
        EXPECT_FALSE(exists(path.string() + "-wal"));
        EXPECT_FALSE(exists(path.string() + "-shm"));
        EXPECT_FALSE(exists(oldWal.string()));

        auto again = Warehouse::open(path, tw.secrets());
        EXPECT_EQ(integrityOf(*again), "ok");
        EXPECT_EQ(again->setting("k"), move == Move::fileDeletedAlone ? std::nullopt : std::optional<std::string>("old"));
        EXPECT_EQ(again->reviewCount("111"), 0);
        again->close();

        if (move == Move::fileAsideThenBackupIn) {
            auto moved = Warehouse::open(aside, tw.secrets());
            EXPECT_EQ(integrityOf(*moved), "ok");
            EXPECT_EQ(moved->setting("k"), "new");
            EXPECT_EQ(moved->reviewCount("111"), 50);
        }
    }
}

// A reset deletes the file (and whatever stands beside it at the path) and
// opens a new warehouse at the path while the old connection is still open:
// the old connection's close leaves the new warehouse's WAL and index be.
TEST(WarehouseFileFault, ANewWarehousesWalAtThePathOutlivesTheOldConnection) {
    TempWarehouse tw;
    const std::filesystem::path path = tw.path();
    tw->setSetting("k", "old");
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);

    auto fresh = Warehouse::open(path, tw.secrets());
    fresh->setSetting("k", "fresh");
    fresh->upsertReviews(bigReviews(20));
    ASSERT_GT(std::filesystem::file_size(fresh->walPath()), 0u);
    EXPECT_NE(fresh->walPath(), tw->walPath());

    tw->close();
    EXPECT_TRUE(exists(fresh->walPath().string()));
    const std::string wal = fresh->walPath().string();
    EXPECT_TRUE(exists(wal.substr(0, wal.size() - 4) + "-shm"));
    fresh->upsertReviews(bigReviews(30));
    fresh->close();

    auto again = Warehouse::open(path, tw.secrets());
    EXPECT_EQ(integrityOf(*again), "ok");
    EXPECT_EQ(again->setting("k"), "fresh");
    EXPECT_EQ(again->reviewCount("111"), 30);
}

}  // namespace
}  // namespace qelt
