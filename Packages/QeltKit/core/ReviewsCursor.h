#pragma once
// The reviews source's stored cursor, written by the reviews job and read by
// the review analysis: "incremental" once a run has read the customer-review
// listing to its end (from then on a run stops at the first stored review);
// else "resume " and the address of the first page not read yet. Any other
// value ("full" of earlier versions, none) means the listing is read again
// from its newest review.

#include <string_view>

namespace qelt::ReviewsCursor {

inline constexpr std::string_view historyComplete = "incremental";
inline constexpr std::string_view resumePrefix = "resume ";

}  // namespace qelt::ReviewsCursor
