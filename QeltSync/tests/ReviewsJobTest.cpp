#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

#include "SyncHarness.h"
#include "core/ReviewsCursor.h"
#include "queries/ReviewAnalysisQuery.h"
#include "support/ReviewsFixtures.h"

namespace qelt {
namespace {

using test::FakeRequest;
using test::FakeResponse;

constexpr auto kReviews = DataSourceKind::reviews;
const char* kReviewsPath = "/v1/apps/111/customerReviews";
const char* kSummariesPath = "/v1/apps/111/customerReviewSummarizations";

// The reviews of `list`, newest first, created a second apart down from
// `newest` ("2026-03-01T12:00:00" in UTC), as an app's listing is: a stop at a
// stored review reads on only past the reviews of its second.
nlohmann::json secondsApart(nlohmann::json list, const std::string& day = "2026-03-01", int newest = 12 * 3600) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const int second = newest - static_cast<int>(i);
        char time[32];
        std::snprintf(time, sizeof time, "T%02d:%02d:%02dZ", second / 3600, second / 60 % 60, second % 60);
        list[i]["attributes"]["createdDate"] = day + time;
    }
    return list;
}

class ReviewsJobTest : public ::testing::Test {
protected:
    test::SyncHarness h;
    std::vector<SourceStatus> history;

    void SetUp() override {
        QObject::connect(&h.store, &SyncStatusStore::statusesChanged,
                         [this] { history.push_back(h.store.status(kReviews)); });
        h.fake.route("GET", kSummariesPath, [](const FakeRequest&) {
            return FakeResponse::page(nlohmann::json::array());
        });
    }

    void syncReviews() {
        h.run([](SyncEngine& e) { e.syncReviews("111", "Example App", "com.example.app"); });
    }

    std::vector<std::string> importedDetails() const {
        std::vector<std::string> texts;
        for (const SourceStatus& row : history) {
            if (row.detail && row.detail->rfind("Imported ", 0) == 0) texts.push_back(*row.detail);
        }
        return texts;
    }

    std::int64_t count(const std::string& sql) {
        return h.warehouse().read([&](Db& db) {
            auto& s = db.prepare(sql);
            s.step();
            return s.int64(0);
        });
    }
};

TEST_F(ReviewsJobTest, FirstRunReadsEveryPageThenOnlyNewReviews) {
    const nlohmann::json stored = secondsApart(test::reviewResources(450));
    h.fake.routePaged(kReviewsPath, stored, 200);

    syncReviews();

    const auto requests = h.fake.requestsTo(kReviewsPath);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].query, (std::vector<std::pair<std::string, std::string>>{{"limit", "200"},
                                                                                    {"sort", "-createdDate"}}));
    EXPECT_EQ(h.warehouse().reviewCount("111"), 450);
    EXPECT_EQ(importedDetails(), (std::vector<std::string>{"Imported 200 reviews…", "Imported 400 reviews…",
                                                           "Imported 450 reviews…"}));
    EXPECT_EQ(history.front().detail, "Fetching customer reviews…");
    EXPECT_EQ(history.front().state, SyncSourceState::syncing);

    const auto state = h.warehouse().getSyncState("111", kReviews);
    EXPECT_EQ(state->status, "ok");
    EXPECT_EQ(state->lastCursor, "incremental") << "the listing was read to its end";
    const SourceStatus& row = h.status(kReviews);
    EXPECT_EQ(row.state, SyncSourceState::ok);
    EXPECT_EQ(row.rowCount, 450);
    EXPECT_EQ(row.detail, "Full written-review history available via API (kept locally).");
    EXPECT_EQ(row.lastSync, "2026-03-15T20:00:00Z");
    EXPECT_EQ(count("SELECT COUNT(*) FROM apps WHERE app_id = '111' AND name = 'Example App'"
                    " AND bundle_id = 'com.example.app' AND vendor_number IS NOT NULL"),
              1);
    EXPECT_EQ(count("SELECT rows_written FROM sync_runs WHERE source = 'reviews'"), 450);

    // Two new reviews on top: one page, stop at the first stored one.
    nlohmann::json newer = secondsApart(test::reviewResources(2, "new"), "2026-03-02");
    for (const auto& review : stored) newer.push_back(review);
    h.fake.routePaged(kReviewsPath, newer, 200);
    h.fake.clearRequests();
    history.clear();
    syncReviews();
    EXPECT_EQ(h.fake.requestsTo(kReviewsPath).size(), 1u);
    EXPECT_EQ(h.warehouse().reviewCount("111"), 452);
    EXPECT_EQ(importedDetails(), std::vector<std::string>{"Imported 2 reviews…"});
    EXPECT_EQ(h.warehouse().getSyncState("111", kReviews)->lastCursor, "incremental");

    // Nothing new: the first element is stored, one page, 0 imported.
    h.fake.clearRequests();
    history.clear();
    syncReviews();
    EXPECT_EQ(h.fake.requestsTo(kReviewsPath).size(), 1u);
    EXPECT_EQ(importedDetails(), std::vector<std::string>{"Imported 0 reviews…"});
    EXPECT_EQ(h.warehouse().getSyncState("111", kReviews)->lastCursor, "incremental");
}

