#pragma once
// Which datasets of an app the warehouse holds: six datasets in a fixed
// order, each with its state, row count, coverage and, while empty, a note on
// what is missing. Built on the sync status query, whose reads it shares.

#include "queries/QueryHelpers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelt {

class Warehouse;
struct SyncStatusResult;

struct DataCatalogResult {
    struct Dataset {
        std::string id;    // "reviews", "subscriptions", "analytics", "sales_reports", "iap_catalog", "finance_reports"
        std::string name;  // display name
        bool available = false;  // rowCount > 0
        std::string status;
        std::int64_t rowCount = 0;
        std::optional<std::string> coverageFrom;
        std::optional<std::string> coverageTo;
        std::optional<std::string> pendingNote;  // absent once the dataset has rows

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const Dataset&) const = default;
    };

    std::string appId;
    std::vector<Dataset> datasets;  // always six, in the fixed order

    // The dataset with this id, or nullptr.
    [[nodiscard]] const Dataset* dataset(std::string_view id) const;

    [[nodiscard]] nlohmann::json toJson() const;
    bool operator==(const DataCatalogResult&) const = default;
};

namespace DataCatalog {

// Throws the sync status query's errors; has none of its own.
[[nodiscard]] DataCatalogResult run(Warehouse& warehouse, const std::string& appId);

// The catalogue of an already computed sync status.
[[nodiscard]] DataCatalogResult fromSyncStatus(const SyncStatusResult& status);

}  // namespace DataCatalog

}  // namespace qelt
