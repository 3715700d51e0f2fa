/*
 * Turns the sync state of the data sources into what the views show: button titles, labels,
 * colours, counts and relative times. The functions keep no state between calls; they read a
 * status map through statusOf, which fills in a default row for an absent source, and sort states
 * with isReady and needsAttention. Times take another path: the text is parsed to UTC, compared by
 * local date, then by whole days, and left to ICU for what remains.
 */
#include "Shared/SyncStatusSummary.h"

#include <memory>

#include <QRegularExpression>
#include <QTimeZone>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include "KorvaniTexts.h"
#include "Theme/Palette.h"
#include "model/AppModel.h"

namespace palette = korvani::theme::palette;

namespace korvani::shared {

using qelt::DataSourceKind;
using qelt::SourceStatus;
using qelt::SyncSourceState;
using Statuses = qelt::SyncStatusStore::Statuses;

// The switch has no default case, so a compiler can point out a newly added reason that lacks a
// text. The empty string after it is reached only by a value outside the listed ones.
QString syncRefusalText(qelt::SyncRefusal refusal) {
    using qelt::SyncRefusal;
    switch (refusal) {
    case SyncRefusal::opening: return texts::shared::syncRefusedOpening.toString();
    // The words Settings and the Data tab already show for it.
    case SyncRefusal::warehouseNotOpen: return texts::settings::appsUnknown.toString();
    case SyncRefusal::fileGone: return texts::shared::syncRefusedFileGone.toString();
    case SyncRefusal::fileReplaced: return texts::shared::syncRefusedFileReplaced.toString();
    case SyncRefusal::noTrackedApps: return texts::data::syncNeedsTrackedApp.toString();
    case SyncRefusal::noSelectedApp: return texts::shared::syncRefusedNoSelectedApp.toString();
    case SyncRefusal::noCredentials: return texts::shared::syncRefusedNoCredentials.toString();
    }
    return {};
}

SourceStatus statusOf(const Statuses& statuses, DataSourceKind kind) {
    const auto it = statuses.find(kind);
    // Returned by value, and looked up with find rather than operator[], so asking about an absent
    // source does not add it to the map.
    return it != statuses.end() ? it->second : SourceStatus::defaultRow(kind);
}

bool isReady(SyncSourceState state) noexcept {
    return state == SyncSourceState::idle || state == SyncSourceState::ok;
}

// Not the opposite of isReady: neverSynced and syncing belong to neither group, and callers that
// count or choose titles depend on that gap.
bool needsAttention(SyncSourceState state) noexcept {
    return state == SyncSourceState::waitingOnApple || state == SyncSourceState::error;
}

// Gives an invalid QDateTime for text that does not match or names an impossible date or time.
// Otherwise 2024-03-01T23:30:00.5-02:00 becomes 2024-03-02T01:30:00.500 in UTC.
QDateTime parseInternetDateTime(const QString& text) {
    // Static, so the pattern is compiled once. It ends in \z rather than $, because $ would also
    // accept a trailing newline.
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:\d{2})\z)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int ms = 0;
    // The digits are a decimal fraction, so they are padded on the right: "5" becomes 500 ms, not
    // 5. Beyond three digits they are cut, not rounded: "1239" becomes 123.
    if (const QString frac = m.captured(7); !frac.isEmpty()) ms = frac.left(3).leftJustified(3, u'0').toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid()) return {};
    const QString zone = m.captured(8);
    int offset = 0;
    if (zone != QStringLiteral("Z")) {
        const int hh = zone.mid(1, 2).toInt();
        const int mm = zone.mid(4, 2).toInt();
        if (hh > 23 || mm > 59) return {};
        // The sign applies to hours and minutes together: -05:30 gives -(18000 + 1800) = -19800
        // seconds.
        offset = (hh * 3600 + mm * 60) * (zone[0] == u'-' ? -1 : 1);
    }
    return QDateTime(date, time, QTimeZone(offset)).toUTC();
}

