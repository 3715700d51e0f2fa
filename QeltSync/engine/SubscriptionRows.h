#pragma once
// The rows of Apple's two daily subscription reports, turned into warehouse
// rows: the subscription event report ("SUBSCRIPTION_EVENT") and the
// subscription report ("SUBSCRIPTION": active subscriptions per subscription,
// offer, price and country).
//
// Both reports are vendor-wide and split by far more columns than the stored
// keys hold (offer type, promotional offer, device, client, price, ...). Rows
// of one report that meet on a stored key are combined here, before anything
// is written, so a day's figures are the whole day's, not its last slice's.
//
// Counts that overflow and amounts that are not finite throw
// ValueOutOfRangeError. Pure code: no warehouse, no network.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/TSVParser.h"
#include "warehouse/WarehouseRecords.h"

namespace qelt::SubscriptionRows {

// Whether a report row is the app's: its "App Apple ID" cell is the app id. A
// row without one belongs to no app (storing it under each tracked app would
// count it once per app).
[[nodiscard]] bool belongsToApp(const TSVRow& row, std::string_view appId);
// The rows that name no app, for the job's note.
[[nodiscard]] std::int64_t rowsWithoutApp(const std::vector<TSVRow>& rows);

// The app's event rows of one event report, combined per stored key (event
// day, subscription Apple id, event, territory): quantities are added, the
// subscription name is the last row's. Rows without an event name are
// skipped. A row's quantity is at least 1. `day` is the report's day text,
// used when a row has no "Event Date".
[[nodiscard]] std::vector<SubscriptionEventRow> eventRows(const std::vector<TSVRow>& rows, const std::string& appId,
                                                          const std::string& day);

// What one subscription report of a day gives the app.
struct SubscriptionDay {
    // One row per subscription name and country: active subscriptions (the
    // standard-price column and every offer column, each once) added over
    // the report's rows, and the customer price and developer proceeds as
    // totals of those subscriptions (the report's amounts are per
    // subscription; free-trial subscriptions pay nothing). Currency is the
    // last row's.
    std::vector<SubscriptionSummaryRow> summaries;
    // Active subscriptions per subscription name over all countries.
    std::vector<SubscriberSnapshotRow> snapshots;
};

[[nodiscard]] SubscriptionDay subscriptionDay(const std::vector<TSVRow>& rows, const std::string& appId,
                                              const std::string& day);

}  // namespace qelt::SubscriptionRows
