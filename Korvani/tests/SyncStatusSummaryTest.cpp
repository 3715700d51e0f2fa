// The shared plain functions behind the sync buttons, state lines and sync
// times. The tests pin TZ=America/Los_Angeles and an English locale.
#include <gtest/gtest.h>

#include "Shared/SyncStatusSummary.h"
#include "TestApp.h"
#include "Theme/Palette.h"

namespace korvani::shared {
namespace {

using qelt::DataSourceKind;
using qelt::SourceStatus;
using qelt::SyncSourceState;
using Statuses = qelt::SyncStatusStore::Statuses;
namespace palette = theme::palette;

// Only the state and the row count are overwritten; the other fields stay as `defaultRow` sets
// them for the kind. Leaving `rows` at 0 makes a row that carries a state but no data.
SourceStatus row(DataSourceKind kind, SyncSourceState state, std::int64_t rows = 0) {
    SourceStatus s = SourceStatus::defaultRow(kind);
    s.state = state;
    s.rowCount = rows;
    return s;
}

// Gives each kind in `kAllDataSourceKinds` an entry with no rows. Tests start from this full map
// and replace single entries, so one differing source is what decides the result.
Statuses allIn(SyncSourceState state) {
    Statuses m;
    for (const DataSourceKind k : qelt::kAllDataSourceKinds) m[k] = row(k, state);
    return m;
}

TEST(RelativeSyncTime, TodayYesterdayDaysAndIcuText) {
    // The expected words depend on the local calendar date, so a wrong zone ends the test here
    // instead of failing case by case. TestApp.h sets TZ only when it is empty, so a value already
    // set in the shell survives and is caught by this check.
    ASSERT_STREQ(getenv("TZ"), "America/Los_Angeles");
    // Noon on 16 December in Los Angeles.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-16T20:00:00Z"), Qt::ISODate);
    struct Case {
        const char* stored;
        const char* shown;
    };
    // The calendar date is tried before the elapsed time. 07:59:59Z is 23:59:59 on 15 December in
    // Los Angeles, hence "yesterday", while 14 December 21:00Z is 47 hours back and counts as one
    // whole day. Larger units are cut, not rounded up: 45 days give 1 month, 410 days 1 year, and
    // 15 days ahead 2 weeks.
    const Case cases[] = {
        {"2026-12-16T18:00:00Z", "today"},
        {"2026-12-16T18:00:00.123456Z", "today"},
        {"2026-12-16T10:00:00-08:00", "today"},
        {"2026-12-16T23:30:00Z", "today"},  // later today still reads today
        {"2026-12-16T07:59:59Z", "yesterday"},  // the UTC date is today, the local one is not
        {"2026-12-15T20:00:00Z", "yesterday"},
        {"2026-12-14T21:00:00Z", "1d ago"},  // two dates back, one whole day
        {"2026-12-04T20:00:00Z", "12d ago"},
        {"2026-11-17T20:00:00Z", "29d ago"},
        {"2026-11-16T20:00:00Z", "1 mo. ago"},  // 30 days
        {"2026-11-01T20:00:00Z", "1 mo. ago"},  // 45 days
        {"2025-11-01T20:00:00Z", "1 yr. ago"},
        {"2026-12-17T20:00:00Z", "in 1 day"},
        {"2026-12-31T20:00:00Z", "in 2 wk."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relativeSyncTime(QString::fromLatin1(c.stored), now).toStdString(), c.shown) << c.stored;
    }
}

TEST(RelativeSyncTime, TextsThatAreNotInternetDateTimesComeBackUnchanged) {
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-16T20:00:00Z"), Qt::ISODate);
    // Each text breaks one rule: the T or the zone is missing, or a field is out of range, such as
    // 30 February, hour 25 or an offset of 24 hours. The caller gets the stored text back, not an
    // empty string or a wrong time.
    for (const char* text : {"", "soon", "2026-12-16", "2026-12-16 18:00:00Z", "2026-12-16T18:00:00",
                             "2026-02-30T10:00:00Z", "2026-12-16T25:00:00Z", "2026-12-16T18:00:00+2400",
                             "2026-12-16T18:00:00Z\n"}) {  // a trailing line feed is not part of the time
        EXPECT_EQ(relativeSyncTime(QString::fromLatin1(text), now), QString::fromLatin1(text)) << text;
    }
}

TEST(SyncButtonTitle, VerbFromStatesAndFormFromAppCount) {
    Statuses mixed = allIn(SyncSourceState::ok);
    mixed[DataSourceKind::analytics] = row(DataSourceKind::analytics, SyncSourceState::waitingOnApple);
    // One source that never synced does not take the verb back to "Sync now"; the ready ones are
    // enough for "Resync".
    Statuses fiveOk = allIn(SyncSourceState::ok);
    fiveOk[DataSourceKind::financeReports] = row(DataSourceKind::financeReports, SyncSourceState::neverSynced);
    // The reverse of the case above: a single error among sources that never synced is enough for
    // "Retry".
    Statuses oneError = allIn(SyncSourceState::neverSynced);
    oneError[DataSourceKind::reviews] = row(DataSourceKind::reviews, SyncSourceState::error);
    struct Case {
        bool syncing;
        Statuses statuses;
        int apps;
        const char* title;
    };
    // The `syncing` flag is decided first and hides both the problem and the app count, as the
    // last case shows. A source whose own state is `syncing` does not count as ready, so with the
    // flag off the title stays "Sync now". The count appears from two apps on.
    const Case cases[] = {
        {false, {}, 1, "Sync now"},  // an empty map counts as never synced
        {false, {}, 0, "Sync now"},
        {false, {}, 3, "Sync all 3 apps"},
        {false, fiveOk, 1, "Resync"},
        {false, fiveOk, 2, "Resync all 2 apps"},
        {false, mixed, 1, "Retry"},  // a problem wins over ready sources
        {false, mixed, 4, "Retry all 4 apps"},
        {false, oneError, 1, "Retry"},
        {false, allIn(SyncSourceState::syncing), 1, "Sync now"},
        {true, mixed, 4, "Syncing…"},
    };
    for (const Case& c : cases) EXPECT_EQ(syncButtonTitle(c.syncing, c.statuses, c.apps).toStdString(), c.title);
}

TEST(HasSyncedData, OnlyReviewsSalesAndSubscriptionsCount) {
    // All sources are ok but hold zero rows, so a good state alone is not data.
    Statuses m = allIn(SyncSourceState::ok);
    EXPECT_FALSE(hasSyncedData(m));
    for (const DataSourceKind k : {DataSourceKind::analytics, DataSourceKind::iapCatalog, DataSourceKind::financeReports})
        m[k].rowCount = 500;
    EXPECT_FALSE(hasSyncedData(m));
    for (const DataSourceKind k :
         {DataSourceKind::reviews, DataSourceKind::salesReports, DataSourceKind::subscriptionEvents}) {
        // A fresh copy for each kind, so that each of the three is shown to be enough alone. The
        // 500 rows set above stay in `m` and still do not count.
        Statuses one = m;
        one[k].rowCount = 1;
        EXPECT_TRUE(hasSyncedData(one));
    }
    EXPECT_FALSE(hasSyncedData({}));
}

TEST(StateLabel, TextAndColourPerState) {
    struct Case {
        SyncSourceState state;
        std::int64_t rows;
        const char* label;
        QColor color;
    };
    // The row count is shown only in the two ready states: 7 rows while syncing and 3 rows after
    // an error leave no trace in the label.
    const Case cases[] = {
        {SyncSourceState::neverSynced, 0, "Pending", palette::textSecondary()},
        {SyncSourceState::idle, 0, "Ready · 0", palette::success()},
        {SyncSourceState::ok, 12345, "Ready · 12345", palette::success()},  // plain digits, no grouping
        {SyncSourceState::syncing, 7, "Syncing…", palette::info()},
        {SyncSourceState::waitingOnApple, 0, "Waiting on Apple", palette::warning()},
        {SyncSourceState::error, 3, "Error", palette::danger()},
    };
    for (const Case& c : cases) {
        const SourceStatus s = row(DataSourceKind::financeReports, c.state, c.rows);
        EXPECT_EQ(stateLabel(s).toStdString(), c.label);
        EXPECT_EQ(stateColor(c.state), c.color) << c.label;
    }
}

}  // namespace
}  // namespace korvani::shared
