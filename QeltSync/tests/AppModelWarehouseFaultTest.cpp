// The app model when its warehouse's file is deleted or replaced while it
// runs: the fault is shown, nothing more syncs, the old file keeps what was
// committed to it and nothing more, nothing is written to what now stands at
// its path; a reset makes a new one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "ModelTestSupport.h"
#include "SyncHarness.h"
#include "warehouse/Warehouse.h"

namespace qelt::test {
namespace {

namespace fs = std::filesystem;

// Everything the file held, read through a descriptor opened before it was deleted.
std::string contentOf(int fd) {
    std::string bytes;
    char buffer[65536];
    off_t offset = 0;
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, offset)) > 0; offset += n) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// The number of rows of every table.
std::map<std::string, std::int64_t> rowCounts(Warehouse& w) {
    return w.read([](Db& db) {
        std::vector<std::string> tables;
        {
            Statement s(db.handle(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
            while (s.step()) tables.push_back(s.text(0));
        }
        std::map<std::string, std::int64_t> counts;
        for (const std::string& t : tables) {
            Statement s(db.handle(), "SELECT count(*) FROM \"" + t + "\"");
            counts[t] = s.step() ? s.int64(0) : -1;
        }
        return counts;
    });
}

class AppModelWarehouseFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!systemKeyringReachable(&why)) GTEST_SKIP() << "no keyring (run under scripts/with-keyring.sh): " << why;
        auto w = home.openWarehouse();
        w->setTrackedApps({appAlpha()});
        w->close();
        home.storeCredentials();
        model = std::make_unique<AppModel>(home.dependencies());
        QObject::connect(model.get(), &AppModel::syncRunFinished, [this] { ++runs; });
        QObject::connect(model.get(), &AppModel::pollPassFinished, [this] { ++passes; });
        // The start-up sync walks a year of days and five years of periods.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!(runs == 1 && passes >= 1) && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        ASSERT_TRUE(runs == 1 && passes >= 1) << "the start-up sync did not end";
    }

    // Serves events for a while (to see that something does not happen).
    static void pump(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Every way in to a sync or a write the running app has.
    void tryEverything() {
        home.fake.clearRequests();
        model->pollNow();
        model->syncAll();
        model->sync(DataSourceKind::reviews);
        model->selectApp(appAlpha());
        if (home.wake) home.wake->fire();
        pump(std::chrono::milliseconds(300));
        EXPECT_TRUE(home.fake.requests().empty()) << "a sync ran against a warehouse no longer there";
    }

    ModelHome home;
    std::unique_ptr<AppModel> model;
    int runs = 0;
    int passes = 0;
};

TEST_F(AppModelWarehouseFaultTest, ADeletedWarehouseIsShownAndNeverWrittenAgain) {
    const fs::path path = home.warehousePath();
    ASSERT_FALSE(model->warehouseFault());
    // The file, kept reachable after the deletion, and every row it holds.
    const int oldFile = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(oldFile, 0);
    const auto before = rowCounts(*model->warehouse());
    ASSERT_GT(before.at("sync_runs"), 0) << "the start-up sync left no trace";
    int faultSignals = 0;
    QObject::connect(model.get(), &AppModel::warehouseFaultChanged, [&] { ++faultSignals; });

    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
    model->pollNow();  // the check at each poll pass notices it
    ASSERT_TRUE(processEventsUntil([&] { return model->warehouseFault().has_value(); }));

    EXPECT_EQ(*model->warehouseFault(), (WarehouseFault{WarehouseFault::Kind::fileGone, path.string()}));
    EXPECT_EQ(faultSignals, 1);
    EXPECT_FALSE(model->isPolling());
    tryEverything();
    EXPECT_FALSE(model->statusStore().isAnySyncing());
    EXPECT_EQ(model->syncAll(), SyncRefusal::fileGone);
    EXPECT_EQ(model->sync(DataSourceKind::reviews), SyncRefusal::fileGone);

    model.reset();  // closes the warehouse: its WAL goes into the old file, nothing more
    const fs::path kept = path.parent_path() / "kept";
    fs::create_directory(kept);
    std::ofstream(kept / "old.sqlite", std::ios::binary) << contentOf(oldFile);
    ::close(oldFile);
    {
        auto old = Warehouse::open(kept / "old.sqlite", home.secrets);
        EXPECT_EQ(rowCounts(*old), before);
    }
    fs::remove_all(kept);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(path.string() + suffix)) << suffix;
    for (const auto& e : fs::directory_iterator(path.parent_path())) {
        EXPECT_NE(e.path().filename().string().rfind(".warehouse-link-", 0), 0u) << e.path() << " left beside the path";
    }
}

TEST_F(AppModelWarehouseFaultTest, AReplacedWarehouseIsShownAndAResetMakesANewOne) {
    const fs::path path = home.warehousePath();
    const std::string replacement = "another program's file";
    std::ofstream(path.string() + ".new", std::ios::binary) << replacement;
    fs::rename(path.string() + ".new", path);

    // Nothing known yet: the check before a sync notices it, and says so.
    EXPECT_EQ(model->syncAllRefusal(), std::nullopt);
    EXPECT_EQ(model->syncAll(), SyncRefusal::fileReplaced);
    EXPECT_EQ(model->syncAllRefusal(), SyncRefusal::fileReplaced);
    ASSERT_TRUE(model->warehouseFault());
    EXPECT_EQ(model->warehouseFault()->kind, WarehouseFault::Kind::fileReplaced);
    tryEverything();
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), replacement);

    std::optional<std::exception_ptr> result;
    model->resetWarehouse(model.get(), [&](std::exception_ptr error) { result = error; });
    EXPECT_EQ(model->syncAll(), SyncRefusal::opening);  // the reset starts the sync itself
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result) << describeError(*result);
    EXPECT_FALSE(model->warehouseFault());
    EXPECT_TRUE(model->isPolling());
    ASSERT_EQ(model->trackedApps().size(), 1u);
    EXPECT_EQ(model->warehouse()->fileState(), WarehouseFileState::inPlace);
}

}  // namespace
}  // namespace qelt::test