TEST_F(ReviewsJobTest, MalformedElementsAreSkippedAndAStoredOneStopsThePage) {
    h.warehouse().upsertReview("known", "111", 5, "t", "b", "USA", "n", "2026-01-01");
    h.warehouse().setSyncState("111", kReviews, "2026-01-01T00:00:00Z", "incremental", "ok", std::nullopt);
    nlohmann::json page = nlohmann::json::array();
    page.push_back({{"id", "no-attributes"}});
    page.push_back({{"id", 42}, {"attributes", {{"rating", 5}}}});
    page.push_back({{"id", "bare"}, {"attributes", nlohmann::json::object()}});
    page.push_back(test::reviewResource("full", 4, "Nice", "Body"));
    page.push_back(test::reviewResource("known", 1, "x", "y"));
    page.push_back(test::reviewResource("after", 1, "x", "y", "USA", "reviewer", "2026-02-28T10:00:00-07:00"));
    h.fake.routePaged(kReviewsPath, page, 200);

    syncReviews();

    EXPECT_EQ(h.warehouse().reviewCount("111"), 3) << "known + bare + full";
    EXPECT_FALSE(h.warehouse().reviewExists("after"));
    EXPECT_FALSE(h.warehouse().reviewExists("no-attributes"));
    const auto bare = h.warehouse().read([](Db& db) {
        auto& s = db.prepare("SELECT rating, title FROM reviews WHERE review_id = 'bare'");
        s.step();
        return std::make_pair(s.int64(0), s.optText(1));
    });
    EXPECT_EQ(bare.first, 0);
    EXPECT_FALSE(bare.second);
    EXPECT_EQ(h.warehouse().getSyncState("111", kReviews)->lastCursor, "incremental");
}

// A first sync cut off after page 1 keeps where it stopped: the next run
// reads the new reviews on top, then goes on from the last page stored, and
// only a run that reaches the end of the listing marks the history complete.
TEST_F(ReviewsJobTest, ACutOffFirstSyncGoesOnWhereItStopped) {
    const nlohmann::json all = secondsApart(test::reviewResources(3));
    const std::string base = h.fake.baseURL();
    auto serveSecondPage = std::make_shared<std::atomic<bool>>(false);
    auto listing = std::make_shared<nlohmann::json>(nlohmann::json::array({all[0], all[1]}));
    h.fake.route("GET", kReviewsPath, [all, base, serveSecondPage, listing](const FakeRequest& request) {
        if (request.queryValue("cursor")) {
            if (!*serveSecondPage) return FakeResponse::appleError(500, "Try later.");
            return FakeResponse::page(nlohmann::json::array({all[2]}));
        }
        return FakeResponse::page(*listing, base + "v1/apps/111/customerReviews?limit=200&cursor=2");
    });
    const auto analysisGaps = [&] { return ReviewAnalysis::run(h.warehouse(), "111", 30).gaps; };

    syncReviews();
    EXPECT_EQ(h.warehouse().reviewCount("111"), 2);
    auto state = h.warehouse().getSyncState("111", kReviews);
    EXPECT_EQ(state->status, "error");
    EXPECT_EQ(state->lastCursor, "resume " + base + "v1/apps/111/customerReviews?limit=200&sort=-createdDate")
        << "page 1, the last one stored";
    ASSERT_EQ(analysisGaps().size(), 1u);
    EXPECT_EQ(analysisGaps()[0], "The last reviews sync failed: " + *state->lastError +
                                     " The stored reviews may be incomplete.");

    // Still failing: the kept address stays, nothing is lost or counted twice.
    syncReviews();
    EXPECT_EQ(h.warehouse().getSyncState("111", kReviews)->lastCursor, state->lastCursor);
    EXPECT_EQ(h.warehouse().reviewCount("111"), 2);

    // Page 2 served, and a new review on top: both arrive, the history is complete.
    *serveSecondPage = true;
    listing->insert(listing->begin(), test::reviewResource("newest", 5, "New", "Body"));
    h.fake.clearRequests();
    syncReviews();
    EXPECT_EQ(h.warehouse().reviewCount("111"), 4);
    EXPECT_TRUE(h.warehouse().reviewExists(all[2]["id"].get<std::string>()));
    EXPECT_EQ(h.fake.requestsTo(kReviewsPath).size(), 3u)
        << "page 1 up to the stored ones, then on from page 1 again: pages 1 and 2";
    state = h.warehouse().getSyncState("111", kReviews);
    EXPECT_EQ(state->status, "ok");
    EXPECT_EQ(state->lastCursor, "incremental");
    EXPECT_EQ(h.status(kReviews).rowCount, 4);
    EXPECT_TRUE(analysisGaps().empty());

    // From now on a run stops at the first stored review.
    h.fake.clearRequests();
    syncReviews();
    EXPECT_EQ(h.fake.requestsTo(kReviewsPath).size(), 1u);
    EXPECT_EQ(h.warehouse().getSyncState("111", kReviews)->lastCursor, "incremental");
}

