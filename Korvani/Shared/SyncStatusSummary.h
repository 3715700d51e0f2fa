#pragma once
// Plain functions the dashboard views and the tray menu share: the relative
// sync time, the sync-all button title, whether any data arrived, and a
// source's short state text and colour. No widgets; tests call them directly.

#include <optional>
#include <string>

#include <QColor>
#include <QDateTime>
#include <QString>

#include "engine/SyncStatusStore.h"

namespace qelt {
enum class SyncRefusal;
}

namespace korvani::shared {

// The status of `kind` in `statuses`, or the never-synced default row.
[[nodiscard]] qelt::SourceStatus statusOf(const qelt::SyncStatusStore::Statuses& statuses, qelt::DataSourceKind kind);

// Ready: idle or ok. Needs attention: waiting on Apple or error.
[[nodiscard]] bool isReady(qelt::SyncSourceState state) noexcept;
[[nodiscard]] bool needsAttention(qelt::SyncSourceState state) noexcept;

// A stored ISO 8601 time as a short relative text: "today", "yesterday",
// "<d>d ago" for 1 to 29 whole days, else ICU's abbreviated relative text in
// the largest non-zero unit ("2 wk. ago", "1 mo. ago", "in 1 day"). Days
// follow the local calendar and time zone. A text that is not an ISO 8601
// internet date-time comes back unchanged.
[[nodiscard]] QString relativeSyncTime(const QString& text);
[[nodiscard]] QString relativeSyncTime(const QString& text, const QDateTime& now);

// The strict ISO 8601 internet date-time ("2026-12-16T09:30:00Z", fractions
// and "+hh:mm" offsets allowed); invalid when the text is anything else.
[[nodiscard]] QDateTime parseInternetDateTime(const QString& text);

// The title of a button that syncs every tracked app.
[[nodiscard]] QString syncButtonTitle(bool isSyncing, const qelt::SyncStatusStore::Statuses& statuses, int appCount);

// True when nothing has arrived and nothing is going on: not syncing, every
// source without rows and never synced or ready.
[[nodiscard]] bool awaitingFirstSync(const qelt::SyncStatusStore::Statuses& statuses, bool isAnySyncing);

// The newest last-sync time (stored ISO 8601 text) of any source; none when
// no source has synced.
[[nodiscard]] std::optional<std::string> latestLastSync(const qelt::SyncStatusStore::Statuses& statuses);

// How many of the six sources are ready and how many need attention.
struct SourceCounts {
    int ready = 0;
    int attention = 0;
};
[[nodiscard]] SourceCounts countSources(const qelt::SyncStatusStore::Statuses& statuses);

// Rows arrived for reviews, sales or subscriptions (the other three sources
// do not count).
[[nodiscard]] bool hasSyncedData(const qelt::SyncStatusStore::Statuses& statuses);

// Why a sync asked for did not start, as the view that asked shows it.
[[nodiscard]] QString syncRefusalText(qelt::SyncRefusal refusal);

// "Pending", "Ready · <rows>", "Syncing…", "Waiting on Apple", "Error".
[[nodiscard]] QString stateLabel(const qelt::SourceStatus& status);

// The colour of a source's state, the same on every screen.
[[nodiscard]] const QColor& stateColor(qelt::SyncSourceState state);

}  // namespace korvani::shared