namespace {

// ICU's abbreviated relative text of `date` seen from `now`, in the largest
// non-zero calendar unit between them; empty when ICU fails.
QString icuRelative(const QDateTime& date, const QDateTime& now) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::getDefault();
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    // The status is not checked here. ICU calls do nothing once it holds a failure, so the check
    // inside the loop still catches one.
    cal->setTime(static_cast<UDate>(now.toMSecsSinceEpoch()), status);
    const auto when = static_cast<UDate>(date.toMSecsSinceEpoch());
    struct Unit {
        UCalendarDateFields field;
        URelativeDateTimeUnit unit;
    };
    static constexpr Unit kUnits[] = {
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},   {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK}, {UCAL_DATE, UDAT_REL_UNIT_DAY},
        {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},  {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    };
    double value = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    // The first non-zero difference wins. Seen from 15 March noon, 10 January noon of the same
    // year gives 0 years, then -2 months, and the loop stops. If each unit gives 0, the value
    // stays 0 seconds.
    for (const Unit& u : kUnits) {
        // fieldDifference advances the calendar, so each smaller unit counts
        // what the larger ones left over.
        const int32_t diff = cal->fieldDifference(when, u.field, status);
        if (U_FAILURE(status)) return {};
        if (diff != 0) {
            value = diff;
            unit = u.unit;
            break;
        }
    }
    icu::RelativeDateTimeFormatter fmt(locale, nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    // A negative value reads as the past, a positive one as the future. formatNumeric keeps the
    // number even where the locale has a word such as "yesterday".
    fmt.formatNumeric(value, unit, out, status);
    if (U_FAILURE(status)) return {};
    // Both sides hold UTF-16. The length is passed because the buffer need not end in a null, and
    // QString copies the text before out is destroyed.
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

// Whole days from `from` to `to` in the local calendar (negative when `to`
// comes first).
int wholeDaysBetween(const QDateTime& from, const QDateTime& to) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) return 0;
    cal->setTime(static_cast<UDate>(from.toMSecsSinceEpoch()), status);
    // Only completed days count: from 1 March 18:00 to 4 March 09:00 gives 2. A failure gives 0,
    // which sends relativeSyncTime on to icuRelative.
    const int32_t days = cal->fieldDifference(static_cast<UDate>(to.toMSecsSinceEpoch()), UCAL_DATE, status);
    return U_FAILURE(status) ? 0 : days;
}

}  // namespace

QString relativeSyncTime(const QString& text) {
    return relativeSyncTime(text, QDateTime::currentDateTime());
}

// Text that cannot be parsed is returned unchanged. Taking now as a parameter lets a caller fix
// the moment of comparison.
QString relativeSyncTime(const QString& text, const QDateTime& now) {
    const QDateTime date = parseInternetDateTime(text);
    if (!date.isValid()) return text;
    // Today and yesterday are the user's days, so both times go to local time first. Two hours
    // ahead of UTC, 23:00Z on 1 May already belongs to 2 May.
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today) return texts::shared::today.toString();
    if (day == today.addDays(-1)) return texts::shared::yesterday.toString();
    const int d = wholeDaysBetween(date, now);
    // A count of 1 is possible although yesterday was handled above: Monday 23:00 seen on
    // Wednesday 01:00 is 26 hours, one whole day. Future times give 0 or less and, like those 30
    // or more days back, go to ICU.
    if (d >= 1 && d <= 29) return texts::shared::daysAgo.toString().arg(d);
    const QString relative = icuRelative(date, now);
    return relative.isEmpty() ? text : relative;
}

