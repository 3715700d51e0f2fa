#pragma once
// The dashboard's four outcome cards for one app and period: downloads,
// average rating, conversion and active subscribers. Each card is ready-made
// text (a value, an optional change label, an optional footnote) and a flag
// saying whether it shows data. The cards run the query families of this
// library; each card turns its own failures into a placeholder, so a run
// always yields four cards.
//
// Integers on the cards are grouped by the user's locale (injectable);
// decimals always use a point. Stateless: two computations may overlap; every
// warehouse read queues on the warehouse's own lock.

#include <cstdint>
#include <locale>
#include <optional>
#include <string>

#include "core/Vocabulary.h"
#include "queries/NumberFormatting.h"

namespace qelt {

class Warehouse;
struct SamplePrompt;
struct DataCatalogResult;

struct OutcomesSnapshot {
    struct Metric {
        std::string valueLabel;
        std::optional<std::string> deltaLabel;
        std::optional<std::string> footnote;
        bool available = false;

        // The card of a failed computation: "—", nothing else, not available.
        [[nodiscard]] static Metric unavailable();
        bool operator==(const Metric&) const = default;
    };

    Metric downloads;
    Metric averageRating;
    Metric conversionRate;
    Metric activeSubscribers;

    bool operator==(const OutcomesSnapshot&) const = default;
};

namespace OutcomesSnapshotQuery {

// The placeholder value of every card without data: an em dash.
inline constexpr const char* kPlaceholder = "\u2014";
inline constexpr const char* kPreparingFootnote = "Preparing \u2014 Apple usually delivers within 24\u201348h";
inline constexpr const char* kSyncErrorFootnote = "Sync error \u2014 retry in Data sources";
inline constexpr const char* kDownloadsEmpty = "Sync sales to see downloads";
inline constexpr const char* kRatingEmpty = "Sync reviews to see ratings";
inline constexpr const char* kConversionEmpty = "Sync analytics for conversion";
inline constexpr const char* kSubscribersEmpty = "Sync subscriptions to see actives";

// Computes the four cards in the order downloads, rating, conversion,
// subscribers, for `periodDays` (7, 30, 90 or 365 from the app) as seen on
// the GMT date of the warehouse's clock. Never throws.
[[nodiscard]] OutcomesSnapshot run(Warehouse& warehouse, const std::string& appId, int periodDays,
                                   const std::locale& locale = NumberFormatting::userLocale());

// The footnote of a card without rows: the preparing text for a source
// waiting on Apple, the sync-error text for one in error, else `emptyText`.
[[nodiscard]] std::string footnote(const std::optional<std::string>& status, const std::string& emptyText);

// Whether a sample question can be answered yet, from the data catalogue the
// app holds. The first dataset of `catalog` whose id equals the prompt's
// catalogDatasetId decides: available -> ready; not available with status
// "waiting_on_apple" -> waitingOnApple; otherwise empty. No such dataset (or
// no datasets at all) -> unknown. Reads nothing else and never throws.
[[nodiscard]] PromptReadiness readiness(const SamplePrompt& prompt, const DataCatalogResult& catalog) noexcept;

// A change as a card shows it: "+" before a positive value; a percent as
// "%.<decimals>f pp vs prior"; otherwise "%.<decimals>f vs prior" for one or
// more decimals, or the value rounded (halves away from zero) and grouped by
// the locale, then " vs prior".
[[nodiscard]] std::string deltaLabel(double change, bool isPercent, int decimals, const std::locale& locale);

}  // namespace OutcomesSnapshotQuery

}  // namespace qelt
