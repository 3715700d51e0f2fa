/*
 * Condenses the answer of the sync status query into a short catalogue that tells a caller which
 * datasets hold rows and, for an empty one, what stands in the way. run fetches the status and
 * hands it to fromSyncStatus, which issues no read itself: it walks the fixed table kDatasets,
 * looks up the matching source by key and fills one entry per table row. The toJson methods then
 * write the result out.
 */
#include "queries/DataCatalogQuery.h"

#include "core/Vocabulary.h"
#include "queries/SyncStatusQuery.h"

#include <array>

namespace qelt {

using nlohmann::json;
using namespace QueryHelpers;

json DataCatalogResult::Dataset::toJson() const {
    json j{{"id", id}, {"name", name}, {"available", available}, {"status", status}, {"row_count", rowCount}};
    putOptional(j, "coverage_from", coverageFrom);
    putOptional(j, "coverage_to", coverageTo);
    putOptional(j, "pending_note", pendingNote);
    return j;
}

// Compares ids exactly, letter case included. The pointer aims into this result's own vector, so
// it dangles once the result is gone or datasets is changed.
const DataCatalogResult::Dataset* DataCatalogResult::dataset(std::string_view wanted) const {
    for (const auto& d : datasets) {
        if (d.id == wanted) return &d;
    }
    return nullptr;
}

json DataCatalogResult::toJson() const {
    json list = json::array();
    for (const auto& d : datasets) list.push_back(d.toJson());
    return json{{"app_id", appId}, {"datasets", std::move(list)}};
}

namespace DataCatalog {

namespace {

// id is what callers see, sourceKey is what finds the source in SyncStatusResult; they differ for
// subscriptions, which is looked up as subscription_events.
struct DatasetEntry {
    const char* id;
    const char* name;
    const char* sourceKey;
    const char* pending;
};

// The order here is the order of the output. The array size must match the rows: a spare slot
// would hold null pointers, from which fromSyncStatus would build strings.
constexpr std::array<DatasetEntry, 6> kDatasets{{
    {"reviews", "Customer Reviews (written)", "reviews",
     "Sync reviews to populate. Full written-review history is available via API."},
    {"subscriptions", "Subscription Events & Actives", "subscription_events",
     "Requires Vendor Number. First sync backfills ~365 days (Apple retention); then incremental. Older than ~1 "
     "year is gone from Apple."},
    {"analytics", "App Store Analytics (conversion)", "analytics",
     "Waiting on Apple \u2014 first ONGOING analytics segments usually arrive in 24\u201348 hours after the report "
     "request is created. Retry later. ASC UI Impressions \u2248 undimensioned impressions_unique (Unique Counts)."},
    {"sales_reports", "Downloads / Sales (daily)", "sales_reports",
     "Requires Vendor Number. First sync backfills ~365 days of SALES SUMMARY (Apple retention); then only new "
     "days. Kept forever once downloaded."},
    {"iap_catalog", "IAP & Subscription Catalog", "iap_catalog",
     "Sync IAP Catalog to load current product names, types, and localizations."},
    {"finance_reports", "Finance / Payouts", "finance_reports",
     "Requires Finance role + Vendor Number. Pulls every fiscal period Apple still publishes; then incremental. Not "
     "the same as daily sales."},
}};

}  // namespace

DataCatalogResult fromSyncStatus(const SyncStatusResult& status) {
    DataCatalogResult result;
    result.appId = status.appId;
    for (const auto& entry : kDatasets) {
        DataCatalogResult::Dataset d;
        d.id = entry.id;
        d.name = entry.name;
        const SyncStatusResult::Source* source = nullptr;
        if (const auto it = status.sources.find(entry.sourceKey); it != status.sources.end()) source = &it->second;
        if (source) {
            d.status = source->status;
            d.rowCount = source->rowCount.value_or(0);
            d.coverageFrom = source->coverageFrom;
            d.coverageTo = source->coverageTo;
        } else {
            d.status = std::string(rawValue(SyncSourceState::neverSynced));
        }
        // Rows alone decide this, not the state: 12 rows left from earlier syncs count as
        // available whatever the status says.
        d.available = d.rowCount > 0;
        if (!d.available) {
            // The source's own guidance is used only while it waits on Apple; in other states, or
            // without guidance, the table's fixed text stands in.
            if (source && d.status == rawValue(SyncSourceState::waitingOnApple) && source->userGuidance) {
                d.pendingNote = source->userGuidance;
            } else {
                d.pendingNote = std::string(entry.pending);
            }
        }
        result.datasets.push_back(std::move(d));
    }
    return result;
}

DataCatalogResult run(Warehouse& warehouse, const std::string& appId) {
    return fromSyncStatus(SyncStatusQuery::run(warehouse, appId));
}

}  // namespace DataCatalog

}  // namespace qelt
