// The reviews job: customer reviews newest first, then Apple's current review
// summaries. A run first reads what an earlier run left owed (see
// ReviewsCursor.h), then the new reviews down to the first stored one and
// past the reviews of its second, then the older part of a listing never
// read to its end; every page is stored together with what is owed after it.

#include <functional>
#include <string>
#include <unordered_set>

#include "base/FirstFailure.h"
#include "core/QeltAPIError.h"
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

// A kept address the API refuses for good (a 4xx other than a key, access or
// rate problem): asking again would fail every later run.
bool refusedForGood(const std::exception& error) {
    const std::optional<int> status = httpStatusOf(error);
    return status && *status >= 400 && *status < 500 && *status != 401 && *status != 403 && *status != 429;
}

// Where a page stops the stretch being read. At a stop the stretch reads on
// past the reviews of the stop's creation second, which the listing orders
// as it likes: a new one may be listed right after a stored one.
enum class StopAt {
    never,         // read on to the end of the listing, writing over stored reviews
    storedReview,  // the first stored review (or one met before in this run)
    boundary,      // the review `boundary` itself; stored ones on the way are written again
};

// One stretch of the listing read in a run, and the cursor each of its pages
// is stored with: what the run owes once that page is stored.
struct Stretch {
    std::string start;
    StopAt stopAt = StopAt::never;
    std::string boundary;
    std::function<std::string(const std::string& again)> owedMidway;  // pages remain; `again` is read again
    std::string owedWhenStopped;                                      // the stop was met
    std::string owedAtEnd;                                            // the listing ended
};

enum class StretchEnd { stopped, listingEnded, pageLimit };

// Where a stretch stands between two of its pages.
struct StretchPosition {
    std::string page;                    // the address of the page being read
    std::optional<std::int64_t> second;  // past the stop: reading the reviews of this second
    std::string stopPage;                // the address of the page the stop was met on
};

}  // namespace

