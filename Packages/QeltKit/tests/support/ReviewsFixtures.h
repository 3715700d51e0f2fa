#pragma once
// Customer reviews and review summaries as App Store Connect's JSON:API
// delivers them, for tests of the reviews job.

#include <string>

#include <nlohmann/json.hpp>

namespace qelt::test {

// One "customerReviews" resource.
[[nodiscard]] nlohmann::json reviewResource(const std::string& id, int rating, const std::string& title,
                                            const std::string& body, const std::string& territory = "USA",
                                            const std::string& nickname = "reviewer",
                                            const std::string& createdDate = "2026-03-01T10:00:00-07:00");
// `count` reviews, newest first, ids prefix + "-" + n (n counting down from count).
[[nodiscard]] nlohmann::json reviewResources(int count, const std::string& prefix = "r");
// One "customerReviewSummarizations" resource.
[[nodiscard]] nlohmann::json reviewSummaryResource(const std::string& platform, const std::string& territory,
                                                   const std::string& text);

}  // namespace qelt::test
