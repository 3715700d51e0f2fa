/*
 * Checks how the status store derives its syncing flag, when it announces changes and what a reset
 * clears. Rows are replaced through update(), and the flag is true while a row is syncing or a
 * sync is marked as under way. Tests that build a store create the QCoreApplication first. The
 * signal handlers are plain lambdas called directly on the same thread, so their counts are
 * complete as soon as update() returns.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SyncHarness.h"
#include "engine/SyncStatusStore.h"

namespace qelt {
namespace {

TEST(SyncStatusStoreTest, FreshStoreHoldsSixNeverSyncedRows) {
    test::coreApplication();
    SyncStatusStore store;
    ASSERT_EQ(store.statuses().size(), kAllDataSourceKinds.size());
    for (DataSourceKind kind : kAllDataSourceKinds) {
        EXPECT_EQ(store.status(kind), SourceStatus::defaultRow(kind));
        EXPECT_EQ(store.status(kind).state, SyncSourceState::neverSynced);
        EXPECT_EQ(store.status(kind).id(), rawValue(kind));
    }
    EXPECT_FALSE(store.isAnySyncing());
    EXPECT_FALSE(store.globalMessage());
    EXPECT_EQ(store.epoch(), 0u);
}

// Two rows are set syncing and then ended one at a time; the flag may fall only with the second.
// The finished sales row is built from the default, so the earlier hint and detail must be gone.
TEST(SyncStatusStoreTest, UpdateReplacesTheRowWholeAndTracksSyncing) {
    test::coreApplication();
    SyncStatusStore store;
    int statuses = 0;
    int syncing = 0;
    QObject::connect(&store, &SyncStatusStore::statusesChanged, [&] { ++statuses; });
    QObject::connect(&store, &SyncStatusStore::isAnySyncingChanged, [&](bool) { ++syncing; });

    SourceStatus sales = SourceStatus::defaultRow(DataSourceKind::salesReports);
    sales.state = SyncSourceState::syncing;
    sales.fixHint = "hint";
    sales.detail = "Scanning…";
    store.update(sales);
    SourceStatus reviews = SourceStatus::defaultRow(DataSourceKind::reviews);
    reviews.state = SyncSourceState::syncing;
    store.update(reviews);
    EXPECT_TRUE(store.isAnySyncing());

    SourceStatus done = SourceStatus::defaultRow(DataSourceKind::salesReports);
    done.state = SyncSourceState::ok;
    store.update(done);
    EXPECT_EQ(store.status(DataSourceKind::salesReports), done) << "fields not set in the new row are not kept";
    EXPECT_TRUE(store.isAnySyncing()) << "reviews still syncing";

    reviews.state = SyncSourceState::error;
    store.update(reviews);
    EXPECT_FALSE(store.isAnySyncing());
    // Both announcements on every update, even when the flag keeps its value.
    EXPECT_EQ(statuses, 4);
    // Four updates give four signals, although the flag changed only twice: on at the first and
    // off at the last.
    EXPECT_EQ(syncing, 4);
}

// A sync of every app holds the flag through its rows: between one app's
// finished jobs and the next app's, and after the rows are rebuilt.
TEST(SyncStatusStoreTest, ASyncUnderWayKeepsSyncingWhateverTheRowsSay) {
    test::coreApplication();
    SyncStatusStore store;
    std::vector<bool> announced;
    QObject::connect(&store, &SyncStatusStore::isAnySyncingChanged, [&](bool value) { announced.push_back(value); });

    store.setSyncUnderWay(true);
    EXPECT_TRUE(store.isAnySyncing());
    SourceStatus reviews = SourceStatus::defaultRow(DataSourceKind::reviews);
    reviews.state = SyncSourceState::ok;
    store.update(reviews);  // the last row of one app ends; no row syncing
    EXPECT_TRUE(store.isAnySyncing());

    // Cleared, the flag follows the rows again: one still syncing keeps it.
    reviews.state = SyncSourceState::syncing;
    store.update(reviews);
    store.setSyncUnderWay(false);
    EXPECT_TRUE(store.isAnySyncing());
    reviews.state = SyncSourceState::ok;
    store.update(reviews);
    EXPECT_FALSE(store.isAnySyncing());
    // Five calls give four signals: one for each of the three updates and one for the two
    // setSyncUnderWay calls, as only one of those changes the flag.
    EXPECT_EQ(announced, (std::vector<bool>{true, true, true, false}));

    store.setSyncUnderWay(true);
    store.reset();  // a reset leaves the old file's syncs behind
    EXPECT_FALSE(store.isSyncUnderWay());
    // This row is ok, so the flag could be true here only if the mark had survived the reset.
    store.update(reviews);
    EXPECT_FALSE(store.isAnySyncing());
}

TEST(SyncStatusStoreTest, ResetStartsANewEpochWithDefaultRows) {
    test::coreApplication();
    SyncStatusStore store;
    SourceStatus failed = SourceStatus::defaultRow(DataSourceKind::financeReports);
    failed.state = SyncSourceState::error;
    failed.error = "HTTP 500: boom";
    store.update(failed);
    store.setGlobalMessage("Syncing 1 of 2…");
    // Set directly while no row is syncing, so the reset has to clear the flag itself and not just
    // the rows.
    store.setIsAnySyncing(true);

    store.reset();
    EXPECT_EQ(store.epoch(), 1u);
    EXPECT_FALSE(store.isAnySyncing());
    EXPECT_FALSE(store.globalMessage());
    for (DataSourceKind kind : kAllDataSourceKinds) EXPECT_EQ(store.status(kind), SourceStatus::defaultRow(kind));
}

// A positive total gives "current/total" and wins over the detail, so 3 of 10 reads "3/10" even
// with a detail set. With a total of zero or less the detail is shown, or nothing when there is
// none, whatever the current count.
TEST(SyncStatusStoreTest, ProgressTextAndEquality) {
    struct Case {
        std::int64_t current, total;
        std::optional<std::string> detail, expected;
    } cases[] = {
        {3, 10, "ignored", "3/10"},
        {0, 5, std::nullopt, "0/5"},
        {7, 12, std::nullopt, "7/12"},
        {0, 0, "Fetching customer reviews…", "Fetching customer reviews…"},
        {4, 0, std::nullopt, std::nullopt},
        {2, -1, "detail", "detail"},
    };
    for (const Case& c : cases) {
        SourceStatus row = SourceStatus::defaultRow(DataSourceKind::reviews);
        row.progressCurrent = c.current;
        row.progressTotal = c.total;
        row.detail = c.detail;
        EXPECT_EQ(row.progressText(), c.expected) << c.current << "/" << c.total;
    }
    SourceStatus a = SourceStatus::defaultRow(DataSourceKind::iapCatalog);
    SourceStatus b = a;
    // Equality compares the contents, while the id depends on the source kind alone, so a changed
    // hint makes the rows unequal but keeps their id.
    b.fixHint = "different";
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), b.id());
}

}  // namespace
}  // namespace qelt
