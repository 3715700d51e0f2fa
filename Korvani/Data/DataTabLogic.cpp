/*
 * Works out the order, texts and flags of the Data tab from values passed in, without keeping
 * anything between calls, so the caller has to ask again after each change. What is known of the
 * tracked apps comes before the source statuses: the longer syncSummary() answers for a closed or
 * opening warehouse itself and hands the other cases to the shorter one.
 */
#include "Data/DataTabLogic.h"

#include <algorithm>

#include "KorvaniTexts.h"
#include "Shared/SyncStatusSummary.h"
#include "Theme/Labels.h"

namespace korvani::data {

using qelt::DataSourceKind;
using qelt::SyncSourceState;
using Statuses = qelt::SyncStatusStore::Statuses;

int sourceSortKey(SyncSourceState state) noexcept {
    switch (state) {
    case SyncSourceState::error: return 0;
    case SyncSourceState::waitingOnApple: return 1;
    case SyncSourceState::syncing: return 2;
    case SyncSourceState::neverSynced: return 3;
    // A source at rest ranks the same as one that has just succeeded, so finishing a sync and
    // going idle does not move its row.
    case SyncSourceState::idle:
    case SyncSourceState::ok: return 4;
    }
    // Reached only by a value outside the enumeration. With no default label above, the compiler
    // can warn when a new state has no rank.
    return 4;
}

std::vector<DataSourceKind> sortedSources(const Statuses& statuses) {
    std::vector<DataSourceKind> kinds(qelt::kAllDataSourceKinds.begin(), qelt::kAllDataSourceKinds.end());
    // The sort must be stable, or rows of equal rank could change places between refreshes. With A
    // ok, B error and C error the keys are 4, 0, 0 and the result is B, C, A.
    std::stable_sort(kinds.begin(), kinds.end(), [&](DataSourceKind a, DataSourceKind b) {
        return sourceSortKey(shared::statusOf(statuses, a).state) < sourceSortKey(shared::statusOf(statuses, b).state);
    });
    return kinds;
}

QString latestSyncText(const Statuses& statuses) {
    const std::optional<std::string> latest = shared::latestLastSync(statuses);
    if (!latest) return texts::data::summaryNotSynced.toString();
    return shared::relativeSyncTime(QString::fromStdString(*latest));
}

QString syncSummary(const Statuses& statuses, bool isAnySyncing, const std::optional<std::string>& globalMessage) {
    if (isAnySyncing) {
        // The engine's message names the app being synced.
        return globalMessage ? theme::outsideWords(QString::fromStdString(*globalMessage))
                             : texts::data::summarySyncing.toString();
    }
    const shared::SourceCounts counts = shared::countSources(statuses);
    // With no sync anywhere there is no "Updated" time to count from, but
    // sources that failed before any success still need the user.
    if (!shared::latestLastSync(statuses)) {
        if (counts.attention >= 1) return texts::data::summaryNotSyncedAttention.toString().arg(counts.attention);
        return texts::data::summaryNotSynced.toString();
    }
    const QString when = latestSyncText(statuses);
    const int total = static_cast<int>(qelt::kAllDataSourceKinds.size());
    // Attention outweighs readiness: with five sources ready and one in error the line reports the
    // one. Each arg() fills the lowest-numbered marker left, so the calls must follow the order of
    // the markers.
    if (counts.attention >= 1) return texts::data::summaryAttention.toString().arg(when).arg(counts.attention);
    if (counts.ready == total) return texts::data::summaryAllReady.toString().arg(when).arg(total);
    return texts::data::summarySomeReady.toString().arg(when).arg(counts.ready).arg(total);
}

QString syncSummary(shared::TrackedAppsState apps, const Statuses& statuses, bool isAnySyncing,
                    const std::optional<std::string>& globalMessage) {
    // Checked before the statuses and the sync flag, which are ignored in these two states.
    if (apps == shared::TrackedAppsState::unknown) return texts::dashboard::appsUnknown.toString();
    if (apps == shared::TrackedAppsState::opening) return texts::app::opening.toString();
    return syncSummary(statuses, isAnySyncing, globalMessage);
}

QString syncAllTooltip(shared::TrackedAppsState apps) {
    switch (apps) {
    case shared::TrackedAppsState::none: return texts::data::syncNeedsTrackedApp.toString();
    // Settings' words for what the closed warehouse takes away.
    case shared::TrackedAppsState::unknown: return texts::settings::appsUnknown.toString();
    case shared::TrackedAppsState::opening: return texts::shared::syncRefusedOpening.toString();
    case shared::TrackedAppsState::some: return {};
    }
    return {};
}

bool showsInsights(const std::optional<qelt::OutcomesSnapshot>& outcomes) {
    if (!outcomes) return false;
    return outcomes->downloads.available || outcomes->averageRating.available || outcomes->conversionRate.available ||
           outcomes->activeSubscribers.available;
}

DataEmptyState dataEmptyState(const Statuses& statuses, bool isAnySyncing, int trackedAppCount) {
    DataEmptyState state;
    // Having no tracked app comes first, even during a sync. The button then opens Settings and
    // keeps its default of enabled, as that does not depend on a sync.
    if (trackedAppCount == 0) {
        state.noTrackedApps = true;
        state.symbol = QStringLiteral("square.stack.3d.up.slash");
        state.title = texts::data::noTrackedTitle.toString();
        state.text = texts::data::noTrackedText.toString();
        state.buttonTitle = texts::data::manageTrackedApps.toString();
        return state;
    }
    state.symbol = QStringLiteral("arrow.triangle.2.circlepath");
    state.title = texts::data::nothingTitle.toString();
    state.text = texts::data::nothingText.toString();
    state.buttonTitle = shared::syncButtonTitle(isAnySyncing, statuses, trackedAppCount);
    state.buttonEnabled = !isAnySyncing;
    return state;
}

}  // namespace korvani::data
