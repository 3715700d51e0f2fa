/*
 * Computes the four cards one after another, each in the same two steps. A cheap frame read
 * fetches the source's sync state and checks whether the app has rows at all; without rows the
 * card is a dash with a footnote explaining why. Otherwise the matching query family runs inside
 * guarded, and its figures are formatted into labels. Exceptions derived from std::exception are
 * caught within the card, so one failing source does not stop the others.
 */
#include "queries/OutcomesSnapshotQuery.h"

#include <cmath>
#include <functional>

#include "core/SamplePrompts.h"
#include "core/Vocabulary.h"
#include "queries/AppLookup.h"
#include "queries/ConversionFunnelQuery.h"
#include "queries/DataCatalogQuery.h"
#include "queries/QueryHelpers.h"
#include "queries/ReviewAnalysisQuery.h"
#include "queries/SalesMetricsQuery.h"
#include "queries/SubscriptionHealthQuery.h"
#include "warehouse/Database.h"
#include "warehouse/Warehouse.h"

namespace qelt {

OutcomesSnapshot::Metric OutcomesSnapshot::Metric::unavailable() {
    return Metric{OutcomesSnapshotQuery::kPlaceholder, std::nullopt, std::nullopt, false};
}

namespace OutcomesSnapshotQuery {
namespace {

constexpr int kRatingSampleLimit = 25;

// 1 when the app has a row in `table`, else 0: a card only asks whether
// anything arrived, which the first index entry answers.
std::int64_t anyRows(Warehouse& warehouse, std::string_view table, const std::string& appId) {
    return AppLookup::hasRowsIn(warehouse, table, appId) ? 1 : 0;
}

// What every card reads first: its source's sync state and whether it holds
// rows, each read failure taken as "nothing there".
struct CardFrame {
    // Absent both when the source has no state and when reading it failed; status() adds a third
    // case, a state without a status.
    std::optional<SyncStateRow> state;
    std::int64_t rows = 0;

