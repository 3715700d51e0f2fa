#pragma once
// The per-source status rows the app shows, and the store that holds them.
//
// Thread contract: SyncStatusStore is a QObject confined to the thread it was
// created on (the app's main thread). Nothing in it locks. The sync engine
// never calls it from a worker thread: it posts each change to the store's
// thread (SyncEngine::publishStatus), where it is applied with update().

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <QObject>

#include "core/Vocabulary.h"

namespace qelt {

// One data source's status row as the app shows it. A plain value; every
// field mutable.
struct SourceStatus {
    DataSourceKind source = DataSourceKind::reviews;
    SyncSourceState state = SyncSourceState::neverSynced;
    std::int64_t progressCurrent = 0;
    std::int64_t progressTotal = 0;  // below 1: no progress to show
    std::optional<std::string> coverageFrom;
    std::optional<std::string> coverageTo;
    std::int64_t rowCount = 0;
    std::optional<std::string> lastSync;
    std::optional<std::string> nextSync;
    std::optional<std::string> error;
    std::optional<std::string> fixHint;
    std::optional<std::string> detail;

    // The never-synced row of a source: zero counts, no texts.
    [[nodiscard]] static SourceStatus defaultRow(DataSourceKind kind);

    // The row's identity: the source's raw value.
    [[nodiscard]] std::string id() const { return std::string(rawValue(source)); }

    // "current/total" while there is progress to show, else the detail.
    [[nodiscard]] std::optional<std::string> progressText() const;

    friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

// One status row per data source, plus the sync-wide flags. Lives as long as
// the app's model; engines come and go, the store outlives them.
class SyncStatusStore final : public QObject {
    Q_OBJECT

public:
    using Statuses = std::map<DataSourceKind, SourceStatus>;

    explicit SyncStatusStore(QObject* parent = nullptr);
    ~SyncStatusStore() override;
    Q_DISABLE_COPY_MOVE(SyncStatusStore)

    [[nodiscard]] const Statuses& statuses() const noexcept { return m_statuses; }
    // The row of one source; the store always holds one for every kind.
    [[nodiscard]] const SourceStatus& status(DataSourceKind kind) const;
    [[nodiscard]] bool isAnySyncing() const noexcept { return m_isAnySyncing; }
    [[nodiscard]] const std::optional<std::string>& globalMessage() const noexcept { return m_globalMessage; }
    // Counts resets; engines built before the last reset are silenced.
    [[nodiscard]] std::uint64_t epoch() const noexcept { return m_epoch; }

    // Stores the row under its source, replacing the previous row whole, then
    // recomputes isAnySyncing (some row syncing, or a sync under way). Both
    // changes are announced on every call.
    void update(const SourceStatus& status);
    // A new epoch (wrapping at the top of the range), six default rows, not
    // syncing, no sync under way, no message.
    void reset();

    // The app model sets these directly (e.g. the sync-all progress line).
    void setIsAnySyncing(bool value);
    void setGlobalMessage(std::optional<std::string> message);
    // The app model's syncs under way, or waiting for one to end: while set,
    // isAnySyncing() stays true whatever the rows say (between one app's jobs
    // and the next, or after a row was rebuilt from the warehouse); cleared,
    // it follows the rows again. Announced when isAnySyncing changes.
    void setSyncUnderWay(bool value);
    [[nodiscard]] bool isSyncUnderWay() const noexcept { return m_syncUnderWay; }

Q_SIGNALS:
    void statusesChanged();
    void isAnySyncingChanged(bool value);
    void globalMessageChanged();

private:
    Statuses m_statuses;
    bool m_isAnySyncing = false;
    bool m_syncUnderWay = false;
    std::optional<std::string> m_globalMessage;
    std::uint64_t m_epoch = 0;
};

}  // namespace qelt
