#pragma once
// Whether the warehouse knows an app by its data: the check behind answering
// "no such app" instead of an empty result for an id nobody tracks.
//
// Read-only and stateless: safe from any thread.

#include <string>
#include <string_view>

namespace qelt {

class Warehouse;

namespace AppLookup {

// True when any table of synced data holds a row of `appId` (finance rows by
// their Apple identifier). Throws the warehouse's errors.
[[nodiscard]] bool hasRows(Warehouse& warehouse, const std::string& appId);

// True when `table` (one of the tables keyed by app_id, named by the caller's
// code) holds any row of `appId`: the first index entry answers, however long
// the app's history. Throws the warehouse's errors.
[[nodiscard]] bool hasRowsIn(Warehouse& warehouse, std::string_view table, const std::string& appId);

}  // namespace AppLookup

}  // namespace qelt
