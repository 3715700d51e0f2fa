/*
 * Holds the status rows and derives the syncing flag from them and from a separate under-way flag.
 * Changes are stored and then signalled, one field after another, so a directly connected slot
 * runs in the middle of update() or reset(). setIsAnySyncing() overrides the derived flag only
 * until update(), reset() or setSyncUnderWay() next works it out.
 */
#include "engine/SyncStatusStore.h"

#include <algorithm>

namespace qelt {

namespace {

bool anyRowSyncing(const SyncStatusStore::Statuses& rows) {
    return std::any_of(rows.begin(), rows.end(),
                       [](const auto& entry) { return entry.second.state == SyncSourceState::syncing; });
}

SyncStatusStore::Statuses defaultStatuses() {
    SyncStatusStore::Statuses rows;
    for (DataSourceKind kind : kAllDataSourceKinds) rows.emplace(kind, SourceStatus::defaultRow(kind));
    return rows;
}

}  // namespace

SourceStatus SourceStatus::defaultRow(DataSourceKind kind) {
    SourceStatus row;
    row.source = kind;
    row.state = SyncSourceState::neverSynced;
    return row;
}

std::optional<std::string> SourceStatus::progressText() const {
    // 3 of 12 gives "3/12"; a total of 0 falls back to the detail, which may be none.
    if (progressTotal >= 1) return std::to_string(progressCurrent) + "/" + std::to_string(progressTotal);
    return detail;
}

SyncStatusStore::SyncStatusStore(QObject* parent) : QObject(parent), m_statuses(defaultStatuses()) {}

SyncStatusStore::~SyncStatusStore() = default;

const SourceStatus& SyncStatusStore::status(DataSourceKind kind) const {
    // at() throws for a missing key; rows are replaced but never erased singly, so the default set
    // stays complete.
    return m_statuses.at(kind);
}

void SyncStatusStore::update(const SourceStatus& status) {
    m_statuses.insert_or_assign(status.source, status);
    // Slots called directly here still read the previous isAnySyncing().
    Q_EMIT statusesChanged();
    m_isAnySyncing = m_syncUnderWay || anyRowSyncing(m_statuses);
    Q_EMIT isAnySyncingChanged(m_isAnySyncing);
}

void SyncStatusStore::reset() {
    // Raised before any signal, so a slot reading epoch() already gets the new one.
    ++m_epoch;  // unsigned: wraps at the top of the range
    m_statuses = defaultStatuses();
    Q_EMIT statusesChanged();
    m_isAnySyncing = false;
    m_syncUnderWay = false;
    Q_EMIT isAnySyncingChanged(false);
    m_globalMessage.reset();
    Q_EMIT globalMessageChanged();
}

void SyncStatusStore::setIsAnySyncing(bool value) {
    m_isAnySyncing = value;
    Q_EMIT isAnySyncingChanged(value);
}

void SyncStatusStore::setSyncUnderWay(bool value) {
    m_syncUnderWay = value;
    // Clearing the flag while a row is still syncing leaves the result true, and nothing is
    // emitted.
    const bool syncing = value || anyRowSyncing(m_statuses);
    if (syncing == m_isAnySyncing) return;
    m_isAnySyncing = syncing;
    Q_EMIT isAnySyncingChanged(syncing);
}

void SyncStatusStore::setGlobalMessage(std::optional<std::string> message) {
    m_globalMessage = std::move(message);
    Q_EMIT globalMessageChanged();
}

}  // namespace qelt
