// The warehouse where things go wrong around it: file modes, a damaged page,
// a sync left "syncing" by a program that ended, and a key item deleted from
// the real system keyring.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "WarehouseTestUtil.h"
#include "support/TempWarehouse.h"
#include "warehouse/WarehouseKeyStore.h"

namespace qelt {
namespace {

using testing::fileBytes;
using testing::rowsOf;

struct TempDir {
    std::filesystem::path path = makeUniqueTempDir("qelt-wh-safety");
    ~TempDir() { std::filesystem::remove_all(path); }
};

mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(WarehouseSafety, FolderAndFilesAreTheUsersAlone) {
    TempDir dir;
    {
        const auto file = dir.path / "new" / "warehouse.sqlite";
        auto w = Warehouse::open(file, makeInMemorySecretStore());
        w->setSetting("k", "v");
        EXPECT_EQ(modeOf(file.parent_path()), 0700u);
        const std::string wal = w->walPath().string();
        for (const std::string& f : {file.string(), wal, wal.substr(0, wal.size() - 4) + "-shm"})
            EXPECT_EQ(modeOf(f), 0600u) << f;
    }
    {
        // A folder and file made by an older build are tightened on opening.
        const auto folder = dir.path / "old";
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
        auto secrets = makeInMemorySecretStore();
        Warehouse::open(folder / "warehouse.sqlite", secrets)->setSetting("k", "v");
        ::chmod(folder.c_str(), 0755);
        ::chmod((folder / "warehouse.sqlite").c_str(), 0644);
        auto w = Warehouse::open(folder / "warehouse.sqlite", secrets);
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(folder / "warehouse.sqlite"), 0600u);
        EXPECT_EQ(w->setting("k"), "v");
    }
}

// A warehouse whose reviews pages (everything written after the schema) are
// overwritten on disk: the calls that meet them report damage, each time;
// the rest of the warehouse keeps working; nothing more is written to it.
TEST(WarehouseSafety, ADamagedPageIsReportedAndTheRestStaysReadable) {
    TempDir dir;
    const auto file = dir.path / "warehouse.sqlite";
    auto secrets = makeInMemorySecretStore();
    std::int64_t schemaPages = 0;
    {
        auto w = Warehouse::open(file, secrets);
        w->setSetting("k", "v");
        w->addTrackedApp({"111", "Alpha", "com.alpha", std::nullopt});
        schemaPages = std::stoll(*rowsOf(*w, "PRAGMA page_count")[0][0]);
        std::vector<ReviewRow> reviews;
        for (int i = 0; i < 400; ++i)
            reviews.push_back({"r" + std::to_string(i), "111", 5, "t", std::string(400, 'x'), "US", "n", "2026-01-01"});
        w->upsertReviews(reviews);
    }  // the last connection's close folds the WAL into the file

    std::string bytes = fileBytes(file);
    const std::size_t page = 4096;
    ASSERT_GT(bytes.size() / page, static_cast<std::size_t>(schemaPages) + 10);
    for (std::size_t p = static_cast<std::size_t>(schemaPages); p < bytes.size() / page; ++p)
        for (std::size_t i = 100; i < 200; ++i) bytes[p * page + i] = static_cast<char>(bytes[p * page + i] ^ 0x5a);
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }

    auto w = Warehouse::open(file, secrets);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            (void)w->reviewExists("r5");
            FAIL() << "read a damaged page without error";
        } catch (const WarehouseDamagedError& e) {
            EXPECT_EQ(e.description(), "The warehouse file is damaged: database disk image is malformed");
        }
        // Calls that don't touch the damaged pages still work.
        EXPECT_EQ(w->setting("k"), "v");
        EXPECT_EQ(w->trackedApps().size(), 1u);
    }
    EXPECT_THROW(w->setSetting("k", "changed"), WarehouseDamagedError);
    EXPECT_EQ(w->setting("k"), "v");
    w.reset();
    EXPECT_EQ(fileBytes(file), bytes);
}

// Damage the opening itself meets (every page past the first overwritten,
// so the schema and the migrations table can't be read): the clear damage
// text naming the file, not SQLite's bare words, and the file is left as is.
TEST(WarehouseSafety, DamageMetWhileOpeningIsNamedAsSuch) {
    TempDir dir;
    const auto file = dir.path / "warehouse.sqlite";
    auto secrets = makeInMemorySecretStore();
    {
        auto w = Warehouse::open(file, secrets);
        w->addTrackedApp({"111", "Alpha", "com.alpha", std::nullopt});
    }
    std::string bytes = fileBytes(file);
    const std::size_t page = 4096;
    ASSERT_GT(bytes.size() / page, 2u);
    for (std::size_t p = 1; p < bytes.size() / page; ++p)
        for (std::size_t i = 100; i < 200; ++i) bytes[p * page + i] = static_cast<char>(bytes[p * page + i] ^ 0x5a);
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }

    try {
        (void)Warehouse::open(file, secrets);
        FAIL() << "opened a damaged file";
    } catch (const WarehouseDamagedError& e) {
        const std::string text = e.description();
        EXPECT_EQ(text.rfind("The warehouse file is damaged: ", 0), 0u) << text;
        EXPECT_NE(text.find("(" + file.string() + ")"), std::string::npos) << text;
    }
    EXPECT_EQ(fileBytes(file), bytes);
}

