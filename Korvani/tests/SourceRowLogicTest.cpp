// A source row's look per state and its coverage, footer and detail texts.
#include <gtest/gtest.h>

#include <QDateTime>

#include "Data/SourceRowLogic.h"
#include "Shared/SyncStatusSummary.h"
#include "TestApp.h"
#include "Theme/Palette.h"

using korvani::shared::stateColor;

// Readable failures.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace korvani::data {
namespace {

using qelt::DataSourceKind;
using qelt::SourceStatus;
using S = qelt::SyncSourceState;
using Kind = SourceRowDetail::Kind;
namespace palette = theme::palette;

// Pins down the whole look of a source row, one table row per state, so a change to a badge,
// button or colour in sourceRowStyle has to be made here too.
TEST(SourceRowStyle, EachStatesColourBadgeCountAndButton) {
    test::app();
    struct Case {
        S state;
        const QColor& color;
        QStringView badge;
        bool count;
        QStringView button;
        bool accent;
        bool semibold;
        bool enabled;
    };
    // The states fall into pairs. idle and ok look exactly alike: no badge, a count and a plain
    // "Resync". waitingOnApple and error share the accented, semibold "Retry" and differ only in
    // colour and badge. syncing is the one state with a disabled button, yet it keeps its record
    // count. neverSynced has an accented button that is not semibold.
    const Case cases[] = {
        {S::neverSynced, palette::textSecondary(), u"Pending", false, u"Sync", true, false, true},
        {S::idle, palette::success(), u"", true, u"Resync", false, false, true},
        {S::syncing, palette::info(), u"Syncing", true, u"Syncing…", false, false, false},
        {S::waitingOnApple, palette::warning(), u"Waiting", false, u"Retry", true, true, true},
        {S::error, palette::danger(), u"Error", false, u"Retry", true, true, true},
        {S::ok, palette::success(), u"", true, u"Resync", false, false, true},
    };
    for (const auto& c : cases) {
        // Names the state in a failure message; the checks below would otherwise show only the two
        // values that differ.
        SCOPED_TRACE(std::string(qelt::rawValue(c.state)));
        const SourceRowStyle style = sourceRowStyle(c.state);
        EXPECT_EQ(style.stateColor, c.color);
        EXPECT_EQ(style.stateColor, stateColor(c.state));  // the same colour as every other screen
        EXPECT_EQ(style.badge, c.badge);
        EXPECT_EQ(style.showsRecordCount, c.count);
        EXPECT_EQ(style.buttonTitle, c.button);
        EXPECT_EQ(style.buttonAccent, c.accent);
        EXPECT_EQ(style.buttonSemibold, c.semibold);
        EXPECT_EQ(style.buttonEnabled, c.enabled);
    }
    EXPECT_EQ(sourceSymbol(DataSourceKind::reviews), u"star.bubble");
    EXPECT_EQ(sourceSymbol(DataSourceKind::financeReports), u"dollarsign.circle");
}

// Checks the texts that are built from plain values, without a SourceStatus: the grouped number
// and the date range.
TEST(SourceRowTexts, GroupedCountAndCoverage) {
    test::app();
    EXPECT_EQ(groupedCount(12345), u"12,345");
    EXPECT_EQ(groupedCount(0), u"0");
    struct Case {
        const char* from;
        const char* to;
        QStringView expected;
        // Rows that give no date of their own are read as if today were June 1, 2024, so the
        // result does not depend on the day the test runs. Only the last field can be left out
        // this way.
        QDate today = QDate(2024, 6, 1);
    };
    // The day count includes both ends: Mar 1 to Mar 31 is 30 days apart and gives 31, and a
    // single day gives 1. A reversed range keeps its dates but has no count. If one end is not a
    // real date, such as February 30, both ends stay as they were written, even the valid one. A
    // time after the date is ignored.
    const Case cases[] = {
        {"2024-03-01", "2024-03-31", u"Mar 1 → Mar 31 · 31 days"},
        {"2024-03-05T00:00:00Z", "2024-03-05", u"Mar 5 → Mar 5 · 1 day"},
        // Across the spring clock change in Los Angeles: still whole days.
        {"2024-03-09", "2024-03-11", u"Mar 9 → Mar 11 · 3 days"},
        {"2024-03-31", "2024-03-01", u"Mar 31 → Mar 1"},
        {"last week", "2024-13-45", u"last week → 2024-13-45"},
        {"2024-02-30", "2024-03-01", u"2024-02-30 → 2024-03-01"},
        // Outside the current year both ends name their year, or a range
        // from last December to this one would read as reversed.
        {"2025-12-16", "2026-12-13", u"Dec 16, 2025 → Dec 13, 2026 · 363 days", QDate(2026, 12, 16)},
        {"2023-12-31", "2024-01-01", u"Dec 31, 2023 → Jan 1, 2024 · 2 days"},
        {"2024-03-01", "2024-03-31", u"Mar 1, 2024 → Mar 31, 2024 · 31 days", QDate(2026, 12, 16)},
        {"2026-01-02", "2025-12-30", u"Jan 2, 2026 → Dec 30, 2025", QDate(2026, 12, 16)},
        {"2026-12-01", "2027-01-05", u"Dec 1, 2026 → Jan 5, 2027 · 36 days", QDate(2026, 12, 16)},
        {"FY2022 P03", "FY2026 P12", u"FY2022 P03 → FY2026 P12", QDate(2026, 12, 16)},
    };
    // Both inputs are added to the failure message, since the expected text alone may not tell
    // which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(coverageText(QString::fromUtf8(c.from), QString::fromUtf8(c.to), c.today), c.expected)
            << c.from << " " << c.to;
    }
}

