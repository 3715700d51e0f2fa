// A sync on a disk that fills up: the warehouse lives on a small filesystem
// of its own (a tmpfs mounted in a private mount namespace), which the test
// fills before a sync and frees after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "JobTestQueries.h"
#include "SyncHarness.h"
#include "support/SalesReportServer.h"
#include "support/SmallDisk.h"
#include "support/ScopedEnv.h"

namespace qelt {
namespace {

using test::SmallDisk;

constexpr auto kSales = DataSourceKind::salesReports;
constexpr std::size_t kDiskBytes = 8u << 20;
constexpr int kRowsPerDay = 400;

// Every day of the window has kRowsPerDay rows of app 111, one per territory.
std::vector<test::SalesSummaryRow> dayRows(const std::string& day) {
    std::vector<test::SalesSummaryRow> rows;
    for (int i = 0; i < kRowsPerDay; ++i) {
        rows.push_back(test::salesRow("111", day, 1 + i % 7, "T" + std::to_string(1000 + i)));
    }
    return rows;
}

class DiskFullSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        disk = SmallDisk::mount(kDiskBytes, &why);
        if (!disk) GTEST_SKIP() << "no small filesystem for this test: " << why;
        tmp.emplace("TMPDIR", disk->dir().string());
        h = std::make_unique<test::SyncHarness>();
        sales = std::make_unique<test::SalesReportServer>(h->fake);
        for (const ReportDay& day : reportWindow(*h->clock, 30)) sales->setDay(day.text, dayRows(day.text));
    }

    void TearDown() override {
        sales.reset();
        h.reset();
        tmp.reset();
        disk.reset();
    }

    void syncSales(int days) {
        h->run([days](SyncEngine& e) {
            e.syncSales("111", "App 111", days);
            e.refreshAllStatuses("111");  // as the app does after a sync
        });
    }

    std::int64_t scalar(const std::string& sql) { return test::scalarInt(h->warehouse(), sql); }

    void expectNoSourceSyncing() {
        for (DataSourceKind kind : kAllDataSourceKinds) {
            EXPECT_NE(h->status(kind).state, SyncSourceState::syncing) << rawValue(kind);
        }
        EXPECT_FALSE(h->store.isAnySyncing());
    }

    std::unique_ptr<SmallDisk> disk;
    std::optional<test::ScopedEnv> tmp;
    std::unique_ptr<test::SyncHarness> h;
    std::unique_ptr<test::SalesReportServer> sales;
};

// How much space is left when the sync starts: none at all, a few pages (the
// run and the syncing mark fit, the first report does not), and room for a
// few days' reports.
TEST_F(DiskFullSyncTest, ASyncThatFillsTheDiskEndsInTheDiskFullErrorAndTheNextOneCompletes) {
    struct Case {
        const char* name;
        std::size_t leave;
    };
    const Case cases[] = {{"nothing free", 0}, {"a few pages", 48u << 10}, {"some days", 400u << 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (IsSkipped()) return;

        syncSales(3);  // three days stored before the disk fills
        ASSERT_EQ(h->status(kSales).state, SyncSourceState::ok);
        const std::int64_t before = scalar("SELECT COUNT(*) FROM sales_metrics");
        ASSERT_EQ(before, 3 * kRowsPerDay);

        ASSERT_TRUE(disk->fill(c.leave));
        syncSales(30);

        const SourceStatus failed = h->status(kSales);
        EXPECT_EQ(failed.state, SyncSourceState::error);
        EXPECT_EQ(failed.error, std::string(kWarehouseFullMessage));
        expectNoSourceSyncing();
        // Where not even the closing write fits, the file keeps the state before the sync.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_state WHERE status = 'syncing'"), 0);

        disk->freeSpace();
        syncSales(30);

        EXPECT_EQ(h->status(kSales).state, SyncSourceState::ok) << h->status(kSales).error.value_or("");
        EXPECT_FALSE(h->status(kSales).error);
        expectNoSourceSyncing();
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sales_metrics"), 30 * kRowsPerDay);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_state WHERE status = 'syncing'"), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_runs WHERE finished_at IS NULL"), 0);
        // The file opens and reads as before.
        auto again = Warehouse::open(h->temp.path(), h->temp.secrets());
        EXPECT_EQ(again->salesMetricCount("111"), 30 * kRowsPerDay);
    }
}

// Every job of two apps, twice, on a disk with no room: each job ends in
// the disk-full error, and the log says so once per kind of step instead of
// once per job and write.
TEST_F(DiskFullSyncTest, AFullDiskIsLoggedOnceNotOncePerJobAndWrite) {
    syncSales(1);
    ASSERT_TRUE(disk->fill(0));
    ::testing::internal::CaptureStderr();
    h->run([](SyncEngine& e) {
        for (int pass = 0; pass < 2; ++pass) {
            e.syncApp("111", "App 111", std::nullopt);
            e.syncApp("222", "App 222", std::nullopt);
        }
    });
    const std::string log = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> fullLines;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = log.substr(start, end - start);
        if (line.find(kWarehouseFullMessage) != std::string::npos) fullLines.push_back(line);
    }
    EXPECT_FALSE(fullLines.empty());
    EXPECT_LE(fullLines.size(), 4u) << log;
    std::sort(fullLines.begin(), fullLines.end());
    EXPECT_EQ(std::unique(fullLines.begin(), fullLines.end()), fullLines.end()) << log;
    expectNoSourceSyncing();
    EXPECT_EQ(h->status(kSales).error, std::string(kWarehouseFullMessage));
}

}  // namespace
}  // namespace qelt