// A program ends in the middle of a sync (its run open, its source
// "syncing"): the next opening repairs both. A run of a live process stays.
TEST(WarehouseSafety, ASyncLeftBehindByAnEndedProgramIsRepaired) {
    TempDir dir;
    const auto keys = dir.path / "keys";
    std::filesystem::create_directories(keys);
    const auto file = dir.path / "warehouse.sqlite";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            auto w = Warehouse::open(file, std::make_shared<testing::FileSecretStore>(keys));
            (void)w->beginSyncRun("111", "sales");
            w->setSyncState("111", DataSourceKind::salesReports, std::nullopt, "2026-01-01", "syncing", std::nullopt);
            w->setSyncState("111", DataSourceKind::reviews, std::nullopt, std::nullopt, "syncing", std::nullopt);
        } catch (...) {
            _exit(1);
        }
        _exit(0);  // ends without closing anything
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto w = Warehouse::open(file, std::make_shared<testing::FileSecretStore>(keys));
    for (DataSourceKind kind : {DataSourceKind::salesReports, DataSourceKind::reviews}) {
        const auto state = w->getSyncState("111", kind);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->status, "error");
        EXPECT_EQ(state->lastError, kInterruptedSyncMessage);
    }
    EXPECT_EQ(w->getSyncState("111", DataSourceKind::salesReports)->lastCursor, "2026-01-01");
    EXPECT_EQ(rowsOf(*w, "SELECT finished_at IS NOT NULL, error FROM sync_runs"),
              std::vector<testing::Row>{testing::row({"1", kInterruptedSyncMessage})});

    // This process's own sync is running: left alone.
    (void)w->beginSyncRun("111", "analytics");
    w->setSyncState("111", DataSourceKind::analytics, std::nullopt, std::nullopt, "syncing", std::nullopt);
    EXPECT_EQ(w->repairInterruptedSyncs(), 0);
    EXPECT_EQ(w->getSyncState("111", DataSourceKind::analytics)->status, "syncing");
}

TEST(WarehouseSafety, ATrackedAppKeepsItsSkuFromTheListing) {
    TempWarehouse tw;
    tw->setTrackedApps({{"111", "Alpha", "com.alpha", "ALPHA-SKU"}, {"222", "Beta", "com.beta", std::nullopt}});
    tw->addTrackedApp({"333", "Gamma", "com.gamma", "GAMMA-SKU"});
    EXPECT_EQ(rowsOf(tw.warehouse(), "SELECT app_id, sku FROM apps ORDER BY app_id"),
              (std::vector<testing::Row>{testing::row({"111", "ALPHA-SKU"}), testing::row({"333", "GAMMA-SKU"})}));
}

// The key item deleted from the real system keyring (a private one, so the
// other tests' items are never touched): the existing warehouse is not
// given a new key, and the error names the cause.
constexpr const char* kInnerEnv = "QELT_PRIVATE_KEYRING_CHILD";

TEST(WarehouseSafety, ADeletedKeyItemIsAnErrorNotANewKey) {
    if (!std::getenv(kInnerEnv)) {
        const std::filesystem::path script =
            std::filesystem::path(QELT_TEST_DATA_DIR) / ".." / ".." / ".." / ".." / "scripts" / "with-keyring.sh";
        const std::string command = std::string(kInnerEnv) + "=1 bash '" + script.string() + "' /proc/" +
                                    std::to_string(::getpid()) +
                                    "/exe --gtest_filter=WarehouseSafety.ADeletedKeyItemIsAnErrorNotANewKey";
        const int rc = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << command;
        return;
    }
    TempDir dir;
    const auto file = dir.path / "warehouse.sqlite";
    auto keyring = makeSystemSecretStore();
    (void)keyring->remove(WarehouseKeyStore::itemKey());
    Warehouse::open(file, keyring)->setSetting("k", "v");
    const std::string before = fileBytes(file);

    ASSERT_EQ(keyring->remove(WarehouseKeyStore::itemKey()), SecretStatus::Success);
    try {
        (void)Warehouse::open(file, makeSystemSecretStore());
        FAIL() << "opened without its key";
    } catch (const WarehouseKeyStoreError& e) {
        EXPECT_EQ(e.kind(), WarehouseKeyStoreError::Kind::Missing);
        EXPECT_NE(e.description().find("the warehouse key is missing from the system keyring"), std::string::npos)
            << e.description();
    }
    SecretBytes stored;
    EXPECT_EQ(keyring->copy(WarehouseKeyStore::itemKey(), &stored), SecretStatus::ItemNotFound);
    EXPECT_EQ(fileBytes(file), before);
}

}  // namespace
}  // namespace qelt