    [[nodiscard]] std::optional<std::string> status() const { return state ? state->status : std::nullopt; }
};

// The two reads have separate try blocks, so a failed state read still lets existing rows produce
// a card. The count comes as a callback so that it runs, and may throw, inside its own block.
CardFrame readFrame(Warehouse& warehouse, const std::string& appId, DataSourceKind source,
                    const std::function<std::int64_t()>& count) {
    CardFrame frame;
    try {
        frame.state = warehouse.getSyncState(appId, source);
    } catch (const std::exception&) {
        frame.state.reset();
    }
    try {
        frame.rows = count();
    } catch (const std::exception&) {
        frame.rows = 0;
    }
    return frame;
}

OutcomesSnapshot::Metric placeholder(std::string footnoteText) {
    return OutcomesSnapshot::Metric{kPlaceholder, std::nullopt, std::move(footnoteText), false};
}

// Runs one card's computation; a failure of its queries shows the card as
// unavailable and leaves the other cards alone.
template <class F>
OutcomesSnapshot::Metric guarded(F&& compute) {
    // A placeholder returned by compute passes through unchanged; only a thrown exception turns
    // into the unavailable card, which has no footnote.
    try {
        return compute();
    } catch (const std::exception&) {
        return OutcomesSnapshot::Metric::unavailable();
    }
}

OutcomesSnapshot::Metric downloadsMetric(Warehouse& warehouse, const std::string& appId, int periodDays,
                                         const std::locale& locale) {
    const CardFrame frame = readFrame(warehouse, appId, DataSourceKind::salesReports,
                                      [&] { return anyRows(warehouse, "sales_metrics", appId); });
    // The row check ignores the period. An app with only old sales gets past it and shows a
    // computed 0, not the dash.
    if (frame.rows == 0) return placeholder(footnote(frame.status(), kDownloadsEmpty));
    return guarded([&] {
        // App downloads only: updates and in-app purchases are no downloads.
        const PeriodBounds bounds = QueryHelpers::periodBounds(periodDays, false, warehouse.clock());
        // Both periods come from the one set of bounds above, so they rest on the same clock
        // reading. With 120 downloads now and 150 before, the label reads "-30 vs prior"; an
        // unchanged count still gets a label, "0 vs prior".
        const std::int64_t current = SalesMetrics::unitsBetween(warehouse, appId, bounds.start, bounds.end).downloads;
        const std::int64_t prior =
            SalesMetrics::unitsBetween(warehouse, appId, bounds.priorStart, bounds.priorEnd).downloads;
        return OutcomesSnapshot::Metric{NumberFormatting::formatInt(current, locale),
                                        deltaLabel(static_cast<double>(current - prior), false, 0, locale),
                                        "Last " + std::to_string(periodDays) + " days", true};
    });
}

OutcomesSnapshot::Metric ratingMetric(Warehouse& warehouse, const std::string& appId, int periodDays,
                                      const std::locale& locale) {
    const CardFrame frame = readFrame(warehouse, appId, DataSourceKind::reviews,
                                      [&] { return anyRows(warehouse, "reviews", appId); });
    if (frame.rows == 0) return placeholder(footnote(frame.status(), kRatingEmpty));
    return guarded([&] {
        const auto review = ReviewAnalysis::run(warehouse, appId, periodDays, std::nullopt, std::nullopt,
                                                std::nullopt, kRatingSampleLimit);
        const std::optional<double> lifetime = review.lifetime.averageRating;
        const std::optional<double> period = review.periodStats.averageRating;
        const std::int64_t reviews = review.periodStats.totalReviews;
        // Reached when review rows exist but neither span yields an average.
        if (!period && !lifetime) return placeholder("No ratings in period");

        OutcomesSnapshot::Metric card;
        // The period's own average wins; the lifetime one stands in when the period has none.
        const double value = period ? *period : *lifetime;
        if (period && lifetime) {
            // The change is measured against the lifetime average. Rounding to hundredths first
            // makes the smallest non-zero step 0.01, which the next test keeps: 4.46 against 4.40
            // gives 0.06 and a label, 4.402 against 4.40 gives 0 and none.
            const double d = std::round((*period - *lifetime) * 100.0) / 100.0;
            if (std::fabs(d) >= 0.01) card.deltaLabel = deltaLabel(d, false, 2, locale);
        }
        card.valueLabel = NumberFormatting::fixed(value, 2);
        card.footnote = reviews < 1 ? std::string("Lifetime average")
                                    : std::to_string(reviews) + " reviews \u00b7 " + std::to_string(periodDays) + "d";
        card.available = true;
        return card;
    });
}

OutcomesSnapshot::Metric conversionMetric(Warehouse& warehouse, const std::string& appId, int periodDays,
                                          const std::locale& locale) {
    const CardFrame frame = readFrame(warehouse, appId, DataSourceKind::analytics,
                                      [&] { return anyRows(warehouse, "analytics_metrics", appId); });
    if (frame.rows == 0) {
        // Analytics arrive a day or two after the first report request, so a
        // source that synced fine but holds nothing is still being prepared.
        const auto status = frame.status();
        // No status counts as preparing too, which includes a sync state that could not be read.
        // An "error" status goes on to the sync-error text, and other statuses to the hint to sync
        // analytics.
        if (!status || *status == "waiting_on_apple" || *status == "ok") return placeholder(kPreparingFootnote);
        return placeholder(footnote(status, kConversionEmpty));
    }
    return guarded([&] {
        const auto funnel = ConversionFunnel::run(warehouse, appId, periodDays);
        if (!funnel.conversionRate) return placeholder("No page views in period");
        OutcomesSnapshot::Metric card;
        // The rate is a fraction, so 0.0312 shows as "3.1%".
        card.valueLabel = NumberFormatting::fixed(*funnel.conversionRate * 100.0, 1) + "%";
        // The delta is a difference of fractions: 0.0025 becomes 0.25 and reads "+0.25 pp vs
        // prior". Two decimals keep small shifts visible that the one-decimal rate would hide.
        if (const auto& change = funnel.trendVsPriorPeriod.conversionRateDelta) {
            card.deltaLabel = deltaLabel(*change * 100.0, true, 2, locale);
        }
        card.footnote = "Page views \u2192 downloads";
        card.available = true;
        return card;
    });
}

OutcomesSnapshot::Metric subscribersMetric(Warehouse& warehouse, const std::string& appId, int periodDays,
                                           const std::locale& locale) {
    const CardFrame frame = readFrame(warehouse, appId, DataSourceKind::subscriptionEvents,
                                      [&] { return anyRows(warehouse, "subscription_events", appId); });
    if (frame.rows == 0) return placeholder(footnote(frame.status(), kSubscribersEmpty));
    return guarded([&] {
        const auto health = SubscriptionHealth::run(warehouse, appId, periodDays);
        // The latest count within the period is preferred; the lifetime one covers a period that
        // has none. The test is for presence, so a count of 0 is kept and shown.
        const auto active = health.periodStats.activeSubscribersLatest
                                ? health.periodStats.activeSubscribersLatest
                                : health.lifetime.activeSubscribersLatest;
        const std::int64_t net = health.periodStats.netChange;
        OutcomesSnapshot::Metric card;
        if (active) {
            card.valueLabel = NumberFormatting::formatInt(*active, locale);
            if (net != 0) card.deltaLabel = deltaLabel(static_cast<double>(net), false, 0, locale);
            card.footnote = "Active \u00b7 net " + std::to_string(periodDays) + "d";
        } else {
            // Without any subscriber count the net change itself becomes the headline, with no
            // change label beside it. It carries no plus sign: a gain of 12 reads "12", a loss of
            // 3 reads "-3".
            card.valueLabel = NumberFormatting::formatInt(net, locale);
            card.footnote = "Net change \u00b7 " + std::to_string(periodDays) + "d";
        }
        card.available = true;
        return card;
    });
}

}  // namespace

// Each card makes its own warehouse reads, so the four do not share one snapshot: data written
// between two cards can show in the later one only.
OutcomesSnapshot run(Warehouse& warehouse, const std::string& appId, int periodDays, const std::locale& locale) {
    OutcomesSnapshot snapshot;
    snapshot.downloads = downloadsMetric(warehouse, appId, periodDays, locale);
    snapshot.averageRating = ratingMetric(warehouse, appId, periodDays, locale);
    snapshot.conversionRate = conversionMetric(warehouse, appId, periodDays, locale);
    snapshot.activeSubscribers = subscribersMetric(warehouse, appId, periodDays, locale);
    return snapshot;
}

// A missing status, "ok" and "never_synced" all end at emptyText.
std::string footnote(const std::optional<std::string>& status, const std::string& emptyText) {
    if (status && *status == "waiting_on_apple") return kPreparingFootnote;
    if (status && *status == "error") return kSyncErrorFootnote;
    return emptyText;
}

PromptReadiness readiness(const SamplePrompt& prompt, const DataCatalogResult& catalog) noexcept {
    for (const auto& dataset : catalog.datasets) {
        if (dataset.id != prompt.catalogDatasetId) continue;
        // Availability is tested before the status, so a dataset that already holds data is ready
        // even while more is awaited.
        if (dataset.available) return PromptReadiness::ready;
        if (dataset.status == "waiting_on_apple") return PromptReadiness::waitingOnApple;
        return PromptReadiness::empty;
    }
    return PromptReadiness::unknown;
}

// Only the plus sign is added here; a minus comes from the number formatting. The percent form
// takes precedence and uses `decimals` as given, while the locale matters only for whole numbers.
// In en_US, 1234 with no decimals reads "+1,234 vs prior", and -0.25 as a percent with two
// decimals reads "-0.25 pp vs prior".
std::string deltaLabel(double change, bool isPercent, int decimals, const std::locale& locale) {
    const std::string sign = change > 0 ? "+" : "";
    if (isPercent) return sign + NumberFormatting::fixed(change, decimals) + " pp vs prior";
    if (decimals >= 1) return sign + NumberFormatting::fixed(change, decimals) + " vs prior";
    return sign + NumberFormatting::formatInt(NumberFormatting::roundToInt64(change), locale) + " vs prior";
}

}  // namespace OutcomesSnapshotQuery
}  // namespace qelt
