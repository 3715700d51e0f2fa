// The Data tab's rules: row order, the empty state, the summary line.
#include <gtest/gtest.h>

#include <QDateTime>

#include "Data/DataTabLogic.h"
#include "TestApp.h"

using korvani::shared::awaitingFirstSync;

// Readable failures.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace korvani::data {
namespace {

using qelt::DataSourceKind;
using qelt::SourceStatus;
using qelt::SyncSourceState;
using Statuses = qelt::SyncStatusStore::Statuses;
using K = DataSourceKind;
using S = SyncSourceState;

// Starts from the kind's default row and overwrites just the state, the count and the last sync,
// so the other fields keep their defaults. Left-out arguments mean no records and never a sync
// time.
SourceStatus row(K kind, S state, std::int64_t rows = 0, std::optional<std::string> lastSync = std::nullopt) {
    SourceStatus s = SourceStatus::defaultRow(kind);
    s.state = state;
    s.rowCount = rows;
    s.lastSync = std::move(lastSync);
    return s;
}

// Gives an entry to each kind in kAllDataSourceKinds, with 0 records and no sync time. An empty
// Statuses is a different input: there the sources are missing from the map, and the tests below
// use both.
Statuses allIn(S state) {
    Statuses m;
    for (const K k : qelt::kAllDataSourceKinds) m[k] = row(k, state);
    return m;
}

// The UTC text ends in "Z" and has the same shape as fixed stamps like "2024-01-02T03:04:05Z", so
// comparing the two as plain text also compares them in time.
std::string nowIso() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

// The mixed case fixes the ranking: error, then waiting on Apple, then syncing, then the quiet
// sources. Its never-synced sources come before the idle one, which is also their source order, so
// this case does not tell those two states apart.
TEST(DataTabRowOrder, ProblemsFirstAndTiesInSourceOrder) {
    test::app();
    struct Case {
        const char* what;
        Statuses statuses;
        std::vector<K> expected;
    };
    Statuses oneError = allIn(S::ok);
    oneError[K::financeReports] = row(K::financeReports, S::error);
    Statuses twoErrors = allIn(S::ok);
    // The later source is set first on purpose of contrast: the expected list still has
    // subscriptionEvents before iapCatalog, so ties follow the source order and not the order of
    // insertion.
    twoErrors[K::iapCatalog] = row(K::iapCatalog, S::error);
    twoErrors[K::subscriptionEvents] = row(K::subscriptionEvents, S::error);
    Statuses mixed;  // reviews and subscriptions missing from the store: never synced
    mixed[K::analytics] = row(K::analytics, S::waitingOnApple);
    mixed[K::salesReports] = row(K::salesReports, S::idle);
    mixed[K::iapCatalog] = row(K::iapCatalog, S::syncing);
    mixed[K::financeReports] = row(K::financeReports, S::error);
    const Case cases[] = {
        {"empty store keeps the sources' order", {},
         {K::reviews, K::subscriptionEvents, K::analytics, K::salesReports, K::iapCatalog, K::financeReports}},
        {"one error rises to the top", oneError,
         {K::financeReports, K::reviews, K::subscriptionEvents, K::analytics, K::salesReports, K::iapCatalog}},
        {"two errors keep their own order", twoErrors,
         {K::subscriptionEvents, K::iapCatalog, K::reviews, K::analytics, K::salesReports, K::financeReports}},
        {"every key", mixed,
         {K::financeReports, K::analytics, K::iapCatalog, K::reviews, K::subscriptionEvents, K::salesReports}},
    };
    for (const auto& c : cases) EXPECT_EQ(sortedSources(c.statuses), c.expected) << c.what;
}

TEST(DataTabEmptyState, OnlyWhenNothingArrivedAndNothingIsGoingOn) {
    test::app();
    // A single record in a single source is enough to leave the empty state, even while the other
    // five were never synced.
    Statuses withRows = allIn(S::neverSynced);
    withRows[K::financeReports] = row(K::financeReports, S::ok, 1);
    Statuses waiting = allIn(S::neverSynced);
    waiting[K::analytics] = row(K::analytics, S::waitingOnApple);
    // The other sources are ready with 0 records, which alone would still count as awaiting
    // ("ready but empty" below). The one error is what turns the answer to false.
    Statuses errored = allIn(S::ok);
    errored[K::reviews] = row(K::reviews, S::error);
    Statuses syncingRow = allIn(S::neverSynced);
    syncingRow[K::reviews] = row(K::reviews, S::syncing);
    struct Case {
        const char* what;
        Statuses statuses;
        // The run flag is passed apart from the statuses. "empty store" and "sync-all running"
        // differ in nothing else, so the flag alone ends the wait.
        bool isAnySyncing;
        bool awaiting;
    };
    const Case cases[] = {
        {"empty store", {}, false, true},
        {"ready but empty", allIn(S::ok), false, true},
        {"idle but empty", allIn(S::idle), false, true},
        {"sync-all running", {}, true, false},
        {"one source with a row", withRows, false, false},
        {"waiting on Apple", waiting, false, false},
        {"an error", errored, false, false},
        {"one source syncing", syncingRow, false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(awaitingFirstSync(c.statuses, c.isAnySyncing), c.awaiting) << c.what;

    // The arguments are the statuses, whether a sync is running and the number of tracked apps.
    // With 0 apps the button leads to managing apps, since there is nothing to sync yet.
    const auto none = dataEmptyState({}, false, 0);
    EXPECT_TRUE(none.noTrackedApps);
    EXPECT_EQ(none.title, u"No tracked apps");
    EXPECT_EQ(none.text, u"Add an app so Korvani knows which data to download.");
    EXPECT_EQ(none.buttonTitle, u"Manage tracked apps…");
    EXPECT_EQ(none.symbol, u"square.stack.3d.up.slash");
    EXPECT_EQ(syncAllTooltip(shared::TrackedAppsState::none), u"Add a tracked app in Settings before syncing.");
    EXPECT_EQ(syncAllTooltip(shared::TrackedAppsState::some), QString());

    const auto one = dataEmptyState({}, false, 1);
    EXPECT_FALSE(one.noTrackedApps);
    EXPECT_EQ(one.title, u"Nothing downloaded yet");
    EXPECT_EQ(one.text,
              u"Sync pulls reviews, sales, subscriptions, and the rest into a private warehouse on this computer.");
    EXPECT_EQ(one.buttonTitle, u"Sync now");
    EXPECT_TRUE(one.buttonEnabled);
    // The title names the number of apps when there are several: 1 gives "Sync now", 3 gives "Sync
    // all 3 apps".
    EXPECT_EQ(dataEmptyState({}, false, 3).buttonTitle, u"Sync all 3 apps");
    // A running sync takes over the button: its title changes and it is disabled, though one app
    // is tracked.
    const auto busy = dataEmptyState({}, true, 1);
    EXPECT_EQ(busy.buttonTitle, u"Syncing…");
    EXPECT_FALSE(busy.buttonEnabled);
}

TEST(DataTabSummary, SyncingAttentionAndReadyCounts) {
    test::app();
    const std::string now = nowIso();
    Statuses allOk;
    for (const K k : qelt::kAllDataSourceKinds) allOk[k] = row(k, S::ok, 5, "2024-01-02T03:04:05Z");
    allOk[K::analytics].lastSync = now;  // the newest wins by plain text order
    Statuses fourReady = allOk;
    fourReady.erase(K::iapCatalog);  // missing counts as never synced
    // Of the six sources, one is erased and this one is never synced, so 6 - 2 = 4 are ready.
    fourReady[K::financeReports] = row(K::financeReports, S::neverSynced);
    Statuses attention;
    // Here the map holds one entry without a sync time. The summary must fall back to "Not synced
    // yet" and still count the error.
    attention[K::analytics] = row(K::analytics, S::error);
    Statuses both = allOk;
    // Waiting on Apple counts as needing attention just like the error below, giving 1 + 1 = 2.
    // The time still comes from analytics, so the older 2023 stamp of the failed source does not
    // change "Updated today".
    both[K::reviews] = row(K::reviews, S::waitingOnApple);
    both[K::salesReports] = row(K::salesReports, S::error, 0, "2023-05-05T00:00:00Z");
    struct Case {
        const char* what;
        Statuses statuses;
        bool syncing;
        std::optional<std::string> message;
        // A view is enough because the expected texts are string literals, which live as long as
        // the program.
        QStringView expected;
    };
    const Case cases[] = {
        {"syncing with its message", allOk, true, "Syncing Alpha (1/2)…", u"Syncing Alpha (1/2)…"},
        {"syncing without a message", allOk, true, std::nullopt, u"Syncing…"},
        {"everything ready today", allOk, false, std::nullopt, u"Updated today · All 6 ready"},
        {"four of six", fourReady, false, std::nullopt, u"Updated today · 4 of 6 ready"},
        // Without a last sync anywhere there is no time, but failures still count.
        {"one error, never synced", attention, false, std::nullopt, u"Not synced yet · 1 need attention"},
        {"two needing attention", both, false, std::nullopt, u"Updated today · 2 need attention"},
        {"nothing at all", {}, false, std::nullopt, u"Not synced yet"},
        {"nothing at all, syncing", {}, true, std::nullopt, u"Syncing…"},
    };
    for (const auto& c : cases) EXPECT_EQ(syncSummary(c.statuses, c.syncing, c.message), c.expected) << c.what;
}

TEST(DataTabInsights, ShownOnlyWithAnAvailableFigure) {
    test::app();
    qelt::OutcomesSnapshot none{qelt::OutcomesSnapshot::Metric::unavailable(),
                                qelt::OutcomesSnapshot::Metric::unavailable(),
                                qelt::OutcomesSnapshot::Metric::unavailable(),
                                qelt::OutcomesSnapshot::Metric::unavailable()};
    EXPECT_FALSE(showsInsights(std::nullopt));
    EXPECT_FALSE(showsInsights(none));
    auto one = none;
    // Flipping this one flag is enough to show the strip. The other three figures stay
    // unavailable, so one figure suffices.
    one.activeSubscribers.available = true;
    EXPECT_TRUE(showsInsights(one));
}

}  // namespace
}  // namespace korvani::data
