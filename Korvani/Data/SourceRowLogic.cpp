/*
 * Turns a source's sync status into the plain values its row draws. The state alone picks the
 * style, with its colour, badge and button; the full status picks the detail block under the top
 * line. The footer joins the coverage range and the last sync time, and is worked out first for
 * every detail block, whichever kind that turns out to be. Coverage days go through ICU for the
 * user's locale and fall back to the raw texts when a day can't be read or formatted. The one
 * state kept between calls is a per-thread cache of date formatters.
 */
#include "Data/SourceRowLogic.h"

#include <map>
#include <memory>
#include <string>

#include <QDate>

#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "KorvaniTexts.h"
#include "Shared/SyncStatusSummary.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "queries/NumberFormatting.h"

using korvani::shared::relativeSyncTime;
using korvani::shared::stateColor;
namespace palette = korvani::theme::palette;

namespace korvani::data {

using qelt::DataSourceKind;
using qelt::SourceStatus;
using qelt::SyncSourceState;

// There is no default case, so a compiler can warn when a new kind has no symbol here; a value
// outside the cases gets an empty name.
QString sourceSymbol(DataSourceKind kind) {
    switch (kind) {
    case DataSourceKind::reviews: return QStringLiteral("star.bubble");
    case DataSourceKind::subscriptionEvents: return QStringLiteral("creditcard");
    case DataSourceKind::analytics: return QStringLiteral("scope");
    case DataSourceKind::salesReports: return QStringLiteral("chart.bar.xaxis");
    case DataSourceKind::iapCatalog: return QStringLiteral("cart");
    case DataSourceKind::financeReports: return QStringLiteral("dollarsign.circle");
    }
    return {};
}

// Fields a case doesn't set keep the defaults from the struct: no badge, no count, and a plain,
// enabled button. The colour is set before the switch, so it doesn't depend on a case.
SourceRowStyle sourceRowStyle(SyncSourceState state) {
    SourceRowStyle style;
    style.stateColor = stateColor(state);
    switch (state) {
    case SyncSourceState::neverSynced:
        style.badge = texts::data::badgePending.toString();
        style.buttonTitle = texts::data::rowSync.toString();
        style.buttonAccent = true;
        break;
    case SyncSourceState::idle:
    case SyncSourceState::ok:
        style.showsRecordCount = true;
        style.buttonTitle = texts::data::rowResync.toString();
        break;
    case SyncSourceState::syncing:
        style.badge = texts::data::badgeSyncing.toString();
        style.showsRecordCount = true;
        style.buttonTitle = texts::data::rowSyncing.toString();
        // A source that is already syncing can't be started again from its row.
        style.buttonEnabled = false;
        break;
    case SyncSourceState::waitingOnApple:
        style.badge = texts::data::badgeWaiting.toString();
        style.buttonTitle = texts::data::rowRetry.toString();
        style.buttonAccent = true;
        style.buttonSemibold = true;
        break;
    case SyncSourceState::error:
        style.badge = texts::data::badgeError.toString();
        style.buttonTitle = texts::data::rowRetry.toString();
        style.buttonAccent = true;
        style.buttonSemibold = true;
        break;
    }
    return style;
}

QString groupedCount(std::int64_t count) {
    return QString::fromStdString(qelt::NumberFormatting::formatInt(count, qelt::NumberFormatting::userLocale()));
}

namespace {

// The day a coverage text starts with; invalid unless its first ten
// characters are a real yyyy-MM-dd day.
QDate leadingDay(const QString& text) {
    // Longer texts are fine: "2024-03-05T10:00:00Z" is cut to "2024-03-05". A day that doesn't
    // exist, such as "2024-02-30", comes back invalid from the parser.
    if (text.size() < 10) return {};
    return QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
}

// The day in the user's locale's form for the skeleton: "MMMd" gives "Mar 5"
// in English, "yMMMd" "Mar 5, 2024"; empty when ICU fails.
QString localDay(const QDate& day, const char* skeleton) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::getDefault();
    // Building the pattern and the formatter loads locale data (milliseconds);
    // a row redraws on every progress step of a sync, so keep them per
    // thread and skeleton for as long as the locale and the time zone stay
    // the same.
    struct Cached {
        // The locale and zone the formatter was built for; a mismatch with the current ones means
        // it must be rebuilt.
        std::string locale;
        icu::UnicodeString zone;
        std::unique_ptr<icu::SimpleDateFormat> format;
    };
    // One map per thread, so no lock is needed around the lookup or the formatter.
    thread_local std::map<std::string, Cached> formats;
    // The first use of a skeleton inserts an entry with a null formatter, which the check below
    // treats as stale.
    Cached& cached = formats[skeleton];
    icu::UnicodeString zone;
    std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault())->getID(zone);
    // The zone counts because a formatter keeps the one it was built with. Noon in a UTC+13 zone
    // is 23:00 UTC on the day before, so a formatter left over from UTC would print the wrong day.
    if (!cached.format || cached.locale != locale.getName() || cached.zone != zone) {
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status)) return {};
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
        if (U_FAILURE(status)) return {};
        auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
        if (U_FAILURE(status)) return {};
        // Stored only after every ICU step has succeeded. A failed build leaves the old entry as
        // it was, still stale, so the next call tries again.
        cached = {locale.getName(), zone, std::move(format)};
    }
    icu::SimpleDateFormat& format = *cached.format;
    // Noon of the day in the current time zone: no offset moves it to another day.
    icu::GregorianCalendar calendar(status);
    if (U_FAILURE(status)) return {};
    // A new calendar holds the current moment; clearing it keeps leftover fields such as
    // milliseconds out of the result.
    calendar.clear();
    // ICU counts months from 0 and QDate from 1, so March goes in as 2.
    calendar.set(day.year(), day.month() - 1, day.day(), 12, 0, 0);
    const UDate when = calendar.getTime(status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    format.format(when, out);
    // Both types hold UTF-16 units, so the buffer can be read as it is; QString copies it before
    // `out` goes away.
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

}  // namespace

