#pragma once
// What the Data tab shows, as plain values computed from the model's and the
// status store's current state: the order of the source rows, whether the
// empty state replaces them, the summary line and the empty state's content.

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "Shared/SyncStatusSummary.h"
#include "Shared/WarehouseClosed.h"
#include "engine/SyncStatusStore.h"
#include "queries/OutcomesSnapshotQuery.h"

namespace korvani::data {

// Problems first: error 0, waiting on Apple 1, syncing 2, never synced 3, ready 4.
[[nodiscard]] int sourceSortKey(qelt::SyncSourceState state) noexcept;

// The six sources by ascending sort key; equal keys keep the sources' own order.
[[nodiscard]] std::vector<qelt::DataSourceKind> sortedSources(const qelt::SyncStatusStore::Statuses& statuses);

// The newest last-sync time among the held statuses as a relative text, or
// "Not synced yet".
[[nodiscard]] QString latestSyncText(const qelt::SyncStatusStore::Statuses& statuses);

// The line under the section title: the sync message while syncing, "Not
// synced yet" while no source has a last sync (with the count of sources
// needing attention when there are any), else the newest sync time and the
// sources' counts.
[[nodiscard]] QString syncSummary(const qelt::SyncStatusStore::Statuses& statuses, bool isAnySyncing,
                                  const std::optional<std::string>& globalMessage);

// The same line for what is known of the tracked apps: while they are
// unknown (the warehouse not open) or not read yet (it opens) no source's
// state is known either, and the line says what the sidebar says, "Warehouse
// not open" or "Opening…".
[[nodiscard]] QString syncSummary(shared::TrackedAppsState apps, const qelt::SyncStatusStore::Statuses& statuses,
                                  bool isAnySyncing, const std::optional<std::string>& globalMessage);

// The sync-all button's tooltip, which says why it is disabled: a hint when
// no app is tracked, the warehouse-closed words while the tracked apps are
// unknown, the refusal's words while the warehouse opens, else empty.
[[nodiscard]] QString syncAllTooltip(shared::TrackedAppsState apps);

// The insights strip shows when there are outcomes and one of them is available.
[[nodiscard]] bool showsInsights(const std::optional<qelt::OutcomesSnapshot>& outcomes);

// The empty state's content.
struct DataEmptyState {
    bool noTrackedApps = false;  // the button opens Settings, else it syncs all
    QString symbol;
    QString title;
    QString text;
    QString buttonTitle;
    bool buttonEnabled = true;
};
[[nodiscard]] DataEmptyState dataEmptyState(const qelt::SyncStatusStore::Statuses& statuses, bool isAnySyncing,
                                            int trackedAppCount);

}  // namespace korvani::data
