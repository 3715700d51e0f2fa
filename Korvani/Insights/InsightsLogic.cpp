/*
 * Turns the outcome snapshot and sync statuses into the texts, tones and yes-or-no answers the
 * insights widgets draw. Each function works only from its arguments and the shared texts and
 * colours, and keeps nothing between calls.
 */
#include "Insights/InsightsLogic.h"

#include "KorvaniTexts.h"
#include "Shared/Qs.h"
#include "Shared/SyncStatusSummary.h"
#include "Theme/Palette.h"

using korvani::shared::qs;
using korvani::shared::statusOf;
namespace palette = korvani::theme::palette;

namespace korvani::insights {

namespace t = texts::overview;
using qelt::OutcomesSnapshot;

QString subtitle(int periodDays) {
    return t::insightsSubtitle.toString().arg(periodDays);
}

QString chipLabel(int days) {
    return t::periodChip.toString().arg(days);
}

QString chipTooltip(int days) {
    return t::periodChipTooltip.toString().arg(days);
}

// Only the first character counts: "+12%" is a rise, "-3%" a fall, and "0%", a blank or an empty
// label is neutral.
DeltaTone deltaTone(const QString& deltaLabel) {
    if (deltaLabel.startsWith(u'+')) return DeltaTone::rise;
    if (deltaLabel.startsWith(u'-')) return DeltaTone::fall;
    return DeltaTone::neutral;
}

const QColor& deltaColor(DeltaTone tone) {
    switch (tone) {
    case DeltaTone::rise: return palette::success();
    case DeltaTone::fall: return palette::danger();
    case DeltaTone::neutral: break;
    }
    return palette::textSecondary();
}

// A figure that is present but not available keeps its own value label as the placeholder; the
// stock one is for no figure at all.
MetricCardContent metricCardContent(const std::optional<OutcomesSnapshot::Metric>& metric) {
    MetricCardContent c;
    if (metric && metric->available) {
        c.available = true;
        c.value = qs(metric->valueLabel);
        if (metric->deltaLabel) {
            c.delta = qs(*metric->deltaLabel);
            c.tone = deltaTone(c.delta);
        } else {
            // The tone stays unset here, and the card then falls back to neutral.
            c.delta = QStringLiteral(" ");
        }
        if (metric->footnote) c.footnote = qs(*metric->footnote);
        return c;
    }
    c.value = metric ? qs(metric->valueLabel) : t::metricPlaceholder.toString();
    c.footnote = metric && metric->footnote ? qs(*metric->footnote) : t::metricNotReady.toString();
    return c;
}

// Callers match these entries to cards by index, so a new order here must be made in their lists
// too.
std::array<TitledMetric, 4> titledMetrics(const std::optional<OutcomesSnapshot>& outcomes) {
    auto pick = [&](const OutcomesSnapshot::Metric OutcomesSnapshot::*field) -> std::optional<OutcomesSnapshot::Metric> {
        if (!outcomes) return std::nullopt;
        return (*outcomes).*field;
    };
    return {{
        {t::metricDownloads.toString(), pick(&OutcomesSnapshot::downloads)},
        {t::metricRating.toString(), pick(&OutcomesSnapshot::averageRating)},
        {t::metricConversion.toString(), pick(&OutcomesSnapshot::conversionRate)},
        {t::metricSubscribers.toString(), pick(&OutcomesSnapshot::activeSubscribers)},
    }};
}

bool showsAnalyticsBanner(const qelt::SyncStatusStore::Statuses& statuses) {
    const qelt::SourceStatus analytics = statusOf(statuses, qelt::DataSourceKind::analytics);
    // Both conditions are needed: a source in error shows no notice even with zero rows.
    return analytics.state != qelt::SyncSourceState::error && analytics.rowCount < 1;
}

}  // namespace korvani::insights
