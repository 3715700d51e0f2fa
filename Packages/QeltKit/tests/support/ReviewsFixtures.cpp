/*
 * Builds review and review summary resources as JSON for tests. reviewResources makes a list by
 * calling reviewResource with numbered texts, and the other fields keep their defaults.
 */
#include "support/ReviewsFixtures.h"

namespace qelt::test {

nlohmann::json reviewResource(const std::string& id, int rating, const std::string& title, const std::string& body,
                              const std::string& territory, const std::string& nickname,
                              const std::string& createdDate) {
    return {{"type", "customerReviews"},
            {"id", id},
            {"attributes",
             {{"rating", rating},
              {"title", title},
              {"body", body},
              {"reviewerNickname", nickname},
              {"createdDate", createdDate},
              {"territory", territory}}},
            {"links", {{"self", "https://api.example.invalid/v1/customerReviews/" + id}}}};
}

nlohmann::json reviewResources(int count, const std::string& prefix) {
    nlohmann::json list = nlohmann::json::array();
    // Counting down puts the highest number first. Every review has the same default date, so only
    // position and number show the order. A count of zero gives an empty array.
    for (int n = count; n >= 1; --n) {
        // Ratings cycle through 1 to 5: n = 5 gives 1, n = 4 gives 5, n = 3 gives 4.
        list.push_back(reviewResource(prefix + "-" + std::to_string(n), 1 + n % 5, "Title " + std::to_string(n),
                                      "Body " + std::to_string(n)));
    }
    return list;
}

// The id joins platform and territory, as in "IOS-USA", so two summaries for the same pair share
// an id.
nlohmann::json reviewSummaryResource(const std::string& platform, const std::string& territory,
                                     const std::string& text) {
    return {{"type", "customerReviewSummarizations"},
            {"id", platform + "-" + territory},
            {"attributes",
             {{"platform", platform}, {"territory", territory}, {"text", text}, {"createdDate", "2026-03-01"}}}};
}

}  // namespace qelt::test
