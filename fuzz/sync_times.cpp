// The sync times the warehouse stores, as the desktop shows them: a last
// sync as relativeSyncTime reads it, a coverage range as coverageText does.
// The input is the stored text of a last sync, then a NUL byte, then the
// range's two ends separated by a tab.
//
// A text that reads as a time is one whole Internet date-time: nothing
// before or after it; and a text that does not read is shown as it stands.

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include "Data/SourceRowLogic.h"
#include "FuzzSupport.h"
#include "Shared/SyncStatusSummary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = qelt::fuzz::bytes(data, size);
    const auto end = input.find('\0');
    const QString stored = QString::fromUtf8(input.substr(0, end).data(), static_cast<qsizetype>(input.substr(0, end).size()));
    const std::string_view range = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    static const QDateTime now(QDate(2026, 12, 16), QTime(20, 0), QTimeZone::utc());
    const QDateTime parsed = korvani::shared::parseInternetDateTime(stored);
    if (parsed.isValid()) {
        QELT_FUZZ_CHECK(stored.size() >= 20, "a time read from a text too short to hold one");
        for (const QChar c : stored)
            QELT_FUZZ_CHECK(c.unicode() > 0x20 && c.unicode() < 0x7F, "a time read from a text with blanks or controls");
        QELT_FUZZ_CHECK(parsed.timeSpec() == Qt::UTC, "a time not in UTC");
    }
    const QString shown = korvani::shared::relativeSyncTime(stored, now);
    if (!parsed.isValid()) QELT_FUZZ_CHECK(shown == stored, "an unreadable time shown as something else");
    QELT_FUZZ_CHECK(!shown.isEmpty() || stored.isEmpty(), "a time shown as nothing");

    const auto tab = range.find('\t');
    const auto from = range.substr(0, tab);
    const auto to = tab == std::string_view::npos ? std::string_view() : range.substr(tab + 1);
    const QString coverage = korvani::data::coverageText(QString::fromUtf8(from.data(), static_cast<qsizetype>(from.size())),
                                                   QString::fromUtf8(to.data(), static_cast<qsizetype>(to.size())));
    QELT_FUZZ_CHECK(!coverage.isEmpty(), "a coverage range shown as nothing");
    return 0;
}