// A running sync decides the title first, then any source needing attention, then any ready one.
// With three apps, one failed source and the others ready, the result is the retry title with 3.
// Counts below 2, zero included, use the titles without a number.
QString syncButtonTitle(bool isSyncing, const Statuses& statuses, int appCount) {
    if (isSyncing) return texts::shared::syncing.toString();
    bool problem = false;
    bool ready = false;
    for (const DataSourceKind kind : qelt::kAllDataSourceKinds) {
        const SyncSourceState state = statusOf(statuses, kind).state;
        problem = problem || needsAttention(state);
        ready = ready || isReady(state);
    }
    if (appCount < 2) {
        if (problem) return texts::shared::retry.toString();
        return (ready ? texts::shared::resync : texts::shared::syncNow).toString();
    }
    const QStringView format = problem ? texts::shared::retryAllApps
                               : ready ? texts::shared::resyncAllApps
                                       : texts::shared::syncAllApps;
    return format.toString().arg(appCount);
}

// True only if each source has no rows and is either never synced or ready. A source that finished
// with zero rows therefore still counts as awaiting, while one that is waiting, failed or syncing
// makes the answer false.
bool awaitingFirstSync(const Statuses& statuses, bool isAnySyncing) {
    if (isAnySyncing) return false;
    return std::all_of(qelt::kAllDataSourceKinds.begin(), qelt::kAllDataSourceKinds.end(), [&](DataSourceKind kind) {
        const SourceStatus status = statusOf(statuses, kind);
        return status.rowCount == 0 && (status.state == SyncSourceState::neverSynced || isReady(status.state));
    });
}

std::optional<std::string> latestLastSync(const Statuses& statuses) {
    std::optional<std::string> latest;
    for (const DataSourceKind kind : qelt::kAllDataSourceKinds) {
        // statusOf returns a temporary; binding a reference to its member keeps the whole object
        // alive until the end of this pass.
        const auto& lastSync = statusOf(statuses, kind).lastSync;
        // ISO 8601 texts in UTC: the greatest text is the latest time.
        if (lastSync && (!latest || *lastSync > *latest)) latest = lastSync;
    }
    return latest;
}

// The two counts need not add up to the number of sources, since never synced and syncing ones are
// in neither.
SourceCounts countSources(const Statuses& statuses) {
    SourceCounts counts;
    for (const DataSourceKind kind : qelt::kAllDataSourceKinds) {
        const SyncSourceState state = statusOf(statuses, kind).state;
        if (isReady(state)) ++counts.ready;
        if (needsAttention(state)) ++counts.attention;
    }
    return counts;
}

// Only these three kinds are asked, so rows of another source do not count. The state is ignored:
// a failed source that still has rows gives true.
bool hasSyncedData(const Statuses& statuses) {
    for (const DataSourceKind kind :
         {DataSourceKind::reviews, DataSourceKind::salesReports, DataSourceKind::subscriptionEvents}) {
        if (statusOf(statuses, kind).rowCount > 0) return true;
    }
    return false;
}

QString stateLabel(const SourceStatus& status) {
    switch (status.state) {
    case SyncSourceState::neverSynced: return texts::shared::statePending.toString();
    case SyncSourceState::idle:
    case SyncSourceState::ok:
        // Plain digits: no locale grouping here.
        return texts::shared::stateReady.toString().arg(QString::number(status.rowCount));
    case SyncSourceState::syncing: return texts::shared::stateSyncing.toString();
    case SyncSourceState::waitingOnApple: return texts::shared::stateWaitingOnApple.toString();
    case SyncSourceState::error: return texts::shared::stateError.toString();
    }
    return {};
}

// Idle and ok share a colour, as in isReady, whereas the two states of needsAttention are told
// apart here.
const QColor& stateColor(SyncSourceState state) {
    switch (state) {
    case SyncSourceState::neverSynced: return palette::textSecondary();
    case SyncSourceState::syncing: return palette::info();
    case SyncSourceState::waitingOnApple: return palette::warning();
    case SyncSourceState::error: return palette::danger();
    case SyncSourceState::idle:
    case SyncSourceState::ok: return palette::success();
    }
    return palette::textSecondary();
}

}  // namespace korvani::shared
