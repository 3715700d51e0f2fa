// The reviews job: customer reviews newest first, stopping at the first one
// already stored, then Apple's current review summaries.

#include <unordered_set>

#include "base/FirstFailure.h"
#include "core/QeltClient.h"
#include "engine/SyncEngine.h"
#include "warehouse/Warehouse.h"

namespace qelt {

namespace {

constexpr int kReviewPageLimit = 100;  // 200 reviews a page: at most 20,000 a run

std::optional<std::string> textMember(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::int64_t ratingOf(const nlohmann::json& attributes) {
    const auto it = attributes.find("rating");
    if (it == attributes.end()) return 0;
    if (it->is_number_integer() || it->is_number_unsigned()) return it->get<std::int64_t>();
    return 0;
}

}  // namespace

void SyncEngine::syncReviews(const std::string& appId, const std::optional<std::string>& appName,
                             const std::optional<std::string>& bundleId) {
    JobFrame frame(*this, DataSourceKind::reviews, appId);
    if (!frame.acquired()) return;
    frame.openRun();
    publishSyncing(DataSourceKind::reviews, "Fetching customer reviews…", true);
    // The app's row is a convenience for the other tools; the reviews come anyway.
    FirstFailure appRow;
    appRow.attempt([&] { warehouse().upsertApp(appId, bundleId, appName, std::nullopt, vendorNumber()); });
    logFailure("sync: app row not stored", appRow);
    frame.writeSyncing();

    bool hitKnown = false;
    std::int64_t inserted = 0;
    std::unordered_set<std::string> seen;  // a review met twice in one run counts as stored
    try {
        throwIfStopped();
        const std::string path = appResourcePath(appId, "customerReviews");
        client().paginate(
            path, {{"limit", "200"}, {"sort", "-createdDate"}}, kReviewPageLimit,
            [&](const nlohmann::json& data) {
                std::vector<ReviewRow> page;
                if (data.is_array()) {
                    for (const nlohmann::json& element : data) {
                        if (!element.is_object()) continue;
                        const auto id = element.find("id");
                        const auto attributes = element.find("attributes");
                        if (id == element.end() || !id->is_string()) continue;
                        if (attributes == element.end() || !attributes->is_object()) continue;
                        const std::string reviewId = id->get<std::string>();
                        bool known = seen.count(reviewId) > 0;
                        if (!known) {
                            try {
                                known = warehouse().reviewExists(reviewId);
                            } catch (...) {
                                known = false;  // written as new
                            }
                        }
                        if (known) {
                            hitKnown = true;
                            break;
                        }
                        seen.insert(reviewId);
                        page.push_back(ReviewRow{reviewId, appId, ratingOf(*attributes),
                                                 textMember(*attributes, "title"), textMember(*attributes, "body"),
                                                 textMember(*attributes, "territory"),
                                                 textMember(*attributes, "reviewerNickname"),
                                                 textMember(*attributes, "createdDate")});
                    }
                }
                // One write per page: a failing page leaves the earlier pages stored.
                if (!page.empty()) warehouse().upsertReviews(page);
                inserted += static_cast<std::int64_t>(page.size());
                publishReviewsImported(DataSourceKind::reviews, inserted, appId);
                throwIfStopped();
                return !hitKnown;
            },
            stopToken());
    } catch (...) {
        // The pages read so far stay stored (before a refused next link, say).
        frame.fail(std::current_exception(), 0, false);
        return;
    }

    // Summaries are a bonus: a failed request or write never fails the job,
    // and the summaries written so far stay.
    FirstFailure summaryFailure;
    summaryFailure.attempt([&] {
        const JSONObject summaries = client().getJSON(appResourcePath(appId, "customerReviewSummarizations"),
                                                      {{"filter[platform]", "IOS"}, {"limit", "50"}}, stopToken());
        const nlohmann::json* data = summaries["data"];
        if (data && data->is_array()) {
            for (const nlohmann::json& item : *data) {
                if (!item.is_object()) continue;
                static const nlohmann::json kEmpty = nlohmann::json::object();
                const auto found = item.find("attributes");
                const nlohmann::json& attributes =
                    (found != item.end() && found->is_object()) ? *found : kEmpty;
                const std::string platform = textMember(attributes, "platform").value_or("IOS");
                const std::string territory = textMember(attributes, "territory").value_or("");
                std::optional<std::string> text = textMember(attributes, "text");
                if (!text) text = textMember(attributes, "summary");
                warehouse().upsertReviewSummary(appId, platform, territory, text,
                                                textMember(attributes, "createdDate"));
            }
        }
    });
    logFailure("sync: review summaries incomplete", summaryFailure);

    frame.cursor() = hitKnown ? "incremental" : "full";
    try {
        frame.succeed(inserted, std::nullopt);
    } catch (...) {
        frame.fail(std::current_exception(), inserted, false);
    }
}

}  // namespace qelt
