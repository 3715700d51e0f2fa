// Apps, tracked apps, settings, sync state, sync runs, report days and sync
// requests: what each operation keeps, replaces and reads back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "WarehouseTestUtil.h"
#include "support/TempWarehouse.h"

namespace qelt {
namespace {

using testing::Row;
using testing::row;
using testing::rowsOf;
using Rows = std::vector<Row>;

// 2026-03-04T05:06:07Z
constexpr std::chrono::sys_seconds kT0{std::chrono::seconds{1772600767}};

// Runs the warehouse's bookkeeping calls against a fresh temporary warehouse in each test, under a
// clock that moves only when told to. The fixture shares that clock with the warehouse, so
// advancing it between two calls shows which timestamps a call rewrites. Results are checked
// through the warehouse's own readers and, where columns or leftover rows matter, through raw SQL
// that compares cells as text, with nullptr for NULL. Direct writes set up states such as a
// disabled app or a NULL setting.
struct Fixture {
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(kT0);
    // Built from the clock, so it has to be declared after it; the reference below in turn needs
    // this member to exist first.
    TempWarehouse tw{clock};
    Warehouse& w = tw.warehouse();
};

TEST(WarehouseBookkeeping, TimesAreUtcTextsFromTheClock) {
    Fixture f;
    EXPECT_EQ(f.w.nowText(), "2026-03-04T05:06:07Z");  // TZ is pinned far from UTC in tests
    // Rounding to the nearest second would give 05:06:08 here, so this tells truncation from
    // rounding.
    f.clock->set(kT0 + std::chrono::milliseconds(999));
    EXPECT_EQ(f.w.nowText(), "2026-03-04T05:06:07Z");  // whole seconds
}

TEST(WarehouseBookkeeping, UpsertAppKeepsStoredValuesWhereNewOnesAreAbsent) {
    Fixture f;
    f.w.upsertApp("1", "com.a", "Alpha", "SKU1", "V1");
    f.clock->advance(std::chrono::seconds(60));
    // Only the bundle id and the last value are given: com.b and V2 replace com.a and V1, while
    // Alpha and SKU1 stay. The row's time moves on by the 60 seconds to 05:07:07 all the same.
    f.w.upsertApp("1", "com.b", std::nullopt, std::nullopt, "V2");
    // An id not seen before gets a row even when everything else is absent, with NULLs and the
    // current time.
    f.w.upsertApp("2", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(rowsOf(f.w, "SELECT * FROM apps ORDER BY app_id"),
              (Rows{row({"1", "com.b", "Alpha", "SKU1", "V2", "2026-03-04T05:07:07Z"}),
                    row({"2", nullptr, nullptr, nullptr, nullptr, "2026-03-04T05:07:07Z"})}));
}

TEST(WarehouseBookkeeping, TrackedApps) {
    Fixture f;
    EXPECT_TRUE(f.w.trackedApps().empty());
    // Plain byte order would put "Beta" before "alpha", since capitals sort first, so this input
    // shows that case is ignored. App 2 is given a SKU to show that it reads back absent.
    f.w.setTrackedApps({{"2", "Beta", "com.beta", "SKU"}, {"1", "alpha", "com.alpha", std::nullopt},
                        {"3", "", "com.empty", std::nullopt}});
    // Case-blind order, empty name first; no SKU is stored.
    EXPECT_EQ(f.w.trackedApps(), (std::vector<QeltAppSummary>{{"3", "", "com.empty", std::nullopt},
                                                              {"1", "alpha", "com.alpha", std::nullopt},
                                                              {"2", "Beta", "com.beta", std::nullopt}}));

    // A duplicate id fails and the previous set stays, deletion included.
    try {
        // The old set must be deleted and the new one inserted as one unit: the first "9" goes in,
        // the second breaks the unique id, and everything is undone, so the three earlier apps are
        // still there.
        f.w.setTrackedApps({{"9", "Nine", "n", std::nullopt}, {"9", "Nine again", "n", std::nullopt}});
        FAIL();
    } catch (const SqliteError& e) {
        // The primary result code is expected here, not an extended one such as
        // SQLITE_CONSTRAINT_PRIMARYKEY.
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
    }
    EXPECT_EQ(f.w.trackedApps().size(), 3u);

    // A disabled row comes back with the new name and bundle id.
    f.w.write([](Db& db) { db.exec("UPDATE tracked_apps SET enabled = 0 WHERE app_id = '2'"); });
    EXPECT_EQ(f.w.trackedApps().size(), 2u);
    // App 2 still has its disabled row, so this add must update that row and enable it again
    // rather than fail on the id; app 4 is a plain insert.
    f.w.addTrackedApp({"2", "Gamma", "com.gamma", std::nullopt});
    f.w.addTrackedApp({"4", "delta", "com.delta", std::nullopt});
    EXPECT_EQ(rowsOf(f.w, "SELECT * FROM tracked_apps ORDER BY app_id"),
              (Rows{row({"1", "com.alpha", "alpha", "1"}), row({"2", "com.gamma", "Gamma", "1"}),
                    row({"3", "com.empty", "", "1"}), row({"4", "com.delta", "delta", "1"})}));

    f.w.removeTrackedApp("1");
    // Removing an id that isn't tracked does nothing: four rows less app 1 leaves three.
    f.w.removeTrackedApp("unknown");
    EXPECT_EQ(f.w.trackedApps().size(), 3u);
    // An empty list is a valid set and clears the table, rather than meaning "no change".
    f.w.setTrackedApps({});
    EXPECT_TRUE(f.w.trackedApps().empty());
}

TEST(WarehouseBookkeeping, Settings) {
    Fixture f;
    EXPECT_EQ(f.w.setting(std::string(WarehouseSettingKey::selectedAppId)), std::nullopt);
    f.w.setSetting("selected_app_id", "1");
    f.w.setSetting("selected_app_id", "2");
    // An empty text is a value of its own and reads back as such, unlike a setting never stored.
    f.w.setSetting("mcp_enabled", "");
    EXPECT_EQ(f.w.setting("selected_app_id"), "2");
    EXPECT_EQ(f.w.setting("mcp_enabled"), "");
    // A row whose value is NULL reads the same as no row, so callers can't tell the two apart.
    f.w.write([](Db& db) { db.exec("INSERT INTO app_settings VALUES ('null', NULL)"); });
    EXPECT_EQ(f.w.setting("null"), std::nullopt);
}

TEST(WarehouseBookkeeping, SyncStateKeepsAbsentValuesAndAlwaysReplacesTheError) {
    using O = std::optional<std::string>;
    // One call's arguments and the whole row expected after it. Each expectation builds on the
    // rows before: "only the error" still shows t1, c1 and ok from the second case, so reordering
    // or dropping a case changes what the later ones must expect.
    struct Case {
        const char* what;
        O syncedAt, cursor, status, error;
        SyncStateRow expected;
    };
    // Applied in order to one row (app "a", reviews).
    const std::vector<Case> cases = {
        {"new row, all absent", {}, {}, {}, {}, {"a", "reviews", {}, {}, {}, {}}},
        {"all given", "t1", "c1", "ok", "e1", {"a", "reviews", "t1", "c1", "ok", "e1"}},
        {"all absent keeps three, clears the error", {}, {}, {}, {}, {"a", "reviews", "t1", "c1", "ok", {}}},
        {"only the error", {}, {}, {}, "e2", {"a", "reviews", "t1", "c1", "ok", "e2"}},
        {"status and cursor", {}, "c2", "syncing", {}, {"a", "reviews", "t1", "c2", "syncing", {}}},
    };
    Fixture f;
    EXPECT_EQ(f.w.getSyncState("a", DataSourceKind::reviews), std::nullopt);
    for (const Case& c : cases) {
        f.w.setSyncState("a", DataSourceKind::reviews, c.syncedAt, c.cursor, c.status, c.error);
        EXPECT_EQ(f.w.getSyncState("a", DataSourceKind::reviews), c.expected) << c.what;
    }
    // A second source for the same app gets a row of its own; the lookups below show that both app
    // and source must match.
    f.w.setSyncState("a", DataSourceKind::financeReports, std::nullopt, std::nullopt, "ok", std::nullopt);
    EXPECT_EQ(f.w.getSyncState("a", DataSourceKind::financeReports)->source, "finance_reports");
    EXPECT_EQ(f.w.getSyncState("b", DataSourceKind::reviews), std::nullopt);
    EXPECT_EQ(f.w.getSyncState("a", DataSourceKind::analytics), std::nullopt);
}

TEST(WarehouseBookkeeping, SyncRuns) {
    Fixture f;
    const std::int64_t first = f.w.beginSyncRun("app", "sales");
    const std::int64_t second = f.w.beginSyncRun(std::nullopt, "reviews");
    EXPECT_LT(first, second);
    // Both runs started at 05:06:07, so the five seconds make their finish time 05:06:12 while the
    // start time stays.
    f.clock->advance(std::chrono::seconds(5));
    f.w.finishSyncRun(first, 42, std::nullopt);
    // A failed run is finished too, with its error text beside the row count.
    f.w.finishSyncRun(second, 0, "HTTP 403");
    f.w.finishSyncRun(999, 1, std::nullopt);  // unknown: no error, no row
    EXPECT_EQ(rowsOf(f.w, "SELECT id, app_id, source, started_at, finished_at, rows_written, error FROM sync_runs "
                          "ORDER BY id"),
              (Rows{row({std::to_string(first).c_str(), "app", "sales", "2026-03-04T05:06:07Z",
                         "2026-03-04T05:06:12Z", "42", nullptr}),
                    row({std::to_string(second).c_str(), nullptr, "reviews", "2026-03-04T05:06:07Z",
                         "2026-03-04T05:06:12Z", "0", "HTTP 403"})}));
    // An open run has the default row count.
    const std::int64_t open = f.w.beginSyncRun("app", "finance");
    // NULL in finished_at marks a run as still open; its count of 0 alone would not, as the failed
    // run above also has 0.
    EXPECT_EQ(rowsOf(f.w, "SELECT finished_at, rows_written FROM sync_runs WHERE id = " + std::to_string(open)),
              (Rows{row({nullptr, "0"})}));
}

TEST(WarehouseBookkeeping, ReportDays) {
    Fixture f;
    // Settled is what hasReportDay answers for a day with that status: true for ok, empty and
    // gone, false for pending and error.
    struct Case {
        ReportDayStatus status;
        bool settled;
    };
    const std::vector<Case> cases = {{ReportDayStatus::ok, true},
                                     {ReportDayStatus::empty, true},
                                     {ReportDayStatus::gone, true},
                                     {ReportDayStatus::pending, false},
                                     {ReportDayStatus::error, false}};
    for (const Case& c : cases) {
        // Every case writes the same day, so each check also shows that the new status replaced
        // the last; pending turns a day settled by gone back into an unsettled one.
        f.w.setReportDay("sales", "SALES", "2026-01-01", c.status, std::nullopt);
        EXPECT_EQ(f.w.hasReportDay("sales", "SALES", "2026-01-01"), c.settled) << rawValue(c.status);
    }
    EXPECT_FALSE(f.w.hasReportDay("sales", "SALES", "2026-01-02"));
    EXPECT_FALSE(f.w.hasReportDay("sales", "OTHER", "2026-01-01"));

    // The last write wins; an absent detail clears it.
    f.w.setReportDay("sales", "SALES", "2026-01-01", ReportDayStatus::gone, "410");
    f.clock->advance(std::chrono::seconds(1));
    f.w.setReportDay("sales", "SALES", "2026-01-01", ReportDayStatus::ok, std::nullopt);
    // Selecting the whole table also proves that the repeated writes left one row, stamped with
    // the later second.
    EXPECT_EQ(rowsOf(f.w, "SELECT * FROM report_days"),
              (Rows{row({"sales", "SALES", "2026-01-01", "ok", nullptr, "2026-03-04T05:06:08Z"})}));
}

TEST(WarehouseBookkeeping, ReportDayStats) {
    Fixture f;
    EXPECT_EQ(f.w.reportDayStats("finance", "FINANCIAL"), ReportDayStats{});

    f.w.setReportDay("finance", "FINANCIAL", "2026-02", ReportDayStatus::gone, std::nullopt);
    f.w.setReportDay("finance", "FINANCIAL", "2026-03", ReportDayStatus::gone, std::nullopt);
    // The two gone months are counted in the third field, yet both ends of the range stay absent,
    // as only ok and empty days set them.
    EXPECT_EQ(f.w.reportDayStats("finance", "FINANCIAL"), (ReportDayStats{0, 0, 2, 0, std::nullopt, std::nullopt}));

    // Listed out of date order, so the range can't come from the first and last row. The ok and
    // empty days run from 2026-01-02 to 2026-01-09; the gone, pending and error days all lie
    // outside that.
    const std::vector<std::pair<std::string, ReportDayStatus>> days = {
        {"2026-01-05", ReportDayStatus::ok},      {"2026-01-02", ReportDayStatus::empty},
        {"2026-01-09", ReportDayStatus::ok},      {"2025-12-01", ReportDayStatus::gone},
        {"2026-02-01", ReportDayStatus::pending}, {"2025-11-01", ReportDayStatus::error},
        {"2026-03-01", ReportDayStatus::error},
    };
    for (const auto& [day, status] : days) f.w.setReportDay("sales", "SALES", day, status, std::nullopt);
    // Another report type and, below, another source: if either leaked in, the ok count would rise
    // and the range would reach 2020 or 2030.
    f.w.setReportDay("sales", "OTHER", "2020-01-01", ReportDayStatus::ok, std::nullopt);
    f.w.setReportDay("subscriptions", "SALES", "2030-01-01", ReportDayStatus::ok, std::nullopt);
    // Error days count nowhere; gone and pending days don't widen the range.
    EXPECT_EQ(f.w.reportDayStats("sales", "SALES"), (ReportDayStats{2, 1, 1, 1, "2026-01-02", "2026-01-09"}));
}

TEST(WarehouseBookkeeping, SyncRequestsQueueInOrder) {
    Fixture f;
    f.w.enqueueSyncRequest("app1", std::nullopt);
    f.w.enqueueSyncRequest(std::nullopt, "reviews");
    f.w.enqueueSyncRequest("app1", std::nullopt);  // a second pending request is stored all the same
    auto pending = f.w.pendingSyncRequests();
    // Must stop the test on a wrong size, because the entries are indexed below.
    ASSERT_EQ(pending.size(), 3u);
    f.clock->advance(std::chrono::seconds(30));
    // The middle request is marked, so the check below shows that the other two keep their order
    // around the gap.
    f.w.markSyncRequestProcessed(pending[1].id);
    // An id that matches no request is ignored without an error.
    f.w.markSyncRequestProcessed(12345);
    EXPECT_EQ(f.w.pendingSyncRequests(),
              (std::vector<SyncRequestRow>{{pending[0].id, "app1", std::nullopt}, {pending[2].id, "app1", std::nullopt}}));
    // A processed request stays in the table as done, with 05:06:07 plus 30 seconds as its time;
    // it only drops out of the pending list.
    EXPECT_EQ(rowsOf(f.w, "SELECT app_id, source, requested_at, processed_at, status FROM sync_requests ORDER BY id"),
              (Rows{row({"app1", nullptr, "2026-03-04T05:06:07Z", nullptr, "pending"}),
                    row({nullptr, "reviews", "2026-03-04T05:06:07Z", "2026-03-04T05:06:37Z", "done"}),
                    row({"app1", nullptr, "2026-03-04T05:06:07Z", nullptr, "pending"})}));
    // Marking again keeps it done, with the newer time.
    f.w.markSyncRequestProcessed(pending[1].id);
    EXPECT_EQ(f.w.pendingSyncRequests().size(), 2u);
}

}  // namespace
}  // namespace qelt