void SyncEngine::syncReviews(const std::string& appId, const std::optional<std::string>& appName,
                             const std::optional<std::string>& bundleId) {
    using ReviewsCursor::Owed;
    JobFrame frame(*this, DataSourceKind::reviews, appId);
    if (!frame.acquired()) return;
    frame.openRun();
    frame.readStoredState();
    const std::optional<std::string> storedCursor = frame.cursor();
    std::optional<Owed> owed = ReviewsCursor::parse(storedCursor);
    // A kept address on another origin (the API address changed) is not
    // followed: the listing is read again from its newest review.
    if (owed && ((owed->catchUp && !client().isSameOrigin(*owed->catchUp)) ||
                 (owed->older && !client().isSameOrigin(*owed->older)))) {
        owed.reset();
    }
    publishSyncing(DataSourceKind::reviews, "Fetching customer reviews…", true);
    // The app's row is a convenience for the other tools; the reviews come anyway.
    FirstFailure appRow;
    appRow.attempt([&] { warehouse().upsertApp(appId, bundleId, appName, std::nullopt, vendorNumber()); });
    logFailure("sync: app row not stored", appRow);
    frame.writeSyncing();

    std::int64_t inserted = 0;
    int pagesRead = 0;
    std::unordered_set<std::string> seen;  // a review met twice in one run counts as stored
    // The cursor as stored now: each page moves it in the page's own transaction.
    std::optional<std::string> cursorStored = storedCursor;

    // One page: its rows to write, how many of them are new, and whether the
    // stretch ended on it (past its stop and the reviews of the stop's second).
    const auto readPage = [&](const nlohmann::json& data, const Stretch& stretch, StretchPosition& position,
                              std::vector<ReviewRow>& page, std::int64_t& fresh) {
        bool stopped = false;
        if (data.is_array()) {
            for (const nlohmann::json& element : data) {
                if (!element.is_object()) continue;
                const auto id = element.find("id");
                const auto attributes = element.find("attributes");
                if (id == element.end() || !id->is_string()) continue;
                if (attributes == element.end() || !attributes->is_object()) continue;
                const std::string reviewId = id->get<std::string>();
                const std::optional<std::string> created = textMember(*attributes, "createdDate");
                const bool pastStop = position.second.has_value();
                // Past the stop, the first review of another second ends the stretch.
                if (pastStop && ReviewsCursor::createdSecond(created.value_or("")) != position.second) {
                    stopped = true;
                    break;
                }
                bool atStop = !pastStop && stretch.stopAt == StopAt::boundary && reviewId == stretch.boundary;
                const bool metBefore = seen.count(reviewId) > 0;
                bool known = metBefore;
                if (!known && !atStop) {
                    try {
                        known = warehouse().reviewExists(reviewId);
                    } catch (...) {
                        known = false;  // written as new
                    }
                }
                atStop = atStop || (!pastStop && known && stretch.stopAt == StopAt::storedReview);
                if (atStop) {
                    // The stop is not read again; the reviews of its second are.
                    position.second = ReviewsCursor::createdSecond(created.value_or(""));
                    position.stopPage = position.page;
                    if (!position.second) {
                        stopped = true;
                        break;
                    }
                    continue;
                }
                if (metBefore) continue;
                seen.insert(reviewId);
                if (!known) ++fresh;
                page.push_back(ReviewRow{reviewId, appId, ratingOf(*attributes), textMember(*attributes, "title"),
                                         textMember(*attributes, "body"), textMember(*attributes, "territory"),
                                         textMember(*attributes, "reviewerNickname"), created});
            }
        }
        return stopped;
    };

    // Reads a stretch within the run's page limit. Each page's rows go in one
    // transaction with the cursor of what is owed after them, so the process
    // may end at any point (a kill, a crash) and the next run reads on from
    // there: from the page just stored (or the one the stop was met on), so
    // that the pages overlap what is stored even where the listing moved up
    // since. `pages` counts the stretch's pages read.
    const auto readStretch = [&](const Stretch& stretch, int& pages) {
        pages = 0;
        std::optional<StretchEnd> end;
        std::optional<std::string> next = stretch.start;
        StretchPosition position{stretch.start, std::nullopt, {}};
        client().paginateFromWithNext(
            next, kReviewPageLimit - pagesRead,
            [&](const nlohmann::json& data, const std::optional<std::string>& following) {
                ++pagesRead;
                ++pages;
                std::vector<ReviewRow> page;
                std::int64_t fresh = 0;
                const bool stopped = readPage(data, stretch, position, page, fresh);
                const std::string& again = position.second ? position.stopPage : position.page;
                const std::string cursor = stopped     ? stretch.owedWhenStopped
                                           : following ? stretch.owedMidway(again)
                                                       : stretch.owedAtEnd;
                if (!page.empty() || cursor != cursorStored) {
                    warehouse().upsertReviewsWithCursor(page, appId, cursor);
                    cursorStored = cursor;
                }
                inserted += fresh;
                publishReviewsImported(DataSourceKind::reviews, inserted, appId);
                checkPageStoredProbe(DataSourceKind::reviews);
                throwIfStopped();
                if (stopped) end = StretchEnd::stopped;
                if (following) position.page = *following;
                return !stopped;
            },
            stopToken());
        if (!end) end = next ? StretchEnd::pageLimit : StretchEnd::listingEnded;
        return *end;
    };

    try {
        throwIfStopped();
        const std::string newest =
            client().makeURL(appResourcePath(appId, "customerReviews"), {{"limit", "200"}, {"sort", "-createdDate"}});
        const std::string complete(ReviewsCursor::historyComplete);
        // Owed after a page of a stretch read to the listing's end.
        const auto readOnFrom = [](const std::string& again) { return ReviewsCursor::format({{}, {}, again}); };
        // The whole listing from its newest review (no cursor, or a kept
        // address refused for good): stored reviews are written over.
        const auto readAll = [&] {
            Stretch all{newest, StopAt::never, {}, readOnFrom, complete, complete};
            int pages = 0;
            readStretch(all, pages);
        };
        // A stretch read from a kept address; false when the API refused
        // that address for good (its first request failed so).
        const auto readKept = [&](const Stretch& stretch, StretchEnd& end) {
            int pages = 0;
            try {
                end = readStretch(stretch, pages);
            } catch (const QeltAPIError& error) {
                if (pages > 0 || !refusedForGood(error)) throw;
                FirstFailure refused;
                refused.keep(error.what());
                logFailure("sync: kept reviews address refused, reading the listing again", refused);
                return false;
            }
            return true;
        };

        if (!owed) {
            readAll();
        } else {
            StretchEnd end = StretchEnd::stopped;
            bool keptReadable = true;
            std::optional<std::string> older = owed->older;
            // First the stretch a cut-off run left, down to the review that
            // was the newest stored before it began.
            if (owed->catchUp) {
                const std::string boundary = owed->boundary;
                const std::string afterIt = ReviewsCursor::format({{}, {}, older});
                Stretch catchUp{*owed->catchUp, StopAt::boundary, boundary,
                                [boundary, older](const std::string& again) {
                                    return ReviewsCursor::format({again, boundary, older});
                                },
                                afterIt, complete};
                keptReadable = readKept(catchUp, end);
                // Read to the end of the listing: nothing older is owed.
                if (keptReadable && end == StretchEnd::listingEnded) older.reset();
            }
            // Then the new reviews on top, down to the first stored one.
            if (keptReadable && end != StretchEnd::pageLimit) {
                const std::optional<std::string> boundary = warehouse().newestReviewId(appId);
                Stretch top{newest, StopAt::storedReview, {},
                            [boundary, older, readOnFrom](const std::string& again) {
                                // With nothing stored the rest of the listing is owed.
                                return boundary ? ReviewsCursor::format({again, *boundary, older})
                                                : readOnFrom(again);
                            },
                            ReviewsCursor::format({{}, {}, older}), complete};
                int pages = 0;
                end = readStretch(top, pages);
            }
            // Last the older part of a listing never read to its end.
            if (keptReadable && end == StretchEnd::stopped && older) {
                Stretch rest{*older, StopAt::never, {}, readOnFrom, complete, complete};
                keptReadable = readKept(rest, end);
            }
            if (!keptReadable) readAll();
        }
    } catch (const ProcessEndedForTest&) {
        return;  // as a killed process: no closing write
    } catch (...) {
        // The pages read so far stay stored with the cursor of what they
        // leave owed; the next run reads on from there.
        frame.cursor() = cursorStored;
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

    frame.cursor() = cursorStored;
    try {
        frame.succeed(inserted, std::nullopt);
    } catch (...) {
        frame.fail(std::current_exception(), inserted, false);
    }
}

}  // namespace qelt
