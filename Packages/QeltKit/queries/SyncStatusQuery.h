#pragma once
// How fresh each of an app's six data sources is, how many rows it holds,
// which days it covers, and, for analytics that Apple has not delivered yet,
// what the user should expect.
//
// Runs on the caller's thread; keeps no state. Each warehouse read (six sync
// states, six counts, three coverage reads) is its own turn on the warehouse,
// so a sync running at the same time may move counts between them.

#include "queries/QueryHelpers.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qelt {

class Warehouse;

struct SyncStatusResult {
    struct Source {
        std::optional<std::string> lastSyncedAt;
        std::optional<std::string> lastCursor;
        std::string status;  // SyncSourceState raw value, "never_synced" without one
        std::optional<std::string> lastError;
        std::optional<std::int64_t> rowCount;  // always set by the query
        std::optional<std::string> coverageFrom;
        std::optional<std::string> coverageTo;
        std::optional<std::string> userGuidance;

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const Source&) const = default;
    };

    std::string appId;
    // Keyed by DataSourceKind raw value; always all six.
    std::map<std::string, Source> sources;

    [[nodiscard]] nlohmann::json toJson() const;
    bool operator==(const SyncStatusResult&) const = default;
};

namespace SyncStatusQuery {

// The advice for an analytics source that has no rows yet.
inline constexpr std::string_view kWaitingGuidance =
    "Waiting on Apple. Report requests are created, but downloadable analytics segments are not ready yet. "
    "First ONGOING delivery usually takes 24\u201348 hours (sometimes a few days for new apps). "
    "Retry later \u2014 no credential or role change is required unless status is error/forbidden.";

// Throws the first error of a sync-state read or a row count; a failing
// coverage read only leaves that source's coverage absent.
[[nodiscard]] SyncStatusResult run(Warehouse& warehouse, const std::string& appId);

}  // namespace SyncStatusQuery

}  // namespace qelt
