/*
 * Builds one app's subscription figures and hands them back as a result that can turn itself into
 * JSON. The run reads the sync state first, then fills the result inside one warehouse read: event
 * totals for the whole history and for the window, the latest active subscribers, and proceeds per
 * currency. The churn rate joins two of these, the window's cancellations and the latest active
 * count, so the latter must be known first. The gaps come last, because they depend on both the
 * sync state and the event rows counted in the read.
 */
#include "queries/SubscriptionHealthQuery.h"

#include <algorithm>
#include <map>

#include "core/SubscriptionReports.h"
#include "core/Vocabulary.h"
#include "queries/SalesMetricsQuery.h"
#include "queries/Money.h"
#include "warehouse/Database.h"
#include "warehouse/Warehouse.h"

namespace qelt {

namespace QH = QueryHelpers;
using QH::listToJson;

// ---- records ---------------------------------------------------------------

using Aggregate = SubscriptionHealthResult::Aggregate;

nlohmann::json Aggregate::Territory::toJson() const {
    return nlohmann::json{{"territory", territory},
                          {"new_subs", newSubs},
                          {"cancellations", cancellations},
                          {"renewals", renewals}};
}

nlohmann::json Aggregate::EventType::toJson() const {
    return nlohmann::json{{"event_type", eventType}, {"quantity", quantity}};
}

nlohmann::json Aggregate::toJson() const {
    nlohmann::json j{
        {"new_subs", newSubs},
        {"cancellations", cancellations},
        {"reactivations", reactivations},
        {"renewals", renewals},
        {"other_events", otherEvents},
        {"net_change", netChange},
        {"by_territory", listToJson(byTerritory)},
        {"by_event_type", listToJson(byEventType)},
    };
    // The run sets the event dates and the row count on the lifetime aggregate only, and the churn
    // rate on the window's only; the active count goes on both.
    QH::putOptional(j, "first_event_date", firstEventDate);
    QH::putOptional(j, "last_event_date", lastEventDate);
    QH::putOptional(j, "event_rows", eventRows);
    QH::putOptional(j, "active_subscribers_latest", activeSubscribersLatest);
    QH::putOptional(j, "churn_rate", churnRate);
    return j;
}

nlohmann::json SubscriptionHealthResult::ProductActive::toJson() const {
    return nlohmann::json{{"subscription_name", subscriptionName}, {"active_count", activeCount}};
}

nlohmann::json SubscriptionHealthResult::CurrencyProceeds::toJson() const {
    return nlohmann::json{{"currency", currency}, {"developer_proceeds", moneyAmount(currency, developerProceeds)}};
}

nlohmann::json SubscriptionHealthResult::toJson() const {
    nlohmann::json j{
        {"app_id", appId},
        {"period", period.toJson()},
        {"sync_status", syncStatus},
        {"note", note},
        {"lifetime", lifetime.toJson()},
        {"period_stats", periodStats.toJson()},
        {"active_by_product", listToJson(activeByProduct)},
        {"proceeds_by_currency", listToJson(proceedsByCurrency)},
        {"latest_recurring_proceeds_by_currency", listToJson(latestRecurringProceedsByCurrency)},
        {"gaps", gaps},
    };
    QH::putOptional(j, "as_of", asOf);
    QH::putOptional(j, "latest_recurring_proceeds_date", latestRecurringProceedsDate);
    return j;
}

// ---- the query ---------------------------------------------------------------

namespace SubscriptionHealth {
namespace {

// Totals of one set of event rows, one row per event name and territory,
// never the raw events: a window's from the database's grouping of its days,
// the whole history's from the app's running totals.
Aggregate aggregate(Db& db, const std::string& appId, const std::optional<std::string>& start,
                    const std::optional<std::string>& end) {
    // Both ends must be given for a windowed read. With one or neither, the running totals of the
    // whole history are used.
    const bool windowed = start && end;
    // Both queries return event name, territory and quantity in the same column order, so one loop
    // reads either. Keep the columns aligned when changing one of them. The window includes both
    // its first and last day.
    const std::string sql =
        windowed ? "SELECT event_type, territory, SUM(quantity) AS qty\n"
                   "FROM subscription_events WHERE app_id = ? AND event_date >= ? AND event_date <= ?"
                   " GROUP BY event_type, territory"
                 : "SELECT event_type, territory, quantity_total FROM subscription_totals WHERE app_id = ?"
                   " AND event_rows > 0";

    // Reactivations and other events have no tally here, so a territory with nothing but those
    // gets no row in the territory list, though its quantities still count in the totals and by
    // event name.
    struct TerritoryTally {
        std::int64_t newSubs = 0, cancelled = 0, renewed = 0;
    };
    Aggregate a;
    std::map<std::string, TerritoryTally> territories;
    std::map<std::string, std::int64_t> eventNames;

    Statement& st = db.prepare(sql);
    st.bind(1, appId);
    // Only the windowed SQL has the second and third placeholders.
    if (windowed) st.bind(2, *start).bind(3, *end);
    while (st.step()) {
        const std::string eventType = st.text(0);
        // Rows with a NULL territory and rows stored as "UNKNOWN" arrive as separate groups and
        // add up in the same tally.
        const std::string territory = st.optText(1).value_or("UNKNOWN");
        const std::int64_t qty = st.optInt64(2).value_or(0);  // only a foreign writer stores NULL
        // A name comes back once per territory, so its quantity is summed. This happens before the
        // classification, so the event-name quantities add up to the same total as the five
        // counters below.
        eventNames[eventType] += qty;
        switch (EventClassifier::classify(eventType)) {
            case EventClassifier::Kind::New:
                a.newSubs += qty;
                territories[territory].newSubs += qty;
                break;
            case EventClassifier::Kind::Cancel:
                a.cancellations += qty;
                territories[territory].cancelled += qty;
                break;
            case EventClassifier::Kind::Renew:
                a.renewals += qty;
                territories[territory].renewed += qty;
                break;
            case EventClassifier::Kind::Reactivate:
                a.reactivations += qty;
                break;
            case EventClassifier::Kind::Other:
                a.otherEvents += qty;
                break;
        }
    }
    st.reset();

    // Renewals and other events leave the net change alone: 10 new, 2 reactivated and 5 cancelled
    // give 7, however many renewed.
    a.netChange = a.newSubs + a.reactivations - a.cancellations;
    // Maps iterate by key, so the stable sorts leave equal counts in text order.
    for (const auto& [name, t] : territories) a.byTerritory.push_back({name, t.newSubs, t.cancelled, t.renewed});
    std::stable_sort(a.byTerritory.begin(), a.byTerritory.end(),
                     [](const auto& x, const auto& y) { return x.newSubs > y.newSubs; });
    for (const auto& [name, qty] : eventNames) a.byEventType.push_back({name, qty});
    std::stable_sort(a.byEventType.begin(), a.byEventType.end(),
                     [](const auto& x, const auto& y) { return x.quantity > y.quantity; });
    return a;
}

// Reads (currency, amount, moved) rows into the result's list, by currency.
std::vector<SubscriptionHealthResult::CurrencyProceeds> perCurrency(Statement& st) {
    // The statement must already be bound. A NULL amount counts as 0, and the third column is read
    // as a flag, where NULL means false.
    CurrencySums sums;
    while (st.step()) sums.add(st.text(0), st.optReal(1).value_or(0.0), st.optInt64(2).value_or(0) != 0);
    st.reset();
    std::vector<SubscriptionHealthResult::CurrencyProceeds> out;
    for (const auto& c : sums.list()) out.push_back({c.currency, c.amount});
    return out;
}

// The newest day whose SUBSCRIPTION report was downloaded and its rows
// stored for this app (the report-day ledger); none when the ledger has none.
std::optional<std::string> newestSubscriptionDay(Db& db, const std::string& appId) {
    // An import row filed under '*' counts for whichever app is asked about. The EXISTS part drops
    // a day whose ledger entry for the same source and report type is not 'ok', so an older day
    // can win.
    Statement& st = db.prepare(
        "SELECT i.report_date FROM report_day_imports i"
        " WHERE i.source = ? AND i.report_type = ? AND i.app_id IN (?, '*')"
        " AND EXISTS (SELECT 1 FROM report_days d WHERE d.source = i.source AND d.report_type = i.report_type"
        " AND d.report_date = i.report_date AND d.status = 'ok')"
        " ORDER BY i.report_date DESC LIMIT 1");
    st.bind(1, SubscriptionReports::ledgerSource).bind(2, SubscriptionReports::subscriptionReport).bind(3, appId);
    std::optional<std::string> day;
    if (st.step()) day = st.optText(0);
    // Only one row is stepped, so the statement has not run to its end; the reset finishes it.
    st.reset();
    return day;
}

// The app's latest day in a SUBSCRIPTION report table (the one-column
// `maxSql`), moved up to the report's newest imported day. None while the app
// has no row at all: an app without subscriptions reads as before.
std::optional<std::string> latestOf(const std::optional<std::string>& newestDay, const std::string& maxSql, Db& db,
                                    const std::string& appId) {
    // MAX over no rows still returns one row, holding NULL, so an app without data leaves the day
    // empty.
    Statement& st = db.prepare(maxSql);
    st.bind(1, appId);
    std::optional<std::string> day;
    if (st.step()) day = st.optText(0);
    st.reset();
    // With the app's last row on day 5 and the newest import on day 7, the result is day 7; with
    // the import on day 4 it stays day 5. The days are compared as text, which follows the
    // calendar only while both are written year first with padded months and days.
    if (day && newestDay && *newestDay > *day) day = newestDay;
    return day;
}

}  // namespace

SubscriptionHealthResult run(Warehouse& warehouse, const std::string& appId, int periodDays) {
    // These bounds serve both the event window and the sales window, so cancellations and proceeds
    // cover the same days.
    const PeriodBounds bounds = QH::periodBounds(periodDays, false, warehouse.clock());
    const auto state = warehouse.getSyncState(appId, DataSourceKind::subscriptionEvents);

    SubscriptionHealthResult r;
    r.appId = appId;
    r.period = QueryPeriod{bounds.start, bounds.end, periodDays};
    r.note = kNote;

    warehouse.read([&](Db& db) {
        // This assigns the whole aggregate, so it must come before the dates, row count and active
        // count are set on it. The same order holds for the window's aggregate further down.
        r.lifetime = aggregate(db, appId, std::nullopt, std::nullopt);
        {
            // Apart, so each end is one step down the date index.
            Statement& st = db.prepare(
                "SELECT (SELECT MIN(event_date) FROM subscription_events WHERE app_id = ?1),"
                " (SELECT MAX(event_date) FROM subscription_events WHERE app_id = ?1),"
                " (SELECT COALESCE(SUM(event_rows), 0) FROM subscription_totals WHERE app_id = ?1)");
            // The numbered placeholder ?1 is shared by the three subqueries, so one bind is
            // enough. Without events the two dates are NULL, while the row count is 0.
            st.bind(1, appId);
            if (st.step()) {
                r.lifetime.firstEventDate = st.optText(0);
                r.lifetime.lastEventDate = st.optText(1);
                r.lifetime.eventRows = st.int64(2);
            } else {
                r.lifetime.eventRows = 0;
            }
            st.reset();
        }

        // The SUBSCRIPTION report is the vendor's: an app missing from its
        // newest imported day had no active subscriptions that day.
        const std::optional<std::string> newestDay = newestSubscriptionDay(db, appId);
        // If the app had 40 active on day 5 and is missing from the newest import of day 7, the
        // day becomes 7, no rows match and the active count is 0 rather than a stale 40.
        const std::optional<std::string> snapshotDay =
            latestOf(newestDay, "SELECT MAX(snapshot_date) FROM subscriber_snapshots WHERE app_id = ?", db, appId);
        // Empty means the app has no snapshot day at all; 0 means there is a day but nobody active
        // on it.
        std::optional<std::int64_t> latestActive;
        if (snapshotDay) {
            Statement& st = db.prepare(
                "SELECT COALESCE(SUM(active_count), 0) FROM subscriber_snapshots WHERE app_id = ? AND snapshot_date = ?");
            st.bind(1, appId).bind(2, *snapshotDay);
            if (st.step()) latestActive = st.int64(0);
            st.reset();
        }
        r.lifetime.activeSubscribersLatest = latestActive;

        r.periodStats = aggregate(db, appId, bounds.start, bounds.end);
        r.periodStats.activeSubscribersLatest = latestActive;
        // The check prevents a division by zero and leaves the rate unset when nobody is active.
        // The rate is a fraction of the latest active count, not of the count at the window's
        // start: 5 cancellations against 200 active give 0.025, and 30 against 20 give 1.5.
        if (latestActive && *latestActive >= 1) {
            r.periodStats.churnRate =
                QH::roundTo(static_cast<double>(r.periodStats.cancellations) / static_cast<double>(*latestActive), 4);
        }

        if (snapshotDay) {
            // Rows are listed as stored, without merging equal names. NULL counts become 0 here
            // and are skipped by the sum above, so the list adds up to the latest active count.
            Statement& st = db.prepare(
                "SELECT subscription_name, active_count FROM subscriber_snapshots WHERE app_id = ?"
                " AND snapshot_date = ? ORDER BY subscription_name");
            st.bind(1, appId).bind(2, *snapshotDay);
            while (st.step()) r.activeByProduct.push_back({st.text(0), st.optInt64(1).value_or(0)});
            st.reset();
        }
        {
            std::string types;
            for (const auto type : SalesMetrics::autoRenewableSubscriptionTypes()) {
                // Builds a quoted list such as 'A','B' that goes into the SQL text instead of
                // being bound, so no entry may contain a single quote. The entries must be
                // upper-case, as they are compared with UPPER(product_type).
                types += (types.empty() ? "'" : ",'") + std::string(type) + "'";
            }
            Statement& st = db.prepare("SELECT " + MoneySql::currency() + " AS cur, " +
                                       MoneySql::sums("developer_proceeds") +
                                       " FROM sales_metrics WHERE app_id = ? AND report_date >= ? AND report_date <= ?"
                                       " AND UPPER(product_type) IN (" + types + ") GROUP BY cur");
            st.bind(1, appId).bind(2, bounds.start).bind(3, bounds.end);
            r.proceedsByCurrency = perCurrency(st);
        }
        // The day comes from the summary table itself and may differ from the snapshot day or lie
        // before the window. When it was moved up to an import that lacks the app, the date is set
        // but the currency list is empty.
        r.latestRecurringProceedsDate =
            latestOf(newestDay, "SELECT MAX(summary_date) FROM subscription_summary WHERE app_id = ?", db, appId);
        if (r.latestRecurringProceedsDate) {
            Statement& st = db.prepare("SELECT " + MoneySql::currency() + " AS cur, " +
                                       MoneySql::sums("developer_proceeds") +
                                       " FROM subscription_summary WHERE app_id = ? AND summary_date = ? GROUP BY cur");
            st.bind(1, appId).bind(2, *r.latestRecurringProceedsDate);
            r.latestRecurringProceedsByCurrency = perCurrency(st);
        }
    });

    // A failed run may have stored some days and stopped before the newest
    // (earlier runs' figures stay): its error is named, whether or not a run
    // ever succeeded.
    if (state && state->status == rawValue(SyncSourceState::error)) {
        // A stored error of "Timeout." is appended after a colon and loses its last full stop
        // before the closing text is added. Just one stop is removed.
        std::string gap(kFailedSyncGapStart);
        if (state->lastError && !state->lastError->empty()) gap += ": " + *state->lastError;
        // The stored error may end with its own full stop.
        if (gap.back() == '.') gap.pop_back();
        r.gaps.push_back(gap + kFailedSyncGapEnd);
    } else if (!state || !state->lastSyncedAt) {
        // Reached only when the last status is not an error, so at most one of the two sync gaps
        // is reported. A stored state without a sync time counts as never synced.
        r.gaps.emplace_back(kNeverSyncedGap);
    }
    // Judged on the whole history, not the window, and independent of the sync gaps, so it can
    // appear beside either of them. A quiet window alone does not trigger it.
    if (r.lifetime.eventRows.value_or(0) == 0) r.gaps.emplace_back(kNoEventsGap);

    if (state) {
        // After a failed run the stored sync time is still passed on, next to the error status.
        r.asOf = state->lastSyncedAt;
        r.syncStatus = state->status.value_or("never_synced");
    } else {
        r.syncStatus = "never_synced";
    }
    return r;
}

}  // namespace SubscriptionHealth
}  // namespace qelt