// A first run that reaches the page limit goes on from its last page.
TEST_F(ReviewsJobTest, ARunCutAtThePageLimitGoesOnFromItsLastPage) {
    h.fake.routePaged(kReviewsPath, secondsApart(test::reviewResources(20'150)), 200);

    syncReviews();
    EXPECT_EQ(h.warehouse().reviewCount("111"), 20'000);
    auto state = h.warehouse().getSyncState("111", kReviews);
    EXPECT_EQ(state->status, "ok");
    EXPECT_EQ(state->lastCursor, "resume " + h.fake.baseURL() + "v1/apps/111/customerReviews?limit=200&sort=-createdDate&cursor=19800");
    EXPECT_EQ(ReviewAnalysis::run(h.warehouse(), "111", 30).gaps,
              std::vector<std::string>{std::string(ReviewAnalysis::kIncompleteHistoryGap)});

    h.fake.clearRequests();
    syncReviews();
    EXPECT_EQ(h.warehouse().reviewCount("111"), 20'150);
    EXPECT_EQ(h.fake.requestsTo(kReviewsPath).size(), 3u) << "the top page, then the pages from 19,800";
    EXPECT_EQ(h.warehouse().getSyncState("111", kReviews)->lastCursor, "incremental");
    EXPECT_EQ(importedDetails().back(), "Imported 150 reviews…");
}

// A kept address on another origin is not followed: the listing is read
// again from the top, walking past the stored reviews.
TEST_F(ReviewsJobTest, AKeptAddressOnAnotherOriginIsDropped) {
    h.warehouse().upsertReview("r-3", "111", 5, "t", "b", "USA", "n", "2026-01-01");
    h.warehouse().setSyncState("111", kReviews, std::nullopt,
                               std::string("resume http://127.0.0.2:1/v1/apps/111/customerReviews?cursor=1"), "error",
                               "HTTP 500");
    h.fake.routePaged(kReviewsPath, test::reviewResources(3), 2);

    syncReviews();

    EXPECT_EQ(h.warehouse().reviewCount("111"), 3);
    EXPECT_EQ(h.fake.requestsTo(kReviewsPath).size(), 2u);
    EXPECT_EQ(h.warehouse().getSyncState("111", kReviews)->lastCursor, "incremental");
    EXPECT_EQ(importedDetails().back(), "Imported 2 reviews…") << "the stored one is not counted as new";
}

TEST_F(ReviewsJobTest, AFailingPageEndsInTheErrorStateKeepingEarlierPages) {
    const nlohmann::json all = test::reviewResources(5);
    const std::string base = h.fake.baseURL();
    h.fake.route("GET", kReviewsPath, [all, base](const FakeRequest& request) {
        if (request.queryValue("cursor")) return FakeResponse::appleError(401, "Expired key.");
        nlohmann::json first = nlohmann::json::array({all[0], all[1]});
        return FakeResponse::page(first, base + "v1/apps/111/customerReviews?cursor=2");
    });

    syncReviews();

    EXPECT_EQ(h.warehouse().reviewCount("111"), 2);
    const SourceStatus& row = h.status(kReviews);
    EXPECT_EQ(row.state, SyncSourceState::error);
    EXPECT_EQ(row.error, "HTTP 401: Expired key.");
    EXPECT_EQ(row.fixHint, "Re-check Issuer ID, Key ID, and .p8 from the same Team key row. Confirm Access is "
                           "Admin — not Developer or App Manager.");
    const auto state = h.warehouse().getSyncState("111", kReviews);
    EXPECT_EQ(state->status, "error");
    EXPECT_EQ(state->lastError, "HTTP 401: Expired key.");
    EXPECT_EQ(count("SELECT rows_written FROM sync_runs WHERE source = 'reviews'"), 0);
    EXPECT_TRUE(h.engine->running().empty());
}

TEST_F(ReviewsJobTest, ANextLinkToAnotherAddressEndsTheJobInErrorKeepingThePagesRead) {
    const nlohmann::json all = test::reviewResources(3);
    const std::string base = h.fake.baseURL();
    const std::string port = std::to_string(h.fake.port());
    // Another host, and the same host written with an escape (no address the origin check reads back).
    for (const std::string& link : {"http://127.0.0.2:" + port + "/v1/apps/111/customerReviews?cursor=2",
                                    "http://127.0.0.%31:" + port + "/v1/apps/111/customerReviews?cursor=2"}) {
        SCOPED_TRACE(link);
        h.warehouse().write([](Db& db) { db.exec("DELETE FROM reviews; DELETE FROM review_totals;"); });
        h.fake.route("GET", kReviewsPath, [all, link](const FakeRequest&) {
            return FakeResponse::page(nlohmann::json::array({all[0], all[1]}), link);
        });

        syncReviews();

        EXPECT_EQ(h.warehouse().reviewCount("111"), 2) << "what was read stays";
        EXPECT_EQ(h.status(kReviews).state, SyncSourceState::error);
        EXPECT_EQ(h.status(kReviews).error,
                  "App Store Connect sent a next-page link to another address; nothing after it was read");
        EXPECT_EQ(h.warehouse().getSyncState("111", kReviews)->status, "error");
    }

    // Served from the right address, the next run reads the whole listing.
    h.fake.routePaged(kReviewsPath, all, 2);
    syncReviews();
    EXPECT_EQ(h.warehouse().reviewCount("111"), 3);
    EXPECT_EQ(h.warehouse().getSyncState("111", kReviews)->lastCursor, "incremental");
}

TEST_F(ReviewsJobTest, SummariesAreStoredPerPlatformAndTerritory) {
    h.fake.routePaged(kReviewsPath, test::reviewResources(1), 200);
    nlohmann::json summaries = nlohmann::json::array();
    summaries.push_back(test::reviewSummaryResource("IOS", "USA", "People like it."));
    summaries.push_back({{"id", "x"}, {"attributes", {{"summary", "Only a summary."}}}});
    summaries.push_back({{"id", "y"}, {"attributes", {{"territory", "GBR"}}}});
    h.fake.route("GET", kSummariesPath, [summaries](const FakeRequest&) { return FakeResponse::page(summaries); });

    syncReviews();

    const auto requests = h.fake.requestsTo(kSummariesPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, (std::vector<std::pair<std::string, std::string>>{{"filter[platform]", "IOS"},
                                                                                    {"limit", "50"}}));
    const auto rows = h.warehouse().read([](Db& db) {
        std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> out;
        auto& s = db.prepare(
            "SELECT platform, territory, summary_text FROM review_summaries WHERE app_id = '111'"
            " ORDER BY platform, territory");
        while (s.step()) out.emplace_back(s.text(0), s.text(1), s.optText(2));
        return out;
    });
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], std::make_tuple(std::string("IOS"), std::string(""),
                                       std::optional<std::string>("Only a summary.")));
    EXPECT_EQ(rows[1], std::make_tuple(std::string("IOS"), std::string("GBR"), std::optional<std::string>()));
    EXPECT_EQ(rows[2], std::make_tuple(std::string("IOS"), std::string("USA"),
                                       std::optional<std::string>("People like it.")));

    // A failing summaries request changes nothing visible.
    h.fake.route("GET", kSummariesPath, [](const FakeRequest&) { return FakeResponse::appleError(404); });
    syncReviews();
    EXPECT_EQ(h.status(kReviews).state, SyncSourceState::ok);
    EXPECT_FALSE(h.status(kReviews).error);
}

TEST_F(ReviewsJobTest, AnAppIdThatWouldAddressAnotherPathIsRefused) {
    h.run([](SyncEngine& e) { e.syncReviews("111/appStoreVersions", std::nullopt, std::nullopt); });
    EXPECT_EQ(h.fake.requestCount(), 0u);
    EXPECT_EQ(h.status(kReviews).state, SyncSourceState::error);
    EXPECT_EQ(h.status(kReviews).error, "Invalid app id: \"111/appStoreVersions\".");
}


// ---- Runs that end at any point --------------------------------------------------

// A review listing the test changes between runs, served newest first in pages
// linked by "cursor" offsets: like Apple's cursors, an address read later
// starts lower in the listing once new reviews arrived on top. A cursor in
// `gone` answers `goneStatus`; one in `failOnce` answers 500 the next time only.
struct ServedListing {
    std::mutex mutex;
    nlohmann::json reviews = nlohmann::json::array();
    std::set<std::string> gone;
    int goneStatus = 404;
    std::set<std::string> failOnce;

    nlohmann::json snapshot() {
        std::lock_guard lock(mutex);
        return reviews;
    }
};

std::string listingPageURL(const test::FakeAppStoreConnect& fake, const std::string& cursor) {
    return fake.url("/v1/apps/111/customerReviews?limit=200&sort=-createdDate&cursor=" + cursor);
}

void serveListing(test::FakeAppStoreConnect& fake, const std::shared_ptr<ServedListing>& listing,
                  std::size_t pageSize) {
    const std::string base = fake.url("/v1/apps/111/customerReviews?limit=200&sort=-createdDate&cursor=");
    fake.route("GET", kReviewsPath, [listing, pageSize, base](const FakeRequest& request) {
        const std::string cursor = request.queryValue("cursor").value_or("0");
        std::lock_guard lock(listing->mutex);
        if (listing->gone.count(cursor) > 0) {
            return FakeResponse::error(listing->goneStatus, "PARAMETER_ERROR.INVALID", "Invalid cursor",
                                       "The cursor is no longer valid.");
        }
        if (listing->failOnce.erase(cursor) > 0) return FakeResponse::appleError(500, "Try later.");
        const std::size_t offset = std::stoul(cursor);
        nlohmann::json data = nlohmann::json::array();
        for (std::size_t i = offset; i < listing->reviews.size() && i < offset + pageSize; ++i) {
            data.push_back(listing->reviews[i]);
        }
        std::optional<std::string> next;
        if (offset + pageSize < listing->reviews.size()) next = base + std::to_string(offset + pageSize);
        return FakeResponse::page(data, next);
    });
}

// `count` reviews prefix-count ... prefix-1, newest first, a minute apart on `day`.
nlohmann::json datedReviews(int count, const std::string& prefix, const std::string& day, const std::string& offset) {
    nlohmann::json list = nlohmann::json::array();
    for (int n = count; n >= 1; --n) {
        char time[16];
        std::snprintf(time, sizeof time, "T10:%02d:00", n);
        const std::string id = prefix + "-" + std::to_string(n);
        list.push_back(test::reviewResource(id, 1 + n % 5, "Title " + id, "Body " + id, "USA", "reviewer",
                                            day + time + offset));
    }
    return list;
}

void storeReviews(Warehouse& warehouse, const nlohmann::json& resources) {
    std::vector<ReviewRow> rows;
    for (const auto& r : resources) {
        const auto& a = r["attributes"];
        rows.push_back(ReviewRow{r["id"].get<std::string>(), "111", a["rating"].get<std::int64_t>(),
                                 a["title"].get<std::string>(),
                                 a["body"].get<std::string>(), a["territory"].get<std::string>(),
                                 a["reviewerNickname"].get<std::string>(), a["createdDate"].get<std::string>()});
    }
    warehouse.upsertReviews(rows);
}

// What a process killed now leaves once the next opening has looked at it:
// its run closed as interrupted, a source it left "syncing" in error.
void repairAsAfterAKill(Warehouse& warehouse) {
    warehouse.write([](Db& db) { db.exec("UPDATE sync_runs SET process_id = 0 WHERE finished_at IS NULL"); });
    warehouse.repairInterruptedSyncs();
}

// "incremental" claims that below the first stored review of the listing
// every review is stored: true when the stored cursor says so over a hole.
bool incrementalOverAHole(Warehouse& warehouse, const nlohmann::json& listing) {
    const auto state = warehouse.getSyncState("111", kReviews);
    if (!state || state->lastCursor != ReviewsCursor::historyComplete) return false;
    bool belowStored = false;
    for (const auto& review : listing) {
        const bool stored = warehouse.reviewExists(review["id"].get<std::string>());
        if (belowStored && !stored) return true;
        belowStored = belowStored || stored;
    }
    return false;
}

std::int64_t importedIn(const std::vector<std::string>& details) {
    if (details.empty()) return 0;
    return std::stoll(details.back().substr(std::string("Imported ").size()));
}

// The listing: 7 new reviews (n-7 newest) on top of 12 older ones (o-12
// newest), pages of 2. A run ends like a killed process right after storing
// a page (no closing write; the next opening finds it interrupted) or with a
// page answering 500, the listing changes (a newer review on top, the top
// review deleted, or a new review sharing a stored review's second listed
// right after it), and one more run must leave every listed review stored,
// counted as new once, and "incremental" never over a hole on the way.
TEST_F(ReviewsJobTest, ARunEndedAtAnyPageLosesNoReview) {
    const nlohmann::json older = datedReviews(12, "o", "2026-01-10", "-07:00");
    const nlohmann::json newer = datedReviews(7, "n", "2026-02-10", "-08:00");
    const nlohmann::json late = datedReviews(1, "late", "2026-02-11", "-08:00");
    const auto slice = [](const nlohmann::json& list, std::size_t from, std::size_t count) {
        nlohmann::json part = nlohmann::json::array();
        for (std::size_t i = from; i < from + count && i < list.size(); ++i) part.push_back(list[i]);
        return part;
    };
    const std::string page2 = listingPageURL(h.fake, "2");
    const std::string gone = listingPageURL(h.fake, "gone");
    // What changes in the listing between the two runs.
    enum class Then { lateOnTop, topDeleted, sameSecondAfter };
    struct Case {
        const char* name;
        std::size_t storedOlder;  // the newest ones
        std::size_t storedNewer;  // the newest ones
        std::optional<std::string> cursor;
        std::optional<int> endAfterPage;
        std::size_t requestsOfNextRun;
        Then then = Then::lateOnTop;
        std::string failOnce = {};  // a page answering 500 once: the run ends in error
        std::string twinOf = {};    // sameSecondAfter: the stored review the new "twin" comes right after
        std::string twinDate = {};  // its creation date: the same second, maybe written with another offset
    };
    const Case cases[] = {
        // Ended while reading the new reviews of a complete history.
        {"complete history", 12, 0, "incremental", 1, 5 + 1},
        {"complete history, ended later", 12, 0, "incremental", 3, 3 + 2},
        // Ended while catching up before the older part of a listing never
        // read to its end (the address kept when the listing had no new reviews).
        {"older part owed", 6, 0, "resume " + listingPageURL(h.fake, "6"), 1, 5 + 1 + 7},
        // Ended after the catch-up, while reading the older part.
        {"older part owed, ended in it", 6, 0, "resume " + listingPageURL(h.fake, "6"), 6, 2 + 7},
        // Ended again in the catch-up a killed run left.
        {"catch-up owed", 12, 2, "resume " + page2 + " until o-12", 1, 4 + 2},
        // A kept address the API no longer knows: dropped, the listing read from the top.
        {"kept address gone", 12, 2, "resume " + gone + " until o-12", std::nullopt, 2},
        {"kept address gone, ended", 12, 2, "resume " + gone + " until o-12 then " + page2, 1, 2 + 10},
        // The top review deleted after a run ended: the listing moves up by
        // one under the kept address.
        {"top deleted, ended reading the new reviews", 12, 0, "incremental", 1, 4 + 1, Then::topDeleted},
        {"top deleted, a routine update failed", 12, 0, "incremental", std::nullopt, 3 + 1, Then::topDeleted, "4"},
        {"top deleted, first backfill ended", 0, 0, std::nullopt, 3, 1 + 7, Then::topDeleted},
        // A new review in the second of the newest stored one, listed after it.
        {"same second as the newest stored", 12, 0, "incremental", std::nullopt, 2, Then::sameSecondAfter, {}, "n-7",
         "2026-02-10T19:07:00+01:00"},
        {"same second as the catch-up's boundary", 12, 0, "incremental", 1, 5 + 1, Then::sameSecondAfter, {}, "o-12",
         "2026-01-10T10:12:00-07:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.warehouse().write(
            [](Db& db) { db.exec("DELETE FROM reviews; DELETE FROM sync_state; DELETE FROM sync_runs;"); });
        auto listing = std::make_shared<ServedListing>();
        for (const auto& r : newer) listing->reviews.push_back(r);
        for (const auto& r : older) listing->reviews.push_back(r);
        listing->gone = {"gone"};
        if (!c.failOnce.empty()) listing->failOnce = {c.failOnce};
        serveListing(h.fake, listing, 2);
        storeReviews(h.warehouse(), slice(older, 0, c.storedOlder));
        storeReviews(h.warehouse(), slice(newer, 0, c.storedNewer));
        if (c.cursor) h.warehouse().setSyncState("111", kReviews, "2026-03-01T00:00:00Z", c.cursor, "ok", std::nullopt);
        const std::int64_t storedBefore = h.warehouse().reviewCount("111");

        std::vector<std::string> holes;  // the pages after which "incremental" lay over a hole
        int pagesStored = 0;
        const auto probe = [&](bool mayEnd) {
            return [&, mayEnd, listing](DataSourceKind) {
                ++pagesStored;
                if (incrementalOverAHole(h.warehouse(), listing->snapshot())) {
                    holes.push_back("page " + std::to_string(pagesStored));
                }
                return mayEnd && c.endAfterPage && pagesStored == *c.endAfterPage;
            };
        };
        h.engine = h.makeEngine();
        h.engine->setPageStoredProbe(probe(true));
        h.fake.clearRequests();
        history.clear();
        syncReviews();
        const std::int64_t firstRunNew = importedIn(importedDetails());
        std::size_t goneAsked = 0;
        for (const auto& r : h.fake.requestsTo(kReviewsPath)) goneAsked += r.queryValue("cursor") == "gone" ? 1 : 0;
        EXPECT_EQ(goneAsked, c.cursor && c.cursor->find(gone) != std::string::npos ? 1u : 0u)
            << "asked once, then dropped";
        if (c.endAfterPage || !c.failOnce.empty()) {
            EXPECT_TRUE(h.engine->running().empty());
            repairAsAfterAKill(h.warehouse());
            const auto state = h.warehouse().getSyncState("111", kReviews);
            EXPECT_EQ(state->status, "error");
            EXPECT_NE(state->lastCursor, "incremental");
            EXPECT_EQ(ReviewAnalysis::run(h.warehouse(), "111", 30).gaps.size(), 1u);
        }

        {
            std::lock_guard lock(listing->mutex);
            auto& reviews = listing->reviews;
            if (c.then == Then::lateOnTop) reviews.insert(reviews.begin(), late[0]);
            if (c.then == Then::topDeleted) reviews.erase(reviews.begin());
            if (c.then == Then::sameSecondAfter) {
                const auto stored = std::find_if(reviews.begin(), reviews.end(),
                                                 [&](const nlohmann::json& r) { return r["id"] == c.twinOf; });
                nlohmann::json twin = *stored;
                twin["id"] = "twin";
                twin["attributes"]["createdDate"] = c.twinDate;
                reviews.insert(stored + 1, twin);
            }
        }
        h.engine = h.makeEngine();
        h.engine->setPageStoredProbe(probe(false));
        h.fake.clearRequests();
        history.clear();
        syncReviews();

        EXPECT_EQ(h.fake.requestsTo(kReviewsPath).size(), c.requestsOfNextRun);
        for (const auto& r : h.fake.requestsTo(kReviewsPath)) EXPECT_NE(r.queryValue("cursor"), "gone");
        const nlohmann::json all = listing->snapshot();
        for (const auto& review : all) {
            EXPECT_TRUE(h.warehouse().reviewExists(review["id"].get<std::string>())) << review["id"];
        }
        const std::int64_t deleted = c.then == Then::topDeleted ? 1 : 0;  // stored, no longer listed
        EXPECT_EQ(h.warehouse().reviewCount("111"), static_cast<std::int64_t>(all.size()) + deleted);
        EXPECT_EQ(firstRunNew + importedIn(importedDetails()),
                  static_cast<std::int64_t>(all.size()) + deleted - storedBefore)
            << "each new review counted once";
        const auto state = h.warehouse().getSyncState("111", kReviews);
        EXPECT_EQ(state->status, "ok");
        EXPECT_EQ(state->lastCursor, "incremental");
        EXPECT_TRUE(ReviewAnalysis::run(h.warehouse(), "111", 30).gaps.empty());
        EXPECT_EQ(holes, std::vector<std::string>{});
    }
}

// The app quit (a stop request) during a first sync, or during the second
// one before any finished: the reviews it stored are there, no sync has
// finished, and the analysis names what may be missing rather than saying
// the reviews were never synced.
TEST_F(ReviewsJobTest, AQuitFirstSyncNamesWhatMayBeMissing) {
    const std::string older(ReviewAnalysis::kIncompleteHistoryGap);
    const std::string recent(ReviewAnalysis::kCutCatchUpGap);
    auto listing = std::make_shared<ServedListing>();
    for (const auto& r : datedReviews(9, "o", "2026-01-10", "-07:00")) listing->reviews.push_back(r);
    serveListing(h.fake, listing, 2);
    const auto quitAfterPage = [&](int page) {
        h.engine = h.makeEngine();
        auto pages = std::make_shared<int>(0);
        SyncEngine* engine = h.engine.get();
        h.engine->setPageStoredProbe([pages, page, engine](DataSourceKind) {
            if (++*pages == page) engine->requestStop();
            return false;
        });
        syncReviews();
    };

    quitAfterPage(2);
    EXPECT_EQ(h.warehouse().reviewCount("111"), 4);
    auto state = h.warehouse().getSyncState("111", kReviews);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->lastSyncedAt, std::nullopt) << "no sync has finished";
    EXPECT_EQ(ReviewAnalysis::run(h.warehouse(), "111", 30).gaps, std::vector<std::string>{older});

    // Two new reviews on top, and the next run quit on the first of them:
    // the recent ones in between are owed as well as the older part.
    {
        std::lock_guard lock(listing->mutex);
        for (const auto& r : datedReviews(3, "n", "2026-02-10", "-08:00")) {
            listing->reviews.insert(listing->reviews.begin(), r);
        }
    }
    quitAfterPage(1);
    state = h.warehouse().getSyncState("111", kReviews);
    EXPECT_EQ(state->lastSyncedAt, std::nullopt);
    EXPECT_EQ(h.warehouse().reviewCount("111"), 6);
    EXPECT_EQ(ReviewAnalysis::run(h.warehouse(), "111", 30).gaps, (std::vector<std::string>{recent, older}));

    // A run that reads everything leaves nothing owed.
    h.engine = h.makeEngine();
    syncReviews();
    EXPECT_EQ(h.warehouse().reviewCount("111"), 12);
    EXPECT_TRUE(ReviewAnalysis::run(h.warehouse(), "111", 30).gaps.empty());
}

// A transient failure during a routine update costs the next run only the
// pages down to the review that was the newest stored before, not the
// whole older history.
TEST_F(ReviewsJobTest, ATransientFailureInARoutineUpdateResumesDownToTheStoredReviews) {
    const nlohmann::json older = datedReviews(40, "o", "2026-01-10", "-07:00");
    const nlohmann::json newer = datedReviews(5, "n", "2026-02-10", "-08:00");
    auto listing = std::make_shared<ServedListing>();
    for (const auto& r : newer) listing->reviews.push_back(r);
    for (const auto& r : older) listing->reviews.push_back(r);
    listing->failOnce = {"2"};
    serveListing(h.fake, listing, 2);
    storeReviews(h.warehouse(), older);
    h.warehouse().setSyncState("111", kReviews, "2026-03-01T00:00:00Z", "incremental", "ok", std::nullopt);

    syncReviews();
    auto state = h.warehouse().getSyncState("111", kReviews);
    EXPECT_EQ(state->status, "error");
    EXPECT_EQ(state->lastCursor, "resume " + h.fake.url("/v1/apps/111/customerReviews?limit=200&sort=-createdDate") +
                                     " until o-40")
        << "page 1, the last one stored";
    EXPECT_EQ(h.warehouse().reviewCount("111"), 42);

    h.fake.clearRequests();
    syncReviews();
    const auto requests = h.fake.requestsTo(kReviewsPath);
    ASSERT_EQ(requests.size(), 5u) << "pages 1 to 3 down to o-40, page 4 past its second, then the top page; "
                                      "not all 23";
    EXPECT_EQ(requests[0].queryValue("cursor"), std::nullopt);
    EXPECT_EQ(requests[1].queryValue("cursor"), "2");
    EXPECT_EQ(requests[2].queryValue("cursor"), "4");
    EXPECT_EQ(requests[3].queryValue("cursor"), "6");
    EXPECT_EQ(requests[4].queryValue("cursor"), std::nullopt);
    EXPECT_EQ(h.warehouse().reviewCount("111"), 45);
    state = h.warehouse().getSyncState("111", kReviews);
    EXPECT_EQ(state->status, "ok");
    EXPECT_EQ(state->lastCursor, "incremental");
    EXPECT_EQ(count("SELECT rows_written FROM sync_runs ORDER BY id DESC LIMIT 1"), 3);
}

// A routine update that meets more new reviews than one run reads stops at
// its page limit above the reviews stored before it: the analysis names the
// recent reviews in between as what may be missing, not older ones.
TEST_F(ReviewsJobTest, AnUpdateCutAtThePageLimitOwesTheRecentReviewsInBetween) {
    const nlohmann::json older = datedReviews(10, "o", "2026-01-10", "-07:00");
    nlohmann::json listing = secondsApart(test::reviewResources(20'100));
    for (const auto& r : older) listing.push_back(r);
    h.fake.routePaged(kReviewsPath, listing, 200);
    storeReviews(h.warehouse(), older);
    h.warehouse().setSyncState("111", kReviews, "2026-03-01T00:00:00Z", "incremental", "ok", std::nullopt);
    const auto analysisGaps = [&] { return ReviewAnalysis::run(h.warehouse(), "111", 30).gaps; };

    syncReviews();
    EXPECT_EQ(h.warehouse().reviewCount("111"), 20'010);
    auto state = h.warehouse().getSyncState("111", kReviews);
    EXPECT_EQ(state->status, "ok");
    EXPECT_EQ(state->lastCursor,
              "resume " + listingPageURL(h.fake, "19800") + " until o-10");
    EXPECT_EQ(analysisGaps(), std::vector<std::string>{std::string(ReviewAnalysis::kCutCatchUpGap)});

    syncReviews();
    EXPECT_EQ(h.warehouse().reviewCount("111"), 20'110);
    EXPECT_EQ(h.warehouse().getSyncState("111", kReviews)->lastCursor, "incremental");
    EXPECT_TRUE(analysisGaps().empty());
}

// Only an answer that asking again cannot change drops a kept address; a
// key, access or rate problem fails the run and keeps it for the next one.
TEST_F(ReviewsJobTest, AKeptAddressIsDroppedOnlyWhenRefusedForGood) {
    const nlohmann::json older = datedReviews(4, "o", "2026-01-10", "-07:00");
    const nlohmann::json newer = datedReviews(3, "n", "2026-02-10", "-08:00");
    const std::string kept = "resume " + listingPageURL(h.fake, "gone") + " until o-4";
    const struct {
        int status;
        bool dropped;
    } cases[] = {{400, true}, {404, true}, {410, true}, {401, false}, {403, false}, {429, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        h.warehouse().write([](Db& db) { db.exec("DELETE FROM reviews; DELETE FROM sync_state;"); });
        auto listing = std::make_shared<ServedListing>();
        for (const auto& r : newer) listing->reviews.push_back(r);
        for (const auto& r : older) listing->reviews.push_back(r);
        listing->gone = {"gone"};
        listing->goneStatus = c.status;
        serveListing(h.fake, listing, 2);
        storeReviews(h.warehouse(), older);
        h.warehouse().setSyncState("111", kReviews, "2026-03-01T00:00:00Z", kept, "error", "HTTP 500: Try later.");
        h.fake.clearRequests();

        syncReviews();

        const auto state = h.warehouse().getSyncState("111", kReviews);
        if (c.dropped) {
            EXPECT_EQ(h.fake.requestsTo(kReviewsPath).size(), 1u + 4u) << "the kept address, then the whole listing";
            EXPECT_EQ(h.warehouse().reviewCount("111"), 7);
            EXPECT_EQ(state->status, "ok");
            EXPECT_EQ(state->lastCursor, "incremental");
        } else {
            EXPECT_EQ(h.warehouse().reviewCount("111"), 4);
            EXPECT_EQ(state->status, "error");
            EXPECT_EQ(state->lastCursor, kept);
        }
    }
}

TEST(ReviewsCursorTest, StoredTextsReadBackAsWritten) {
    using ReviewsCursor::Owed;
    const std::string a = "https://api.example/v1/apps/1/customerReviews?cursor=AB";
    const std::string b = "https://api.example/v1/apps/1/customerReviews?cursor=CD";
    const Owed forms[] = {
        Owed{},
        Owed{std::nullopt, {}, a},
        Owed{a, "rev-1", std::nullopt},
        Owed{a, "rev 1%", b},
    };
    for (const Owed& owed : forms) {
        SCOPED_TRACE(ReviewsCursor::format(owed));
        EXPECT_EQ(ReviewsCursor::parse(ReviewsCursor::format(owed)), owed);
    }
    EXPECT_EQ(ReviewsCursor::format(Owed{}), "incremental");
    EXPECT_EQ(ReviewsCursor::format(Owed{a, "rev 1%", b}), "resume " + a + " until rev%201%25 then " + b);
    // Read again from the top: none, earlier versions' "full", anything unreadable.
    for (const std::optional<std::string>& text :
         {std::optional<std::string>(), std::optional<std::string>("full"), std::optional<std::string>("resume "),
          std::optional<std::string>("resume " + a + " until"),
          std::optional<std::string>("resume " + a + " then " + b),
          std::optional<std::string>("resume " + a + " until x%2 then " + b)}) {
        EXPECT_FALSE(ReviewsCursor::parse(text)) << text.value_or("none");
    }
}

// A stop reads on past the reviews of its second: the same instant written
// with any offset is one second; a text naming no instant matches none.
TEST(ReviewsCursorTest, CreationDatesNameTheirSecond) {
    const std::int64_t second = 1'770'746'820;  // 2026-02-10T18:07:00Z
    for (const char* text : {"2026-02-10T18:07:00Z", "2026-02-10T10:07:00-08:00", "2026-02-11T03:37:00+09:30",
                             "2026-02-10T10:07:00.999-0800", "2026-02-10t18:07:00z"}) {
        EXPECT_EQ(ReviewsCursor::createdSecond(text), second) << text;
    }
    EXPECT_EQ(ReviewsCursor::createdSecond("2026-02-10T18:07:01Z"), second + 1);
    EXPECT_EQ(ReviewsCursor::createdSecond("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ReviewsCursor::createdSecond("2024-02-29T00:00:00Z"), 1'709'164'800);
    for (const char* text : {"", "2026-02-10", "2026-02-10T18:07:00", "2026-02-30T18:07:00Z",
                             "2026-02-10T24:07:00Z", "2026-02-10T18:07:00+25:00", "2026-02-10T18:07:00Zx",
                             "2026-02-10T18:07:00.Z", "2026-02-10 18:07:00Z", "2026-02-1xT18:07:00Z"}) {
        EXPECT_FALSE(ReviewsCursor::createdSecond(text)) << text;
    }
}

}  // namespace
}  // namespace qelt
