#pragma once
// How a finance report period is shown: the sync status and the agents'
// coverage texts both name Apple fiscal periods this way.

#include <optional>
#include <string>

namespace qelt {

// "2024-03" (or "2024-03-15": empty pieces between hyphens are dropped) ->
// "FY2024 P03" when the first piece is four characters and the second two,
// each a whole number (an optional sign, then digits). An absent or empty
// label gives none; any other text comes back unchanged.
[[nodiscard]] std::optional<std::string> financePeriodLabel(const std::optional<std::string>& label);

}  // namespace qelt
