/*
 * Builds one status entry per data source for an app by joining separate warehouse reads: the
 * stored sync state, a row count and, for report-based sources, the span of report days. The row
 * count and the copied status and error then feed a last step that applies to analytics alone and
 * may rewrite the entry. Errors from the state and count reads leave the run at once, while the
 * coverage read is wrapped so that its failure is only logged. The finished result is turned into
 * JSON separately, without touching the warehouse.
 */
#include "queries/SyncStatusQuery.h"

#include "base/FirstFailure.h"
#include "core/FinancePeriodLabel.h"
#include "core/Vocabulary.h"
#include "warehouse/Warehouse.h"

#include <vector>

namespace qelt {

using nlohmann::json;
using namespace QueryHelpers;

json SyncStatusResult::Source::toJson() const {
    json j{{"status", status}};
    putOptional(j, "last_synced_at", lastSyncedAt);
    putOptional(j, "last_cursor", lastCursor);
    putOptional(j, "last_error", lastError);
    putOptional(j, "row_count", rowCount);
    putOptional(j, "coverage_from", coverageFrom);
    putOptional(j, "coverage_to", coverageTo);
    putOptional(j, "user_guidance", userGuidance);
    return j;
}

json SyncStatusResult::toJson() const {
    // Starts as an empty object because a default json value is null, which is what a result
    // without sources would otherwise give.
    json map = json::object();
    for (const auto& [key, source] : sources) map[key] = source.toJson();
    return json{{"app_id", appId}, {"sources", std::move(map)}};
}

namespace SyncStatusQuery {

namespace {

// The report-day bookkeeping of a report-based source: the sync job's own
// source and report-type texts.
struct CoverageKey {
    // Both members point at string literals, so a key can be copied and outlive the call that made
    // it.
    const char* source;
    const char* reportType;
};

// Without a key, run() skips the coverage read and leaves both coverage fields unset. A new
// report-based kind lands in the default until it gets its own case here.
std::optional<CoverageKey> coverageKey(DataSourceKind kind) {
    switch (kind) {
        case DataSourceKind::subscriptionEvents: return CoverageKey{"subscriptions", "SUBSCRIPTION_EVENT"};
        case DataSourceKind::salesReports: return CoverageKey{"sales", "SALES"};
        case DataSourceKind::financeReports: return CoverageKey{"finance", "FINANCIAL"};
        default: return std::nullopt;
    }
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// kind added without a case.
std::int64_t rowCount(Warehouse& warehouse, const std::string& appId, DataSourceKind kind) {
    switch (kind) {
        case DataSourceKind::reviews: return warehouse.reviewCount(appId);
        // Events, daily summaries and snapshots: an app with active
        // subscriptions but no event yet has subscription data.
        case DataSourceKind::subscriptionEvents: return warehouse.subscriptionRowCount(appId);
        case DataSourceKind::analytics: return warehouse.analyticsMetricCount(appId);
        case DataSourceKind::salesReports: return warehouse.salesMetricCount(appId);
        case DataSourceKind::iapCatalog: return warehouse.iapProductCount(appId);
        // The app's own finance rows and those naming no app, never another app's.
        case DataSourceKind::financeReports: return warehouse.financeEventCount(appId, std::nullopt);
    }
    return 0;
}

// Tries the needle at each start position and folds only A to Z, so other bytes must match exactly
// and the locale plays no part. An empty needle matches unconditionally.
bool containsCaseInsensitive(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size()) return false;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // Adding to i, rather than subtracting the sizes, keeps the unsigned arithmetic from wrapping.
    // For "on waiting" (10) and "waiting" (7), i runs from 0 to 3 and matches at 3.
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < needle.size() && match; ++k) {
            match = lower(haystack[i + k]) == lower(needle[k]);
        }
        if (match) return true;
    }
    return false;
}

// Apple delivers the first analytics segments a day or two after reports are
// requested: an analytics source without rows is reported as waiting, with
// advice, instead of looking fine or broken.
void applyAnalyticsRule(SyncStatusResult::Source& source) {
    const std::string waiting(rawValue(SyncSourceState::waitingOnApple));
    // A status outside these three, such as an error, is kept, so a failed sync is not hidden
    // behind the waiting state.
    if (source.status == rawValue(SyncSourceState::ok) || source.status == rawValue(SyncSourceState::idle) ||
        source.status == rawValue(SyncSourceState::neverSynced)) {
        source.status = waiting;
    }
    if (source.status == waiting) {
        // A waiting source shows no error: the stored text either becomes the guidance or is
        // dropped. "Waiting for segments" is kept as guidance, while "timeout" gives way to the
        // standard advice.
        const auto stored = std::move(source.lastError);
        source.lastError.reset();
        if (stored && (stored->find("24") != std::string::npos || containsCaseInsensitive(*stored, "waiting"))) {
            source.userGuidance = stored;
        } else {
            source.userGuidance = std::string(kWaitingGuidance);
        }
    } else {
        source.userGuidance = std::string(kWaitingGuidance);
    }
}

}  // namespace

SyncStatusResult run(Warehouse& warehouse, const std::string& appId) {
    SyncStatusResult result;
    result.appId = appId;
    for (const DataSourceKind kind : kAllDataSourceKinds) {
        const auto state = warehouse.getSyncState(appId, kind);

        SyncStatusResult::Source source;
        source.rowCount = rowCount(warehouse, appId, kind);
        if (const auto key = coverageKey(kind)) {
            // Coverage is a nicety; the counts and states still stand.
            FirstFailure coverage;
            coverage.attempt([&] {
                // The read takes no app id, so the span belongs to the source and report type as a
                // whole, not to this app.
                const ReportDayStats stats = warehouse.reportDayStats(key->source, key->reportType);
                if (kind == DataSourceKind::financeReports) {
                    source.coverageFrom = financePeriodLabel(stats.minDate);
                    source.coverageTo = financePeriodLabel(stats.maxDate);
                } else {
                    source.coverageFrom = stats.minDate;
                    source.coverageTo = stats.maxDate;
                }
            });
            coverage.log("sync status coverage left out");
        }

        if (state) {
            source.lastSyncedAt = state->lastSyncedAt;
            source.lastCursor = state->lastCursor;
            source.lastError = state->lastError;
        }
        // A missing state and a state without a status are treated alike.
        source.status = state && state->status ? *state->status : std::string(rawValue(SyncSourceState::neverSynced));

        // Has to come after the count, status and lastError are set, since it reads the last two
        // and may replace them. A single stored row is enough to skip it.
        if (kind == DataSourceKind::analytics && source.rowCount.value_or(0) == 0) applyAnalyticsRule(source);

        result.sources.emplace(std::string(rawValue(kind)), std::move(source));
    }
    return result;
}

}  // namespace SyncStatusQuery

}  // namespace qelt
