// The engine's status rows: rebuilding one from the warehouse, and the
// changes a job publishes while it runs.

#include "engine/SyncEngine.h"

#include <QMetaObject>
#include <QThread>

#include "core/FinancePeriodLabel.h"
#include "warehouse/Warehouse.h"

namespace qelt {

// The one way the publishing methods here reach the store. The change edits the source's present
// row, so fields it doesn't touch keep their values. The epoch is taken now and compared when the
// change runs: one published before a reset moved the epoch is dropped.
void SyncEngine::publishStatus(DataSourceKind source, StatusChange change) {
    SyncStatusStore* store = m_statusStore;
    if (!store || !change) return;
    const std::optional<std::uint64_t> epoch = m_statusEpoch;
    // Everything is captured by value and the engine itself not at all, because the closure may
    // run after this call has returned.
    auto apply = [store, epoch, source, change = std::move(change)] {
        // The check and the update happen in one turn of the store's thread,
        // so a reset cannot slip in between.
        if (epoch && *epoch != store->epoch()) return;
        const auto& rows = store->statuses();
        const auto it = rows.find(source);
        // Works on a copy, starting from the default row when the store has none for this source
        // yet.
        SourceStatus row = it != rows.end() ? it->second : SourceStatus::defaultRow(source);
        change(row);
        store->update(row);
    };
    // On the store's own thread the row has changed when this returns. From another thread the
    // change is only queued, so the caller doesn't wait and can't count on seeing it yet; changes
    // queued by one thread run in the order they were posted.
    if (QThread::currentThread() == store->thread()) {
        apply();
    } else {
        QMetaObject::invokeMethod(store, std::move(apply), Qt::QueuedConnection);
    }
}

// The row count, coverage and last sync of the earlier run stay visible while the new one works.
// The error goes in any case, the fix hint only on request: the sales job clears it, the
// subscription job keeps it.
void SyncEngine::publishSyncing(DataSourceKind source, const std::string& detail, bool clearFixHint) {
    publishStatus(source, [detail, clearFixHint](SourceStatus& row) {
        row.state = SyncSourceState::syncing;
        row.detail = detail;
        row.error.reset();
        if (clearFixHint) row.fixHint.reset();
    });
}

void SyncEngine::publishDetail(DataSourceKind source, const std::string& detail) {
    publishStatus(source, [detail](SourceStatus& row) { row.detail = detail; });
}

// Changes the detail alone, so a report that isn't out yet doesn't turn the row into an error.
void SyncEngine::publishNotPublishedYet(DataSourceKind source, const std::string& label) {
    publishDetail(source, label + " not published yet; will retry later");
}

// The hint is assigned even when there is none, so advice for an earlier error can't stand beside
// this one. The detail is left as it was.
void SyncEngine::publishError(DataSourceKind source, const std::string& message,
                              const std::optional<std::string>& fixHint) {
    publishStatus(source, [message, fixHint](SourceStatus& row) {
        row.state = SyncSourceState::error;
        row.error = message;
        row.fixHint = fixHint;
    });
}

// Sets the waiting state, not the error state, although the row carries an error text.
void SyncEngine::publishAnalyticsRequestDenied(DataSourceKind source) {
    publishStatus(source, [](SourceStatus& row) {
        row.state = SyncSourceState::waitingOnApple;
        row.error = "Could not create analytics report requests.";
        row.fixHint = "Use an Admin API key to request analytics reports the first time.";
    });
}

// Also a waiting state, but nothing went wrong here: the error is cleared and the count set to 0.
void SyncEngine::publishAnalyticsPreparing(DataSourceKind source, const std::string& hint) {
    publishStatus(source, [hint](SourceStatus& row) {
        row.state = SyncSourceState::waitingOnApple;
        row.detail = "Everything is set up correctly — Apple is preparing your first analytics report.";
        row.error.reset();
        row.fixHint = hint;
        row.rowCount = 0;
        row.nextSync = "Check back in ~24h, or tap Retry anytime — nothing else is required.";
    });
}

// The detail tells what was imported and the count what is stored: 50 imported into 1200 stored
// reviews shows both numbers. If the count can't be read, the imported number takes its place, so
// a status line never stops the import.
void SyncEngine::publishReviewsImported(DataSourceKind source, std::int64_t inserted, const std::string& appId) {
    std::int64_t count = inserted;
    try {
        count = warehouse().reviewCount(appId);
    } catch (...) {
        count = inserted;
    }
    publishStatus(source, [inserted, count](SourceStatus& row) {
        row.detail = "Imported " + std::to_string(inserted) + " reviews…";
        row.rowCount = count;
    });
}

void SyncEngine::publishProgress(DataSourceKind source, std::int64_t current, std::int64_t total,
                                 const std::string& detail) {
    publishStatus(source, [current, total, detail](SourceStatus& row) {
        row.progressCurrent = current;
        row.progressTotal = total;
        row.detail = detail;
    });
}

// ---- Refresh ------------------------------------------------------------------------

void SyncEngine::refreshStatus(const std::string& appId, DataSourceKind source,
                               const std::optional<std::string>& detail) {
    // A state that can't be read is treated like one that was never stored, and the rest of the
    // row is still rebuilt.
    std::optional<SyncStateRow> state;
    try {
        state = warehouse().getSyncState(appId, source);
    } catch (...) {
        state.reset();
    }

    // Each read is guarded by itself, so one that throws gives 0 and the others still reach the
    // row.
    auto count = [](auto&& read) -> std::int64_t {
        try {
            return read();
        } catch (...) {
            return 0;
        }
    };
    // Asked by source and report type, without an app. No answer leaves the coverage and the
    // summary unset.
    auto stats = [this](const char* reportSource, const char* reportType) -> std::optional<ReportDayStats> {
        try {
            return warehouse().reportDayStats(reportSource, reportType);
        } catch (...) {
            return std::nullopt;
        }
    };

    std::int64_t rowCount = 0;
    std::optional<std::string> coverageFrom;
    std::optional<std::string> coverageTo;
    std::optional<std::string> summary;
    // Sources that set no coverage publish it as none, which removes what the row held before.
    switch (source) {
    case DataSourceKind::reviews:
        rowCount = count([&] { return warehouse().reviewCount(appId); });
        summary = rowCount < 1 ? "No reviews synced yet." : "Full written-review history available via API (kept locally).";
        break;
    case DataSourceKind::subscriptionEvents:
        rowCount = count([&] { return warehouse().subscriptionEventCount(appId); });
        if (auto days = stats("subscriptions", "SUBSCRIPTION_EVENT")) {
            coverageFrom = days->minDate;
            coverageTo = days->maxDate;
            summary = std::to_string(days->ok) + " days with events · Apple keeps ~365 days; older days expire (410).";
        }
        break;
    case DataSourceKind::analytics:
        rowCount = count([&] { return warehouse().analyticsMetricCount(appId); });
        summary = rowCount == 0
                      ? "Waiting on Apple — typically 24–48 hours for the first analytics report."
                      : "Analytics API segments — ASC UI Impressions ≈ undimensioned impressions_unique (Unique "
                        "Counts); total Counts are additive across dimensions.";
        break;
    case DataSourceKind::salesReports:
        rowCount = count([&] { return warehouse().salesMetricCount(appId); });
        // These must be the very texts under which the sales job records its days; another
        // spelling would ask for different ledger entries.
        if (auto days = stats("sales", "SALES")) {
            coverageFrom = days->minDate;
            coverageTo = days->maxDate;
            summary = std::to_string(days->ok) + " days with sales · Apple keeps ~365 days; we keep what we downloaded forever.";
        }
        break;
    case DataSourceKind::iapCatalog:
        rowCount = count([&] { return warehouse().iapProductCount(appId); });
        summary = rowCount > 0 ? std::to_string(rowCount) + " products (current catalog snapshot)."
                               : std::string("No IAPs or subscriptions found");
        break;
    case DataSourceKind::financeReports: {
        // An empty vendor number becomes no value before it is passed to the count.
        std::optional<std::string> vendor = vendorNumber();
        if (vendor->empty()) vendor.reset();
        rowCount = count([&] { return warehouse().financeEventCount(appId, vendor); });
        if (auto periods = stats("finance", "FINANCIAL")) {
            coverageFrom = financePeriodLabel(periods->minDate);
            coverageTo = financePeriodLabel(periods->maxDate);
            summary = std::to_string(periods->ok) + " fiscal periods · as far back as Apple still publishes for your vendor.";
        }
        break;
    }
    }

    // With neither text the row's present detail is kept, as the closure below only replaces it
    // with a new one.
    std::optional<std::string> newDetail;
    if (summary && detail) {
        newDetail = *summary + " " + *detail;
    } else if (summary) {
        newDetail = summary;
    } else {
        newDetail = detail;
    }

    // No stored state means never synced; a stored status that isn't recognised becomes idle.
    SyncSourceState newState = SyncSourceState::neverSynced;
    if (state) newState = stateFromStoredStatus(state->status).value_or(SyncSourceState::idle);

    std::optional<std::string> newError = state ? state->lastError : std::nullopt;
    // Copied before the branches below may clear the error, so a stored message can live on as the
    // hint.
    std::optional<std::string> newHint = newError;
    if (source == DataSourceKind::analytics && rowCount == 0 &&
        (newState == SyncSourceState::idle || newState == SyncSourceState::ok)) {
        // A run that ended well but has no analytics rows is shown as waiting: stored ok with 0
        // rows becomes waitingOnApple. Syncing and error are not overridden.
        newState = SyncSourceState::waitingOnApple;
        newHint = "Your setup is complete. Apple is compiling your first analytics report — this is normal and "
                  "takes 24–48 hours (sometimes a bit longer for brand-new apps). Korvani will pick it up "
                  "automatically. No action needed.";
        newError.reset();
    } else if (newState == SyncSourceState::waitingOnApple && state && state->lastError) {
        // While waiting, the stored message is shown only as the hint copied above, not as an
        // error.
        newError.reset();
    }

    // A failure whose closing write the warehouse did not take outranks the
    // stored state, which may still say "syncing".
    if (const std::optional<FailureText> unsaved = unsavedFailure(appId, source)) {
        // Has to come after the branches above, so that none of them can replace it. The message
        // doubles as the hint when the failure brings none.
        newState = SyncSourceState::error;
        newError = unsaved->message;
        newHint = unsaved->fixHint ? unsaved->fixHint : unsaved->message;
    }

    const std::optional<std::string> lastSync = state ? state->lastSyncedAt : std::nullopt;
    // All values are copied into the closure, which may run later on the store's thread. Coverage,
    // last sync and error are overwritten even by none; detail and hint only by a new text.
    publishStatus(source, [=](SourceStatus& row) {
        row.state = newState;
        row.rowCount = rowCount;
        row.lastSync = lastSync;
        row.coverageFrom = coverageFrom;
        row.coverageTo = coverageTo;
        if (newDetail) row.detail = newDetail;
        row.error = newError;
        if (newHint) row.fixHint = newHint;
        if (newState == SyncSourceState::waitingOnApple) row.nextSync = "Retry after ~24h, or tap Retry anytime to check.";
        // Ends the progress that publishProgress set during the run.
        row.progressCurrent = 0;
        row.progressTotal = 0;
    });
}

}  // namespace qelt
