#pragma once
// What a data source's status row shows, as plain values: its symbol, the
// state's colour, badge and button, the grouped record count, the coverage
// and footer texts, and which detail block sits under the top line. The
// SourceRow widget only draws these.

#include <optional>
#include <vector>

#include <QColor>
#include <QDate>
#include <QString>

#include "engine/SyncStatusStore.h"

namespace korvani::data {

// The symbol of a source ("star.bubble", "creditcard", ...).
[[nodiscard]] QString sourceSymbol(qelt::DataSourceKind kind);

// How a row looks in one state.
struct SourceRowStyle {
    QColor stateColor;
    QString badge;           // empty: no badge
    bool showsRecordCount = false;
    QString buttonTitle;
    bool buttonAccent = false;    // accent colour, else the secondary text colour
    bool buttonSemibold = false;
    bool buttonEnabled = true;
};
[[nodiscard]] SourceRowStyle sourceRowStyle(qelt::SyncSourceState state);

// The count with the user's locale's grouping separators ("12,345" in English).
[[nodiscard]] QString groupedCount(std::int64_t count);

// "Mar 1 → Mar 31 · 31 days": both days in the locale's "MMMd" form, then the
// number of days they span. A range not wholly within the current year (of
// `today`, else of the current date) names the year at both ends ("Dec 16,
// 2025 → Dec 13, 2026 · 363 days"). Texts that do not start with a
// yyyy-MM-dd day are shown unchanged around the arrow; an end before the
// start gets no count.
[[nodiscard]] QString coverageText(const QString& from, const QString& to);
[[nodiscard]] QString coverageText(const QString& from, const QString& to, const QDate& today);

// The coverage (when both ends are known) and "Synced <when>" (when there is
// a last sync), joined by " · "; empty with neither.
[[nodiscard]] QString footerText(const qelt::SourceStatus& status);

// The block under a row's top line.
struct SourceRowDetail {
    enum class Kind {
        footer,         // only the footer line (nothing when it is empty)
        indeterminate,  // a busy bar and `text`
        progress,       // a bar at current/total and `text`
        message,        // the footer line (when not empty) over `text` in `messageColor`
    };
    Kind kind = Kind::footer;
    QString footer;
    QString text;
    QColor messageColor;
    std::int64_t current = 0;
    std::int64_t total = 0;
};
[[nodiscard]] SourceRowDetail sourceRowDetail(const qelt::SourceStatus& status);

}  // namespace korvani::data
