/*
 * Runs SyncEngine jobs against a fake server and a temporary warehouse, then compares what is left
 * behind: warehouse rows, the status rows of the store, and the requests the server saw. Most jobs
 * run on a worker thread while the main thread pumps its event loop, so status changes posted by a
 * job have arrived before the checks read them. Where a test has to act in the middle of a job, it
 * parks the server's answer in a Gate, waits until the request has entered, acts, and then opens
 * the gate. Other tests call refreshStatus or small helper functions directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "SyncHarness.h"
#include "core/FinancePeriodLabel.h"
#include "core/ReviewsCursor.h"
#include "queries/SyncStatusQuery.h"
#include "support/ScopedEnv.h"
#include "support/ReviewsFixtures.h"
#include "support/SalesReportServer.h"

namespace qelt {
namespace {

using test::FakeRequest;
using test::FakeResponse;

// Holds a fake server's answer until the test lets it go.
class Gate {
public:
    // Marks the request as arrived, then blocks the answering thread until open(). The wait gives
    // up after ten seconds, so a gate that is never opened does not hold that thread for good.
    void enter() {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_cv.notify_all();
        m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_open; });
    }
    // Meant to be polled: the main thread has to keep its event loop running while it waits, so it
    // cannot block on the condition variable.
    [[nodiscard]] bool entered() {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

private:
    // Guards both flags, which are set and read on different threads.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_entered = false;
    // Never goes back to false, so once the gate is open later requests pass through enter()
    // without waiting.
    bool m_open = false;
};

// Runs a query for one number and returns the first column of its first row. The SQL has to yield
// a row, as COUNT(*) does even on an empty table. The statement is used only inside the read
// callback.
std::int64_t count(Warehouse& w, const std::string& sql) {
    return w.read([&](Db& db) {
        auto& s = db.prepare(sql);
        s.step();
        return s.int64(0);
    });
}

// The first job is parked in its request, so its kind is still taken when the second call comes.
// That call must leave no trace: no run row, no changed status, no changed sync state. Once the
// first job has ended the kind is free again, and a third call adds the second run row.
TEST(SyncEngineTest, ASecondJobOfARunningKindReturnsAtOnce) {
    test::SyncHarness h;
    // Shared with the route's handler: the harness is declared first and so destroyed last, which
    // means the handler can outlive this local pointer.
    auto gate = std::make_shared<Gate>();
    h.fake.route("GET", "/v1/apps/111/customerReviews", [gate](const FakeRequest&) {
        gate->enter();
        return FakeResponse::page(nlohmann::json::array());
    });
    // Atomic because the job's thread sets it while the main thread polls it.
    std::atomic<bool> firstDone{false};
    std::thread first([&] {
        h.engine->syncReviews("111", "One", "com.one");
        firstDone = true;
    });
    ASSERT_TRUE(test::processEventsUntil([&] { return gate->entered(); }));
    EXPECT_EQ(h.engine->running(), std::set<DataSourceKind>{DataSourceKind::reviews});
    // Both snapshots are taken while the first job is held, so any difference after the second
    // call would be the second call's doing.
    const SourceStatus before = h.status(DataSourceKind::reviews);
    const auto stateBefore = h.warehouse().getSyncState("111", DataSourceKind::reviews);

    test::runOffMainThread([&] { h.engine->syncReviews("111", "One", "com.one"); });
    EXPECT_EQ(count(h.warehouse(), "SELECT COUNT(*) FROM sync_runs"), 1) << "no run row for the second call";
    EXPECT_EQ(h.status(DataSourceKind::reviews), before);
    EXPECT_EQ(h.warehouse().getSyncState("111", DataSourceKind::reviews), stateBefore);

    gate->open();
    ASSERT_TRUE(test::processEventsUntil([&] { return firstDone.load(); }));
    first.join();
    EXPECT_TRUE(h.engine->running().empty());
    // Goes through the same route, but the gate is already open, so this run gets its empty page
    // at once.
    h.run([](SyncEngine& e) { e.syncReviews("111", "One", "com.one"); });
    EXPECT_EQ(count(h.warehouse(), "SELECT COUNT(*) FROM sync_runs"), 2);
    EXPECT_EQ(h.status(DataSourceKind::reviews).state, SyncSourceState::ok);
}

// The reset comes while the job waits for its report, after it has shown syncing and before its
// final status. Whatever it publishes from then on belongs to the old epoch and must not touch the
// reset rows, while its writes to the warehouse go on.
TEST(SyncEngineTest, LateChangesOfAJobThatOutlivesAResetAreDropped) {
    test::SyncHarness h;
    test::SalesReportServer sales(h.fake);
    auto gate = std::make_shared<Gate>();
    sales.setDayResponse("2026-03-14", FakeResponse::gzip(test::salesSummaryText({test::salesRow("111", "2026-03-14", 1)})));
    h.fake.route("GET", "/v1/salesReports", [gate](const FakeRequest&) {
        gate->enter();
        return FakeResponse::gzip(test::salesSummaryText({test::salesRow("111", "2026-03-14", 1)}));
    });
    std::atomic<bool> done{false};
    std::thread job([&] {
        // A window of one day at the harness's fixed time is 14 March 2026, the same day the
        // answer's single row carries.
        h.engine->syncSales("111", "One", 1);
        done = true;
    });
    ASSERT_TRUE(test::processEventsUntil([&] { return gate->entered(); }));
    EXPECT_EQ(h.status(DataSourceKind::salesReports).state, SyncSourceState::syncing);

    h.store.reset();
    gate->open();
    ASSERT_TRUE(test::processEventsUntil([&] { return done.load(); }));
    job.join();
    // Delivers anything the job still had queued. Without this round the checks below could pass
    // merely because a late change had not arrived yet.
    QCoreApplication::processEvents();

    for (DataSourceKind kind : kAllDataSourceKinds) EXPECT_EQ(h.status(kind), SourceStatus::defaultRow(kind));
    EXPECT_FALSE(h.store.isAnySyncing());
    EXPECT_EQ(h.warehouse().getSyncState("111", DataSourceKind::salesReports)->status, "ok")
        << "the warehouse is still written";

    // An engine of the new epoch publishes again.
    auto fresh = h.makeEngine();
    // The row is rebuilt from what the old job stored, which is why a row count of 1 appears
    // without a new download.
    test::runOffMainThread([&] { fresh->refreshStatus("111", DataSourceKind::salesReports, std::nullopt); });
    EXPECT_EQ(h.status(DataSourceKind::salesReports).state, SyncSourceState::ok);
    EXPECT_EQ(h.status(DataSourceKind::salesReports).rowCount, 1);
}

// The cap starts at 365 and is held within 1 to 365: 0 and -5 become 1, 400 becomes 365, and both
// limits themselves pass unchanged.
TEST(SyncEngineTest, HistoryDaysCapIsClamped) {
    test::SyncHarness h;
    EXPECT_EQ(h.engine->historyDaysCap(), 365);
    const std::pair<int, int> cases[] = {{0, 1}, {-5, 1}, {400, 365}, {90, 90}, {1, 1}, {365, 365}};
    for (const auto& [given, expected] : cases) {
        h.engine->setHistoryDaysCap(given);
        EXPECT_EQ(h.engine->historyDaysCap(), expected) << given;
    }
}

// The daily and finance jobs share two rules: a report of the window's last
// two days may still be unpublished, and the cursor only ever rises (a day
// fetched again for a newly tracked app must not pull it back).
TEST(SyncEngineTest, TheDayWalksRules) {
    test::SyncHarness h;
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        std::vector<std::string> keys;  // raised in this order
        std::optional<std::string> expected;
    };
    // In the third case 2026-03-09 is below the stored 2026-03-10 and is ignored, then 2026-03-11
    // raises the cursor. In the last case "zzzz" and "2026-13-01" both sort after the stored day
    // as text, so comparing strings alone would let them in; a key has to be a real day or period
    // first.
    const Case cases[] = {
        {"first run", std::nullopt, {"2026-03-01", "2026-03-02"}, "2026-03-02"},
        {"an older day fetched again", "2026-03-10", {"2026-03-02"}, "2026-03-10"},
        {"newer days move it", "2026-03-10", {"2026-03-09", "2026-03-11"}, "2026-03-11"},
        {"finance periods, newest first", std::nullopt, {"2026-02", "2026-01", "2025-12"}, "2026-02"},
        {"not a day", "2026-03-10", {"zzzz", "2026-13-01", ""}, "2026-03-10"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string app = "app" + std::to_string(n++);  // an empty cursor is not stored over an old one
        h.warehouse().setSyncState(app, DataSourceKind::salesReports, std::nullopt, c.stored, std::string("ok"),
                                   std::nullopt);
        // Each turn of the loop takes the same kind on the same engine, so the frame has to give
        // it up when it goes out of scope; otherwise acquired() would fail from the second case
        // on.
        JobFrame frame(*h.engine, DataSourceKind::salesReports, app);
        ASSERT_TRUE(frame.acquired());
        // Loads the stored cursor before any key is raised. Without it the frame would have
        // nothing to compare with, and an older day would win.
        frame.readStoredState();
        for (const std::string& key : c.keys) frame.raiseCursor(key);
        EXPECT_EQ(frame.cursor(), c.expected);
    }

    // Age counts back from the newest day of the window, which has age 0. Ages 0 and 1 are
    // therefore the last two days, and age 2 is the first one whose report is expected to exist.
    const std::pair<int, bool> ages[] = {{0, true}, {1, true}, {2, false}, {30, false}};
    for (const auto& [age, mayBeUnpublished] : ages) {
        ReportDay day;
        day.age = age;
        EXPECT_EQ(mayNotBePublishedYet(day), mayBeUnpublished) << age;
    }
}

// The routes are set up although nothing should call them, so a job started by mistake would show
// as a recorded request.
TEST(SyncEngineTest, PendingRequestsWithoutAnyAppAreOnlyMarkedDone) {
    test::SyncHarness h;
    test::SalesReportServer sales(h.fake);
    h.engine->setHistoryDaysCap(2);
    for (const char* app : {"111", "222"}) {
        h.fake.routePaged(std::string("/v1/apps/") + app + "/customerReviews", test::reviewResources(1, app), 200);
    }
    // One request names neither app nor source, the other only a source; both lack an app, and the
    // call below passes no default either.
    h.warehouse().enqueueSyncRequest(std::nullopt, std::nullopt);
    h.warehouse().enqueueSyncRequest(std::nullopt, "sales_reports");

    h.run([](SyncEngine& e) { e.processPendingSyncRequests(std::nullopt, std::nullopt, std::nullopt); });
    EXPECT_TRUE(h.fake.requests().empty()) << "no app and no default app: nothing runs";
    EXPECT_EQ(h.warehouse().pendingSyncRequests().size(), 0u) << "rows without an app are marked done";
}

// An agent's request stopped by a quit is not done: the next start runs it.
TEST(SyncEngineTest, PendingRequestsStoppedByAQuitStayPending) {
    test::SyncHarness h;
    h.fake.routePaged("/v1/apps/111/customerReviews", test::reviewResources(1, "111"), 200);
    h.warehouse().enqueueSyncRequest("111", "reviews");
    h.warehouse().enqueueSyncRequest("111", std::nullopt);
    // Set before processing starts, so neither request, the one with a source or the one without,
    // gets to run.
    h.engine->requestStop();

    h.run([](SyncEngine& e) { e.processPendingSyncRequests("111", "One", "com.one"); });
    EXPECT_EQ(h.warehouse().pendingSyncRequests().size(), 2u);
}

// The default app is 111, named One. The request for 222 must not pick up that name, the one
// without an app falls back to 111, and "Reviews" with a capital is not a known source, so it runs
// all of them for 111.
TEST(SyncEngineTest, PendingRequestsUseTheDefaultAppsNameOnlyForThatApp) {
    test::SyncHarness h;
    test::SalesReportServer sales(h.fake);
    // Two days of history keep the sales job small and give the two requested days checked below.
    h.engine->setHistoryDaysCap(2);
    for (const char* app : {"111", "222"}) {
        h.fake.routePaged(std::string("/v1/apps/") + app + "/customerReviews", test::reviewResources(1, app), 200);
    }
    // Stores the name and bundle id that the job for 222 has to leave as they are.
    h.warehouse().upsertApp("222", "com.two", "Two", std::nullopt, std::nullopt);
    h.warehouse().enqueueSyncRequest("222", "reviews");
    h.warehouse().enqueueSyncRequest(std::nullopt, "sales_reports");
    h.warehouse().enqueueSyncRequest("111", "Reviews");

    h.run([](SyncEngine& e) { e.processPendingSyncRequests("111", "One", "com.one"); });

    EXPECT_TRUE(h.warehouse().pendingSyncRequests().empty());
    EXPECT_EQ(h.fake.requestsTo("/v1/apps/222/customerReviews").size(), 1u);
    EXPECT_EQ(h.fake.requestsTo("/v1/apps/111/customerReviews").size(), 1u) << "the unknown source ran all six";
    EXPECT_EQ(sales.requestedDays().size(), 2u) << "the sales job ran once (the second found the days settled)";
    EXPECT_EQ(count(h.warehouse(), "SELECT COUNT(*) FROM apps WHERE app_id = '222' AND name = 'Two'"
                                   " AND bundle_id = 'com.two'"),
              1)
        << "a request for another app keeps its stored name";
    EXPECT_EQ(count(h.warehouse(), "SELECT COUNT(*) FROM apps WHERE app_id = '111' AND name = 'One'"), 1);
    // One sales run comes from the request without an app and one from the request with the
    // unknown source. Both open a run row, even though the later run had no day left to fetch.
    EXPECT_EQ(count(h.warehouse(), "SELECT COUNT(*) FROM sync_runs WHERE source = 'sales_reports'"), 2);
}

TEST(SyncEngineTest, AJobRunsWithoutItsRunRow) {
    test::SyncHarness h;
    h.fake.routePaged("/v1/apps/111/customerReviews", test::reviewResources(3), 200);
    // With the table gone no run row can be written. The bookkeeping of runs must not stop the
    // sync itself, so the three reviews still arrive and the source ends as ok.
    h.warehouse().write([](Db& db) { db.exec("DROP TABLE sync_runs"); });
    h.run([](SyncEngine& e) { e.syncReviews("111", "One", std::nullopt); });
    EXPECT_EQ(h.status(DataSourceKind::reviews).state, SyncSourceState::ok);
    EXPECT_EQ(h.status(DataSourceKind::reviews).rowCount, 3);
}

// One stored sync_state row, or none, and the status row that refreshStatus should build from it.
// The lastError is stored only when storedStatus is set.
struct RefreshCase {
    const char* name;
    DataSourceKind source;
    std::optional<std::string> storedStatus;  // none: no sync_state row
    std::optional<std::string> lastError;
    // Text passed to refreshStatus by the caller; it is appended to the summary and does not
    // replace it.
    std::optional<std::string> detail;
    SyncSourceState state;
    std::optional<std::string> error;
    std::optional<std::string> fixHint;
    std::optional<std::string> expectedDetail;
    // Whether the retry text is expected. In these cases that goes together with the
    // waitingOnApple state.
    bool nextSync;
};

const std::string kAnalyticsWaiting =
    "Your setup is complete. Apple is compiling your first analytics report — this is normal and takes 24–48 hours "
    "(sometimes a bit longer for brand-new apps). Korvani will pick it up automatically. No action needed.";

TEST(SyncEngineTest, RefreshRebuildsARowFromTheWarehouse) {
    // The rules behind the cases: a stored error fills both error and fixHint, while a waiting
    // status puts its text in fixHint alone. A status that is not known becomes idle, except for
    // analytics without rows, which waits on Apple for any stored status but error. No sync_state
    // row means never synced, for analytics too.
    const RefreshCase cases[] = {
        {"reviews, nothing stored", DataSourceKind::reviews, {}, {}, {}, SyncSourceState::neverSynced, {}, {},
         "No reviews synced yet.", false},
        {"catalogue, nothing stored", DataSourceKind::iapCatalog, {}, {}, {}, SyncSourceState::neverSynced, {}, {},
         "No IAPs or subscriptions found", false},
        {"analytics without a row stays never synced", DataSourceKind::analytics, {}, {}, {},
         SyncSourceState::neverSynced, {}, {},
         "Waiting on Apple — typically 24–48 hours for the first analytics report.", false},
        {"analytics ok with no rows waits on Apple", DataSourceKind::analytics, "ok", {}, {},
         SyncSourceState::waitingOnApple, {}, kAnalyticsWaiting,
         "Waiting on Apple — typically 24–48 hours for the first analytics report.", true},
        {"analytics unknown status waits too", DataSourceKind::analytics, "weird", "old", {},
         SyncSourceState::waitingOnApple, {}, kAnalyticsWaiting,
         "Waiting on Apple — typically 24–48 hours for the first analytics report.", true},
        {"analytics error stays error", DataSourceKind::analytics, "error", "HTTP 500: x", {}, SyncSourceState::error,
         "HTTP 500: x", "HTTP 500: x", "Waiting on Apple — typically 24–48 hours for the first analytics report.",
         false},
        {"unknown status is idle", DataSourceKind::reviews, "paused", {}, {}, SyncSourceState::idle, {}, {},
         "No reviews synced yet.", false},
        {"error shows the stored error twice", DataSourceKind::reviews, "error", "Gone: x", {}, SyncSourceState::error,
         "Gone: x", "Gone: x", "No reviews synced yet.", false},
        {"waiting keeps the error as hint only", DataSourceKind::subscriptionEvents, "waiting_on_apple", "Not yet",
         {}, SyncSourceState::waitingOnApple, {}, "Not yet",
         "0 days with events · Apple keeps ~365 days; older days expire (410).", true},
        {"the caller's detail follows the summary", DataSourceKind::salesReports, "ok", {}, "Fetched 1 new day(s).",
         SyncSourceState::ok, {}, {},
         "0 days with sales · Apple keeps ~365 days; we keep what we downloaded forever. Fetched 1 new day(s).",
         false},
    };
    for (const RefreshCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::SyncHarness h;
        if (c.storedStatus) {
            h.warehouse().setSyncState("111", c.source, "2026-03-01T00:00:00Z", std::nullopt, c.storedStatus,
                                       c.lastError);
        }
        // Starts the row at 3 of 9, so the zeros checked at the end show that the refresh cleared
        // the progress and not that it was never set.
        SourceStatus progress = SourceStatus::defaultRow(c.source);
        progress.progressCurrent = 3;
        progress.progressTotal = 9;
        h.store.update(progress);

        h.engine->refreshStatus("111", c.source, c.detail);  // on the store's thread: applied at once
        const SourceStatus& row = h.status(c.source);
        EXPECT_EQ(row.state, c.state);
        EXPECT_EQ(row.error, c.error);
        EXPECT_EQ(row.fixHint, c.fixHint);
        EXPECT_EQ(row.detail, c.expectedDetail);
        EXPECT_EQ(row.nextSync.has_value(), c.nextSync);
        if (c.nextSync) {
            EXPECT_EQ(row.nextSync, "Retry after ~24h, or tap Retry anytime to check.");
        }
        // The time of the last sync comes from the stored row, whatever its status; without a row
        // it stays empty.
        EXPECT_EQ(row.lastSync, c.storedStatus ? std::optional<std::string>("2026-03-01T00:00:00Z") : std::nullopt);
        EXPECT_EQ(row.progressCurrent, 0);
        EXPECT_EQ(row.progressTotal, 0);
    }
}

// Coverage runs from the ok period 2023-11 to the empty period 2025-02. An empty period counts as
// covered, while 2026-01, which is gone, does not extend the range.
TEST(SyncEngineTest, RefreshOfFinanceShowsFiscalPeriodsForEveryVendor) {
    test::SyncHarness h;
    h.warehouse().setReportDay("finance", "FINANCIAL", "2023-11", ReportDayStatus::ok, std::nullopt);
    h.warehouse().setReportDay("finance", "FINANCIAL", "2025-02", ReportDayStatus::empty, std::nullopt);
    h.warehouse().setReportDay("finance", "FINANCIAL", "2026-01", ReportDayStatus::gone, std::nullopt);
    h.warehouse().upsertFinanceEvent(h.client->vendorNumber(), "2024", "03", "ZZ", std::nullopt, std::nullopt, "1",
                                     "a", 1, 1.0, "USD", "1F", "US", "A");
    // The same period and amounts under another vendor; it must not add to the row count, which
    // stays 1.
    h.warehouse().upsertFinanceEvent("other-vendor", "2024", "03", "ZZ", std::nullopt, std::nullopt, "1", "a", 1,
                                     1.0, "USD", "1F", "US", "A");
    h.engine->refreshStatus("111", DataSourceKind::financeReports, std::nullopt);
    const SourceStatus& row = h.status(DataSourceKind::financeReports);
    EXPECT_EQ(row.coverageFrom, "FY2023 P11");
    EXPECT_EQ(row.coverageTo, "FY2025 P02");
    EXPECT_EQ(row.rowCount, 1) << "the client's vendor only";
    EXPECT_EQ(row.detail, "1 fiscal periods · as far back as Apple still publishes for your vendor.");
}

TEST(SyncEngineTest, SmallHelpers) {
    // A label needs a four-digit year and a two-digit month. Text after the month is ignored, so
    // 2024-03-05 and 2024-07-ZZ still give a period. Other text comes back unchanged, and an empty
    // string counts as no value.
    const std::pair<std::optional<std::string>, std::optional<std::string>> labels[] = {
        {"2024-07", "FY2024 P07"}, {"2024-03-05", "FY2024 P03"}, {"2024", "2024"},       {"24-07", "24-07"},
        {"2024-7", "2024-7"},      {"", std::nullopt},           {std::nullopt, std::nullopt}, {"2024-07-ZZ", "FY2024 P07"},
    };
    for (const auto& [in, out] : labels) EXPECT_EQ(financePeriodLabel(in), out) << in.value_or("<none>");

    // 00:30 on 1 March 2024 two hours ahead of UTC is 22:30 on 29 February in UTC.
    const auto instant = std::chrono::system_clock::time_point(std::chrono::seconds(1709245800));
    EXPECT_EQ(dayText(instant), "2024-02-29");
    EXPECT_EQ(isoTimestamp(instant), "2024-02-29T22:30:00Z");

    // Stored statuses are matched exactly, so "OK" in capitals is as unknown as no status at all.
    const std::pair<std::optional<std::string>, std::optional<SyncSourceState>> states[] = {
        {"ok", SyncSourceState::ok}, {"waiting_on_apple", SyncSourceState::waitingOnApple}, {"OK", std::nullopt},
        {std::nullopt, std::nullopt}};
    for (const auto& [in, out] : states) EXPECT_EQ(stateFromStoredStatus(in), out);
}

TEST(SyncEngineTest, ReportWindowEndsYesterdayInTheLocalZone) {
    FixedClock clock(test::harnessNow());  // 13:00 on 15 March in Los Angeles
    // Three days ending on 14 March: 12, 13 and 14, oldest first. Age falls towards the end (2, 1,
    // 0) while index rises and counts from 1, so the last day has age 0 and index 3.
    const auto window = reportWindow(clock, 3);
    ASSERT_EQ(window.size(), 3u);
    EXPECT_EQ(window[0].text, "2026-03-12");
    EXPECT_EQ(window[2].text, "2026-03-14");
    EXPECT_EQ(window[0].age, 2);
    EXPECT_EQ(window[2].age, 0);
    EXPECT_EQ(window[2].index, 3);
    EXPECT_TRUE(reportWindow(clock, 0).empty());

    // East of GMT the text names the date before the local date: 05:00 on 16 March in Tokyo.
    std::vector<ReportDay> east;
    {
        // The zone is changed only inside this block; the window is kept in a variable outside it,
        // so it can be checked after the zone is back.
        const test::ScopedEnv tz("TZ", "Asia/Tokyo");
        tzset();
        east = reportWindow(clock, 1);
    }
    // Makes the C library read TZ again after the block. Otherwise it could keep the Tokyo zone
    // for the tests that follow.
    tzset();
    ASSERT_EQ(east.size(), 1u);
    // Yesterday in Tokyo is 15 March, so the text names the day before that.
    EXPECT_EQ(east[0].text, "2026-03-14");
}

// A 401 comes with a fix hint and a 500 does not. An ordinary exception keeps its own text as the
// message. Not found is recognised both as its own error and as HTTP 404, and a rate limit is not
// mistaken for gone.
TEST(SyncEngineTest, FailureTextsCarryTheClientsFixHints) {
    EXPECT_FALSE(describeFailure(QeltAPIError::http(500, "boom", "")).fixHint);
    EXPECT_TRUE(describeFailure(QeltAPIError::http(401, "bad", "")).fixHint);
    EXPECT_EQ(describeFailure(QeltAPIError::http(500, "boom", "")).message, "HTTP 500: boom");
    EXPECT_EQ(describeFailure(std::runtime_error("disk full")).message, "disk full");
    EXPECT_TRUE(isNotFound(QeltAPIError::notFound("x")));
    EXPECT_TRUE(isNotFound(QeltAPIError::http(404, "x", "")));
    EXPECT_TRUE(isGone(QeltAPIError::http(410, "x", "")));
    EXPECT_FALSE(isGone(QeltAPIError::rateLimited()));
}

}  // namespace
}  // namespace qelt

namespace qelt {
namespace {

TEST(SyncEngineTest, StartRunsOffTheMainThreadAndReportsBackOnIt) {
    test::SyncHarness h;
    h.fake.routePaged("/v1/apps/111/customerReviews", test::reviewResources(2), 200);
    // The completion is tied to this object, which lives on the main thread, and so has to run
    // there.
    QObject context;
    std::thread::id workThread;
    std::thread::id doneThread;
    // A plain bool is enough, unlike in the tests with their own thread: the completion sets it on
    // the main thread, which is also the thread that polls it.
    bool done = false;
    h.engine->start([&](SyncEngine& e) {
        workThread = std::this_thread::get_id();
        e.syncReviews("111", "One", std::nullopt);
    }, &context, [&] {
        doneThread = std::this_thread::get_id();
        done = true;
    });
    // The completion arrives through the event loop, so the main thread has to pump events; a
    // blocking wait would never see it.
    ASSERT_TRUE(test::processEventsUntil([&] { return done; }));
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(doneThread, std::this_thread::get_id());
    EXPECT_EQ(h.status(DataSourceKind::reviews).state, SyncSourceState::ok) << "applied before the completion";
    EXPECT_EQ(h.status(DataSourceKind::reviews).rowCount, 2);
}

}  // namespace
}  // namespace qelt

namespace qelt {
namespace {

// A stop request (the app quits, the warehouse is reset) is no failure: the
// source keeps the state the run found, with the cursor it had reached.
TEST(SyncEngineTest, AStoppedJobLeavesTheStateItFound) {
    struct Case {
        const char* name;
        // The stored row the run finds; none means the source has never synced, and the run then
        // leaves a never_synced row without time, cursor or error.
        std::optional<SyncStateRow> before;
        const char* storedStatus;
        SyncSourceState shown;
    };
    const std::string earlier = "2026-03-11T08:00:00Z";
    const std::string failure = "The server answered with HTTP 500.";
    const std::vector<Case> cases = {
        {"never synced", std::nullopt, "never_synced", SyncSourceState::neverSynced},
        {"synced", SyncStateRow{"111", "sales_reports", earlier, "2026-03-10", "ok", std::nullopt}, "ok",
         SyncSourceState::ok},
        {"an earlier failure still stands",
         SyncStateRow{"111", "sales_reports", earlier, "2026-03-10", "error", failure}, "error",
         SyncSourceState::error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SyncHarness h;
        test::SalesReportServer sales(h.fake);
        if (c.before) {
            h.warehouse().setSyncState("111", DataSourceKind::salesReports, c.before->lastSyncedAt,
                                       c.before->lastCursor, c.before->status, c.before->lastError);
        }
        // The request comes before the job, so the job meets it before its first day and asks the
        // server for nothing.
        h.engine->requestStop();
        h.run([](SyncEngine& e) { e.syncSales("111", "One", 5); });
        EXPECT_TRUE(sales.requestedDays().empty());
        EXPECT_TRUE(h.engine->running().empty());

        const auto state = h.warehouse().getSyncState("111", DataSourceKind::salesReports);
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->status, c.storedStatus);
        EXPECT_EQ(state->lastError, c.before ? c.before->lastError : std::nullopt);
        EXPECT_EQ(state->lastSyncedAt, c.before ? c.before->lastSyncedAt : std::nullopt);
        EXPECT_EQ(state->lastCursor, c.before ? c.before->lastCursor : std::nullopt);
        EXPECT_EQ(count(h.warehouse(), "SELECT COUNT(*) FROM sync_runs WHERE finished_at IS NOT NULL AND error IS NULL"),
                  1)
            << "the run is closed, without an error";

        EXPECT_EQ(h.status(DataSourceKind::salesReports).state, c.shown);
        // The earlier failure is shown again with its own text, not with one about the stop.
        EXPECT_EQ(h.status(DataSourceKind::salesReports).error, state->lastError);
        EXPECT_FALSE(h.store.isAnySyncing());
        EXPECT_EQ(h.warehouse().repairInterruptedSyncs(), 0) << "nothing is left for the next opening to repair";
    }
}

// The reviews listing's second page never answers; the app quits meanwhile.
TEST(SyncEngineTest, AReviewsRunStoppedMidListingIsNoErrorAndTheNextRunReadsOn) {
    test::SyncHarness h;
    const std::string app = "111";
    for (int i = 1; i <= 5; ++i) {
        h.warehouse().upsertReview("old-" + std::to_string(i), app, 4, "Old", "Stored before", "USA", "someone",
                                   "2026-01-0" + std::to_string(i) + "T10:00:00Z");
    }
    const std::string lastSynced = "2026-01-06T00:00:00Z";
    // Marks the history as read to its end. The stopped run has to replace this mark, or the next
    // run would take the unread second page for known.
    h.warehouse().setSyncState(app, DataSourceKind::reviews, lastSynced,
                               std::string(ReviewsCursor::historyComplete), "ok", std::nullopt);
    h.fake.route("GET", "/v1/apps/111/customerReviewSummarizations",
                 [](const FakeRequest&) { return FakeResponse::page(nlohmann::json::array()); });

    // Page 1: three new reviews; page 2: two more, then the stored ones.
    const std::string listing = "/v1/apps/111/customerReviews";
    const std::string secondPage = h.fake.url(listing + "?cursor=2&limit=200&sort=-createdDate");
    // The second page is newest first, as the listing is sorted: two new reviews, then the five
    // stored ones from 5 January back to 1 January.
    nlohmann::json rest = test::reviewResources(2, "mid");
    for (int i = 5; i >= 1; --i) {
        rest.push_back(test::reviewResource("old-" + std::to_string(i), 4, "Old", "Stored before", "USA", "someone",
                                            "2026-01-0" + std::to_string(i) + "T10:00:00Z"));
    }
    auto gate = std::make_shared<Gate>();
    // Captured by value because the handler stays in the fake server, which is destroyed after
    // these locals.
    h.fake.route("GET", listing, [gate, secondPage, rest](const FakeRequest& request) {
        // A request without a cursor gets the first page and the link to the second; one with a
        // cursor is the second page and waits at the gate.
        if (!request.queryValue("cursor")) return FakeResponse::page(test::reviewResources(3, "new"), secondPage);
        gate->enter();
        return FakeResponse::page(rest);
    });

    std::atomic<bool> done{false};
    std::thread job([&] {
        h.engine->syncReviews(app, "One", "com.one");
        done = true;
    });
    ASSERT_TRUE(test::processEventsUntil([&] { return gate->entered(); }));
    // The first page has been handled and the request for the second is in flight, so the stop has
    // to cancel a running request.
    h.engine->requestStop();
    // Waited for before the gate is opened, so the test does not hand out the second page while
    // the job may still take it. The result is checked only after join(), because leaving the test
    // with a joinable thread would end the program.
    const bool ended = test::processEventsUntil([&] { return done.load(); });
    gate->open();
    job.join();
    ASSERT_TRUE(ended);
    QCoreApplication::processEvents();

    const auto state = h.warehouse().getSyncState(app, DataSourceKind::reviews);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->status, "ok");
    EXPECT_EQ(state->lastError, std::nullopt) << "not \"The operation was cancelled.\"";
    EXPECT_EQ(state->lastSyncedAt, lastSynced) << "the last finished sync is still the last one";
    EXPECT_NE(state->lastCursor, std::string(ReviewsCursor::historyComplete)) << "the second page is still owed";
    // Five stored reviews plus the three of the first page; the two on the held page are still
    // absent.
    EXPECT_EQ(h.warehouse().reviewCount(app), 8);
    EXPECT_EQ(count(h.warehouse(), "SELECT COUNT(*) FROM sync_runs WHERE finished_at IS NULL OR error IS NOT NULL"), 0);
    EXPECT_EQ(h.warehouse().repairInterruptedSyncs(), 0);

    const SourceStatus& row = h.status(DataSourceKind::reviews);
    EXPECT_EQ(row.state, SyncSourceState::ok);
    EXPECT_EQ(row.error, std::nullopt);
    EXPECT_EQ(row.fixHint, std::nullopt);
    EXPECT_FALSE(h.store.isAnySyncing());

    // What an agent's qelt_sync_status reads.
    const nlohmann::json reviews = SyncStatusQuery::run(h.warehouse(), app).toJson()["sources"]["reviews"];
    EXPECT_EQ(reviews["status"], "ok");
    // The key has to be left out entirely, not written as null.
    EXPECT_FALSE(reviews.contains("last_error")) << reviews.dump();
    EXPECT_EQ(reviews["last_synced_at"], lastSynced);

    // The next start's engine reads on from where the stopped run was.
    h.engine = h.makeEngine();
    h.run([&](SyncEngine& e) { e.syncReviews(app, "One", "com.one"); });
    EXPECT_EQ(h.warehouse().reviewCount(app), 10);
    for (const char* id : {"new-3", "new-2", "new-1", "mid-2", "mid-1"}) EXPECT_TRUE(h.warehouse().reviewExists(id)) << id;
    const auto after = h.warehouse().getSyncState(app, DataSourceKind::reviews);
    EXPECT_EQ(after->status, "ok");
    EXPECT_EQ(after->lastCursor, std::string(ReviewsCursor::historyComplete));
    EXPECT_EQ(h.status(DataSourceKind::reviews).state, SyncSourceState::ok);
}

// Only the cancellation a stop causes is the stop: another failure met
// after the stop request is still stored as the failure it is.
TEST(SyncEngineTest, AFailureAfterAStopRequestIsStillAnError) {
    test::SyncHarness h;
    h.engine->requestStop();
    // The slash makes the id invalid, so the job fails for a reason of its own although a stop is
    // already requested. The error is stored under that same id.
    h.run([](SyncEngine& e) { e.syncAnalytics("a/b"); });
    const auto state = h.warehouse().getSyncState("a/b", DataSourceKind::analytics);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->status, "error");
    EXPECT_EQ(state->lastError, "Invalid app id: \"a/b\".");
    EXPECT_EQ(h.status(DataSourceKind::analytics).state, SyncSourceState::error);
}

}  // namespace
}  // namespace qelt
