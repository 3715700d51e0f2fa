#include <gtest/gtest.h>

#include "SyncHarness.h"
#include "support/ReviewsFixtures.h"

namespace qelt {
namespace {

using test::FakeRequest;
using test::FakeResponse;

constexpr auto kReviews = DataSourceKind::reviews;
const char* kReviewsPath = "/v1/apps/111/customerReviews";
const char* kSummariesPath = "/v1/apps/111/customerReviewSummarizations";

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
    h.fake.routePaged(kReviewsPath, test::reviewResources(450), 200);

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
    EXPECT_EQ(state->lastCursor, "full");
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
    nlohmann::json newer = test::reviewResources(2, "new");
    for (const auto& review : test::reviewResources(450)) newer.push_back(review);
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
    nlohmann::json page = nlohmann::json::array();
    page.push_back({{"id", "no-attributes"}});
    page.push_back({{"id", 42}, {"attributes", {{"rating", 5}}}});
    page.push_back({{"id", "bare"}, {"attributes", nlohmann::json::object()}});
    page.push_back(test::reviewResource("full", 4, "Nice", "Body"));
    page.push_back(test::reviewResource("known", 1, "x", "y"));
    page.push_back(test::reviewResource("after", 1, "x", "y"));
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

}  // namespace
}  // namespace qelt
