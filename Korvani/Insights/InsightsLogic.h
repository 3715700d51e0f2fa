#pragma once
// What the insights strip and the analytics banner show, as plain functions
// of the model's state. No widgets.

#include <array>
#include <optional>

#include <QColor>
#include <QString>

#include "engine/SyncStatusStore.h"
#include "queries/OutcomesSnapshotQuery.h"

namespace korvani::insights {

[[nodiscard]] QString subtitle(int periodDays);
[[nodiscard]] QString chipLabel(int days);
[[nodiscard]] QString chipTooltip(int days);

// How a change against the prior period reads: a rise ("+..."), a fall
// ("-..." with the hyphen-minus only) or neither (no sign, a zero change).
enum class DeltaTone { rise, fall, neutral };
[[nodiscard]] DeltaTone deltaTone(const QString& deltaLabel);
[[nodiscard]] const QColor& deltaColor(DeltaTone tone);

// What one card shows. An available figure shows its value, its change (a
// blank line when none) and its footnote; otherwise a placeholder and why.
struct MetricCardContent {
    bool available = false;
    QString value;
    QString delta;  // " " when the figure has no change, so the card keeps its height
    std::optional<DeltaTone> tone;
    QString footnote;  // available: may be empty; otherwise the explanation
};
[[nodiscard]] MetricCardContent metricCardContent(const std::optional<qelt::OutcomesSnapshot::Metric>& metric);

// The four cards' titles and figures, in the strip's order; no snapshot
// gives four cards without a figure.
struct TitledMetric {
    QString title;
    std::optional<qelt::OutcomesSnapshot::Metric> metric;
};
[[nodiscard]] std::array<TitledMetric, 4> titledMetrics(const std::optional<qelt::OutcomesSnapshot>& outcomes);

// The analytics banner shows while the analytics source holds no rows and
// is not in error.
[[nodiscard]] bool showsAnalyticsBanner(const qelt::SyncStatusStore::Statuses& statuses);

}  // namespace korvani::insights
