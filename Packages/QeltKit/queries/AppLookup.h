#pragma once
// Whether the warehouse knows an app by its data: the check behind answering
// "no such app" instead of an empty result for an id nobody tracks.
//
// Read-only and stateless: safe from any thread.

#include <string>

namespace qelt {

class Warehouse;

namespace AppLookup {

// True when any table of synced data holds a row of `appId` (finance rows by
// their Apple identifier). Throws the warehouse's errors.
[[nodiscard]] bool hasRows(Warehouse& warehouse, const std::string& appId);

}  // namespace AppLookup

}  // namespace qelt