QString coverageText(const QString& from, const QString& to) {
    return coverageText(from, to, QDate::currentDate());
}

// Taking `today` as a parameter makes the choice of the year form independent of the clock.
QString coverageText(const QString& from, const QString& to, const QDate& today) {
    const QDate start = leadingDay(from);
    const QDate end = leadingDay(to);
    // Month and day alone read as backwards across a year end ("Dec 16 →
    // Dec 13"): a range outside the current year names the year at both ends.
    const char* skeleton = start.year() == today.year() && end.year() == today.year() ? "MMMd" : "yMMMd";
    QString startText = start.isValid() ? localDay(start, skeleton) : QString();
    QString endText = end.isValid() ? localDay(end, skeleton) : QString();
    // One unusable end is enough to show both raw texts, so a formatted day is never paired with
    // an unformatted one.
    if (startText.isEmpty() || endText.isEmpty()) return from + texts::data::coverageArrow.toString() + to;
    QString text = startText + texts::data::coverageArrow.toString() + endText;
    // Both ends count: Mar 1 to Mar 31 is 30 days apart and gives 31, and a single day gives 1. An
    // end one day before the start gives 0 and so no count.
    const qint64 days = start.daysTo(end) + 1;
    if (days >= 1) {
        text += texts::data::partSeparator;
        text += (days == 1 ? texts::data::oneDay : texts::data::manyDays).toString().arg(days);
    }
    return text;
}

QString footerText(const SourceStatus& status) {
    QStringList parts;
    // With only one end known the coverage is left out altogether.
    if (status.coverageFrom && status.coverageTo) {
        parts << coverageText(QString::fromStdString(*status.coverageFrom), QString::fromStdString(*status.coverageTo));
    }
    if (status.lastSync) {
        parts << texts::data::syncedAt.toString().arg(relativeSyncTime(QString::fromStdString(*status.lastSync)));
    }
    return parts.join(texts::data::partSeparator);
}

namespace {

// A text of the engine's or Apple's (a step, an error, its fix), as a row shows it.
QString outside(const std::string& text) { return theme::outsideWords(QString::fromStdString(text), true); }

}  // namespace

// States without a case of their own keep the footer kind and add nothing to it.
SourceRowDetail sourceRowDetail(const SourceStatus& status) {
    SourceRowDetail detail;
    detail.footer = footerText(status);
    switch (status.state) {
    case SyncSourceState::syncing:
        // A total below 1 can't scale a bar, so the row shows a busy one, with the engine's step
        // text if there is one. With 40 of 200 the other branch passes both numbers on.
        if (status.progressTotal < 1) {
            detail.kind = SourceRowDetail::Kind::indeterminate;
            detail.text = status.detail ? outside(*status.detail) : texts::data::rowSyncingDetail.toString();
        } else {
            detail.kind = SourceRowDetail::Kind::progress;
            detail.current = status.progressCurrent;
            detail.total = status.progressTotal;
            detail.text = outside(status.progressText().value_or(std::string()));
        }
        break;
    case SyncSourceState::waitingOnApple:
        detail.kind = SourceRowDetail::Kind::message;
        detail.messageColor = palette::warning();
        // Only the fix hint is used here; an error text in the status is not looked at in this
        // state.
        detail.text = status.fixHint ? outside(*status.fixHint) : texts::data::waitingOnAppleDefault.toString();
        break;
    case SyncSourceState::error:
        // Without an error text the row falls back to its footer, even if a fix hint is present.
        // With both, the hint replaces the error because it says what to do.
        if (status.error) {
            detail.kind = SourceRowDetail::Kind::message;
            detail.messageColor = palette::danger();
            detail.text = outside(status.fixHint ? *status.fixHint : *status.error);
        }
        break;
    default: break;
    }
    return detail;
}

}  // namespace korvani::data
