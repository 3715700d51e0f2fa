// The reviews job: customer reviews newest first, stopping at the first one
// already stored once the whole listing has been read, then Apple's current
// review summaries.

#include <string>
#include <unordered_set>

#include "base/FirstFailure.h"
#include "core/QeltClient.h"
#include "core/ReviewsCursor.h"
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
    frame.readStoredState();
    const std::optional<std::string> storedCursor = frame.cursor();
    // Only a listing once read to its end lets a run stop at the first stored
    // review; before that, older reviews may lie below the stored ones.
    const bool historyComplete = storedCursor == ReviewsCursor::historyComplete;
    std::optional<std::string> resumeAt;
    if (storedCursor && storedCursor->rfind(ReviewsCursor::resumePrefix, 0) == 0) {
        resumeAt = storedCursor->substr(ReviewsCursor::resumePrefix.size());
        // A kept address on another origin (the API address changed) is not
        // followed: the listing is read again from its newest review.
        if (resumeAt->empty() || !client().isSameOrigin(*resumeAt)) resumeAt.reset();
    }
    publishSyncing(DataSourceKind::reviews, "Fetching customer reviews…", true);
    // The app's row is a convenience for the other tools; the reviews come anyway.
    FirstFailure appRow;
    appRow.attempt([&] { warehouse().upsertApp(appId, bundleId, appName, std::nullopt, vendorNumber()); });
    logFailure("sync: app row not stored", appRow);
    frame.writeSyncing();

    bool hitKnown = false;
    std::int64_t inserted = 0;
    int pagesRead = 0;
    std::unordered_set<std::string> seen;  // a review met twice in one run counts as stored
    // One page: with stopAtKnown the page ends at the first stored review;
    // without it stored reviews are written again and the walk goes on.
    const auto readPage = [&](const nlohmann::json& data, bool stopAtKnown) {
        ++pagesRead;
        std::vector<ReviewRow> page;
        std::int64_t fresh = 0;
        if (data.is_array()) {
            for (const nlohmann::json& element : data) {
                if (!element.is_object()) continue;
                const auto id = element.find("id");
                const auto attributes = element.find("attributes");
                if (id == element.end() || !id->is_string()) continue;
                if (attributes == element.end() || !attributes->is_object()) continue;
                const std::string reviewId = id->get<std::string>();
                const bool metBefore = seen.count(reviewId) > 0;
                bool known = metBefore;
                if (!known) {
                    try {
                        known = warehouse().reviewExists(reviewId);
                    } catch (...) {
                        known = false;  // written as new
                    }
                }
                if (known && stopAtKnown) {
                    hitKnown = true;
                    break;
                }
                if (metBefore) continue;
                seen.insert(reviewId);
                if (!known) ++fresh;
                page.push_back(ReviewRow{reviewId, appId, ratingOf(*attributes), textMember(*attributes, "title"),
                                         textMember(*attributes, "body"), textMember(*attributes, "territory"),
                                         textMember(*attributes, "reviewerNickname"),
                                         textMember(*attributes, "createdDate")});
            }
        }
        // One write per page: a failing page leaves the earlier pages stored.
        if (!page.empty()) warehouse().upsertReviews(page);
        inserted += fresh;
        publishReviewsImported(DataSourceKind::reviews, inserted, appId);
        throwIfStopped();
        return !(stopAtKnown && hitKnown);
    };

    // The first page not read yet: none once the listing has been read to its end.
    std::optional<std::string> pending;
    std::optional<std::string> newest;
    bool resuming = false;
    try {
        throwIfStopped();
        newest = client().makeURL(appResourcePath(appId, "customerReviews"),
                                  {{"limit", "200"}, {"sort", "-createdDate"}});
        pending = newest;
        // From the newest review: down to the stored ones when those reach
        // back to the end of the listing or to a kept address, else all of it.
        const bool stopAtKnown = historyComplete || resumeAt.has_value();
        client().paginateFrom(
            pending, kReviewPageLimit, [&](const nlohmann::json& data) { return readPage(data, stopAtKnown); },
            stopToken());
        if (hitKnown && resumeAt) {
            // Caught up with the stored reviews: on from where a cut-off run stopped.
            resuming = true;
            pending = resumeAt;
            client().paginateFrom(
                pending, kReviewPageLimit - pagesRead,
                [&](const nlohmann::json& data) { return readPage(data, false); }, stopToken());
        }
    } catch (...) {
        // The pages read so far stay stored (before a refused next link, say),
        // and the next run reads on from the page that failed. Nothing read:
        // the stored cursor stands.
        if (pending && (resuming || pending != newest)) {
            frame.cursor() = std::string(ReviewsCursor::resumePrefix) + *pending;
        } else {
            frame.cursor() = storedCursor;
        }
        frame.fail(std::current_exception(), 0, true);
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

    frame.cursor() =
        pending ? std::string(ReviewsCursor::resumePrefix) + *pending : std::string(ReviewsCursor::historyComplete);
    try {
        frame.succeed(inserted, std::nullopt);
    } catch (...) {
        frame.fail(std::current_exception(), inserted, false);
    }
}

}  // namespace qelt