// Follows one source through its states and checks which kind of detail the row shows and which
// text wins when several fields are set.
TEST(SourceRowTexts, FooterAndDetailPerState) {
    test::app();
    // In UTC, Qt::ISODate ends the text with a "Z", so the stored time carries its own zone.
    const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    // Each case starts from the default analytics row with only the state changed, so the fields
    // set afterwards are what make the difference.
    auto status = [](S state) {
        SourceStatus s = SourceStatus::defaultRow(DataSourceKind::analytics);
        s.state = state;
        return s;
    };

    SourceStatus ok = status(S::ok);
    ok.rowCount = 12345;
    // This year's days without a year (the footer reads today's date).
    const QDate today = QDate::currentDate();
    // Both ends lie in January of the current year, whatever year the test runs in, so the text
    // has no year and the count is always 31.
    ok.coverageFrom = QDate(today.year(), 1, 1).toString(Qt::ISODate).toStdString();
    ok.coverageTo = QDate(today.year(), 1, 31).toString(Qt::ISODate).toStdString();
    ok.lastSync = now;
    EXPECT_EQ(footerText(ok), u"Jan 1 → Jan 31 · 31 days · Synced today");
    // Outside a sync and without a message, the detail is just the footer, with the same text that
    // footerText gives.
    auto okDetail = sourceRowDetail(ok);
    EXPECT_EQ(okDetail.kind, Kind::footer);
    EXPECT_EQ(okDetail.footer, u"Jan 1 → Jan 31 · 31 days · Synced today");

    // A range with only one end gives no coverage text at all. With no last sync either, the
    // footer is empty; once lastSync is set, it stands alone, without a leading separator.
    SourceStatus onlyFrom = status(S::idle);
    onlyFrom.coverageFrom = "2024-03-01";
    EXPECT_EQ(footerText(onlyFrom), QString());
    onlyFrom.lastSync = now;
    EXPECT_EQ(footerText(onlyFrom), u"Synced today");
    // The copy keeps the first date and the sync time. Since "soon" is not a date, both ends
    // appear as written.
    SourceStatus notDates = onlyFrom;
    notDates.coverageTo = "soon";
    EXPECT_EQ(footerText(notDates), u"2024-03-01 → soon · Synced today");

    // Without a total there is nothing to measure against, so the bar is indeterminate and the
    // text is the detail, or "Syncing…" if there is none. Once a total is set, the count "10/40"
    // takes the place of the detail, which is still "Starting…" here.
    SourceStatus busy = status(S::syncing);
    auto d = sourceRowDetail(busy);
    EXPECT_EQ(d.kind, Kind::indeterminate);
    EXPECT_EQ(d.text, u"Syncing…");
    busy.detail = "Starting…";
    EXPECT_EQ(sourceRowDetail(busy).text, u"Starting…");
    busy.progressTotal = 40;
    busy.progressCurrent = 10;
    d = sourceRowDetail(busy);
    EXPECT_EQ(d.kind, Kind::progress);
    EXPECT_EQ(d.text, u"10/40");
    EXPECT_EQ(d.current, 10);
    EXPECT_EQ(d.total, 40);

    // A message does not push out the footer: the last sync time is still there beside it.
    SourceStatus waiting = status(S::waitingOnApple);
    waiting.lastSync = now;
    d = sourceRowDetail(waiting);
    EXPECT_EQ(d.kind, Kind::message);
    EXPECT_EQ(d.messageColor, palette::warning());
    EXPECT_EQ(d.footer, u"Synced today");
    EXPECT_EQ(d.text,
              u"Your setup is complete. Apple is compiling your first analytics report — this is normal and takes "
              u"24–48 hours (sometimes a bit longer for brand-new apps). Korvani will pick it up automatically. No "
              u"action needed.");
    // A hint from the source replaces the built-in explanation.
    waiting.fixHint = "Request the analytics report in App Store Connect.";
    EXPECT_EQ(sourceRowDetail(waiting).text, u"Request the analytics report in App Store Connect.");

    SourceStatus failed = status(S::error);
    EXPECT_EQ(sourceRowDetail(failed).kind, Kind::footer);  // no error text: no message block
    failed.error = "HTTP 500";
    d = sourceRowDetail(failed);
    EXPECT_EQ(d.kind, Kind::message);
    EXPECT_EQ(d.messageColor, palette::danger());
    EXPECT_EQ(d.text, u"HTTP 500");
    // The error field still holds "HTTP 500" here, so this shows which of the two wins.
    failed.fixHint = "Check the vendor number.";
    EXPECT_EQ(sourceRowDetail(failed).text, u"Check the vendor number.");  // the hint replaces the error
}

}  // namespace
}  // namespace korvani::data
