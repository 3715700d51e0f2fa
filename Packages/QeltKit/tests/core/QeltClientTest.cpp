// The App Store Connect client against the fake server on loopback: signed
// requests, address building, paging, rate-limit retry, error mapping and the
// address checks that keep the token at home.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/QeltClient.h"
#include "support/FakeAppStoreConnect.h"
#include "support/ScopedEnv.h"
#include "support/TestKeys.h"

namespace qelt {
namespace {

using namespace std::chrono_literals;
using test::FakeAppStoreConnect;
using test::FakeRequest;
using test::FakeResponse;

// The index goes into the id, so r0, r1 and so on are told apart: a listing put together from
// pages equals the original only if no item was lost, repeated or moved.
nlohmann::json resource(int i) { return {{"type", "customerReviews"}, {"id", "r" + std::to_string(i)}}; }

// The attributes are passed through as given, so a test can leave out a name or a bundleId and see
// how the client treats the incomplete app.
nlohmann::json appResource(const std::string& id, const nlohmann::json& attributes) {
    return {{"type", "apps"}, {"id", id}, {"attributes", attributes}};
}

// GoogleTest builds a new fixture object for each test, so routes, recorded requests and recorded
// waits start empty and no test depends on another having run.
class QeltClientTest : public ::testing::Test {
protected:
    // Must stay declared before the client: members are built in this order, and the client's
    // initializer reads its credentials and options from the server. Destruction runs the other
    // way, so the client goes first.
    FakeAppStoreConnect fake;
    QeltClient client{fake.credentials(), fake.clientOptions()};
};

TEST_F(QeltClientTest, GetJSONSendsSignedRequestWithEncodedQuery) {
    fake.route("GET", "/v1/apps", [](const FakeRequest&) { return FakeResponse::json({{"data", {1, 2}}}); });
    // The first value holds characters with a meaning of their own in a query (&, =, +), a space,
    // a slash and a letter outside ASCII. The last parameter has no value, and its name must still
    // be sent.
    const JSONObject result = client.getJSON("v1/apps", {{"filter[bundleId]", "com.a&b=c d/é+"},
                                                         {"limit", "200"},
                                                         {"flag", std::nullopt}});
    ASSERT_NE(result["data"], nullptr);
    EXPECT_EQ(*result["data"], nlohmann::json({1, 2}));
    // Looking up a key the answer lacks gives a null pointer, not an exception, so callers test
    // the pointer before they follow it.
    EXPECT_EQ(result["missing"], nullptr);

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    const FakeRequest& r = requests[0];
    EXPECT_TRUE(r.tokenValid) << r.tokenProblem;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    ASSERT_EQ(r.query.size(), 3u);
    // The fake has decoded the query again, so equality here means the value made the round trip
    // unchanged, the plus sign included.
    EXPECT_EQ(r.query[0], (std::pair<std::string, std::string>{"filter[bundleId]", "com.a&b=c d/é+"}));
    EXPECT_EQ(r.query[1], (std::pair<std::string, std::string>{"limit", "200"}));
    EXPECT_EQ(r.query[2].first, "flag");
    // Nothing of the value leaks into the query's structure.
    EXPECT_EQ(r.target.find(' '), std::string::npos);
    // Three parameters need two separators. The & inside the bundle id would make it three if it
    // were sent as it stands.
    EXPECT_EQ(std::count(r.target.begin(), r.target.end(), '&'), 2);

    // Forgets the request above, so that at(0) below is the next one sent.
    fake.clearRequests();
    (void)client.getJSON("v1/apps");
    EXPECT_EQ(fake.requests().at(0).target, "/v1/apps");  // no query part at all
}

TEST_F(QeltClientTest, PathSegmentsAreEncodedAndCannotClimbOut) {
    fake.routePrefix("GET", "/v1/apps/", [](const FakeRequest&) { return FakeResponse::json(nlohmann::json::object()); });
    (void)client.getJSON("v1/apps/../x y?z#w/customerReviews");
    const FakeRequest r = fake.requests().at(0);
    // The slashes of the path go on separating segments, and within a segment the rest is encoded:
    // ".." becomes %2E%2E and so does not lead a level up, while ? and # become %3F and %23 and
    // cannot begin a query or a fragment.
    EXPECT_EQ(r.target, "/v1/apps/%2E%2E/x%20y%3Fz%23w/customerReviews");
    EXPECT_TRUE(r.query.empty());
}

TEST_F(QeltClientTest, PostJSONSendsCompactBody) {
    // Echoes the parsed body and answers 201, so the test also shows that a success other than 200
    // is read as a normal result.
    fake.route("POST", "/v1/analyticsReportRequests", [](const FakeRequest& r) {
        return FakeResponse::json({{"echo", nlohmann::json::parse(r.body)}}, 201);
    });
    const nlohmann::json body = {{"data", {{"type", "analyticsReportRequests"}, {"attributes", {{"accessType", "ONGOING"}}}}}};
    const JSONObject result = client.postJSON("v1/analyticsReportRequests", body);
    EXPECT_EQ(*result["echo"], body);
    const FakeRequest r = fake.requests().at(0);
    // Compares the bytes, not the parsed value: dump() without an indent writes no whitespace, so
    // a pretty-printed body would fail here although it means the same.
    EXPECT_EQ(r.body, body.dump());
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_TRUE(r.tokenValid) << r.tokenProblem;
}

TEST_F(QeltClientTest, PaginateFollowsThreePagesToTheEnd) {
    nlohmann::json all = nlohmann::json::array();
    for (int i = 0; i < 7; ++i) all.push_back(resource(i));
    // Seven items in pages of three make pages of 3, 3 and 1. The cursor is the offset of a page's
    // first item, so the requests carry no cursor, then 3, then 6.
    fake.routePaged("/v1/apps/1/customerReviews", all, 3);

    std::vector<std::size_t> sizes;
    nlohmann::json seen = nlohmann::json::array();
    client.paginate("v1/apps/1/customerReviews", {{"limit", "3"}, {"sort", "-createdDate"}}, 100,
                    [&](const nlohmann::json& page) {
                        sizes.push_back(page.size());
                        for (const auto& r : page) seen.push_back(r);
                        return true;
                    });
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 1}));
    // The sizes alone would not show a page read twice or out of order; the joined items do.
    EXPECT_EQ(seen, all);
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) EXPECT_TRUE(r.tokenValid) << r.tokenProblem;
    // The first request is built from the path and the query given; the cursor comes in with the
    // next links that are followed after it.
    EXPECT_EQ(requests[0].queryValue("cursor"), std::nullopt);
    EXPECT_EQ(requests[2].queryValue("cursor"), "6");
}

TEST_F(QeltClientTest, PaginateLimitsAndStops) {
    nlohmann::json all = nlohmann::json::array();
    for (int i = 0; i < 6; ++i) all.push_back(resource(i));
    fake.routePaged("/v1/items", all, 2);
    int calls = 0;
    // The comma operator counts the page and then yields true, which tells paginate to go on.
    auto count = [&](const nlohmann::json&) { return ++calls, true; };

    // A limit of zero pages returns before anything is sent, so the callback is not run and the
    // server sees no request.
    client.paginate("v1/items", {}, 0, count);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(fake.requestCount(), 0u);

    client.paginate("v1/items", {}, 1, count);  // one page even though a next link exists
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(fake.requestCount(), 1u);

    fake.clearRequests();
    // Returning false ends the paging after the page just handed over, though the limit of 100 is
    // far off and a next link exists.
    client.paginate("v1/items", {}, 100, [&](const nlohmann::json&) { return false; });
    EXPECT_EQ(fake.requestCount(), 1u);

    // A callback's error ends paging with that error.
    EXPECT_THROW(client.paginate("v1/items", {}, 100, [](const nlohmann::json&) -> bool { throw std::logic_error("x"); }),
                 std::logic_error);
}

// Each page learns where the listing goes on, so a caller can store the
// page together with the address to read next: the next link, none at the
// end, and the page's own address when its next link is refused.
TEST_F(QeltClientTest, EachPageIsHandedTheAddressThatFollowsIt) {
    // Five items in pages of two start at the offsets 0, 2 and 4. The callback is therefore told
    // cursor=2, then cursor=4, then nothing after the last page.
    nlohmann::json all = nlohmann::json::array();
    for (int i = 0; i < 5; ++i) all.push_back(resource(i));
    fake.routePaged("/v1/items", all, 2);
    std::vector<std::optional<std::string>> following;
    std::optional<std::string> next = fake.url("/v1/items?cursor=0");
    // `next` is both input and output: it gives the address to start from, and the call leaves in
    // it where reading would go on. It is empty once the listing is finished.
    client.paginateFromWithNext(next, 10, [&](const nlohmann::json&, const std::optional<std::string>& f) {
        following.push_back(f);
        return true;
    });
    EXPECT_EQ(following, (std::vector<std::optional<std::string>>{fake.url("/v1/items?cursor=2"),
                                                                  fake.url("/v1/items?cursor=4"), std::nullopt}));
    EXPECT_FALSE(next);

    const std::string own = fake.url("/v1/apps?cursor=5");
    fake.route("GET", "/v1/apps", [](const FakeRequest&) {
        // The page itself is good and only its next link leads to another host, which separates
        // handing over the page from following the link.
        return FakeResponse::page(nlohmann::json::array({resource(1)}), "https://evil.example/v1/apps?cursor=6");
    });
    following.clear();
    next = own;
    // The callback runs before the error is thrown, so the page that was fetched is not lost to
    // the caller.
    EXPECT_THROW(client.paginateFromWithNext(next, 10,
                                             [&](const nlohmann::json&, const std::optional<std::string>& f) {
                                                 following.push_back(f);
                                                 return true;
                                             }),
                 UnsafeURLError);
    EXPECT_EQ(following, std::vector<std::optional<std::string>>{own});
    // After the error `next` still names the page that carried the refused link. A caller that
    // stored this address starts again at that page instead of skipping ahead or taking the
    // listing for finished.
    EXPECT_EQ(next, own);
}

TEST_F(QeltClientTest, PageWithoutDataReachesCallbackEmptyAndPagingGoesOn) {
    const std::string next = fake.url("/v1/more?cursor=1");
    // The answer has a next link but no "data" key at all, which must count as an empty page and
    // not as the end of the listing.
    fake.route("GET", "/v1/sparse", [next](const FakeRequest&) {
        return FakeResponse::json({{"links", {{"next", next}}}});
    });
    fake.route("GET", "/v1/more", [](const FakeRequest&) { return FakeResponse::page(nlohmann::json::array({resource(1)})); });
    std::vector<nlohmann::json> pages;
    client.paginate("v1/sparse", {}, 10, [&](const nlohmann::json& p) { return pages.push_back(p), true; });
    ASSERT_EQ(pages.size(), 2u);
    // The callback gets an empty array and not a JSON null, so it can loop over a page without
    // checking its type first.
    EXPECT_TRUE(pages[0].is_array());
    EXPECT_TRUE(pages[0].empty());
    EXPECT_EQ(pages[1].size(), 1u);
}

TEST_F(QeltClientTest, NextLinkToAnotherOriginIsRefused) {
    FakeAppStoreConnect other;  // another port on the same host
    // With the token check off, this server would answer a stray request with a normal page. A
    // followed link would then show up as a missing error and a request count above zero, not as a
    // refusal by the server.
    other.setRequireToken(false);
    other.routePrefix("GET", "/", [](const FakeRequest&) { return FakeResponse::page(nlohmann::json::array({resource(9)})); });

    // The first three links differ from the client's base in one part of the origin each, so a
    // check that left out port, host or scheme would let one of them through.
    const std::string foreign[] = {
        other.url("/v1/apps?cursor=2"),                                   // other port
        "http://127.0.0.2:" + std::to_string(fake.port()) + "/v1/apps",   // other host
        "https://127.0.0.1:" + std::to_string(fake.port()) + "/v1/apps",  // other scheme
        "https://evil.example/v1/apps?cursor=2",
    };
    for (const auto& link : foreign) {
        SCOPED_TRACE(link);
        fake.clearRequests();
        // The link is captured by value, so the handler stays valid after the loop variable is
        // gone; the last of these handlers is used again below the loop.
        fake.route("GET", "/v1/apps", [link](const FakeRequest&) { return FakeResponse::page(nlohmann::json::array({resource(1)}), link); });
        int pages = 0;
        EXPECT_THROW(client.paginate("v1/apps", {}, 10, [&](const nlohmann::json&) { return ++pages, true; }),
                     UnsafeURLError);
        // One page and one request: the first page is delivered, then its link is refused before a
        // second request goes out.
        EXPECT_EQ(pages, 1);
        EXPECT_EQ(fake.requestCount(), 1u);
    }
    EXPECT_EQ(other.requestCount(), 0u);
    // The same check guards a complete address handed in directly.
    EXPECT_THROW((void)client.getJSONAbsolute(other.url("/v1/apps")), UnsafeURLError);
    EXPECT_EQ(other.requestCount(), 0u);
    // The handler left over from the loop still answers with a foreign next link. Fetching a
    // single address does not follow that link, so nothing is thrown.
    EXPECT_NO_THROW((void)client.getJSONAbsolute(fake.url("/v1/apps")));
}

TEST_F(QeltClientTest, RateLimitedThenSuccess) {
    fake.routeSequence("GET", "/v1/apps",
                       {FakeResponse::rateLimited(), FakeResponse::rateLimited("3"),
                        FakeResponse::json({{"data", nlohmann::json::array()}})});
    const JSONObject result = client.getJSON("v1/apps");
    EXPECT_TRUE(result["data"]->is_array());
    // The first 429 names no delay and gets the default of 2 s. The second asks for 3 s, which
    // replaces the 4 s that the second attempt would otherwise wait.
    EXPECT_EQ(fake.sleeps(), (std::vector<std::chrono::nanoseconds>{2s, 3s}));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) EXPECT_TRUE(r.tokenValid);
}

TEST_F(QeltClientTest, RateLimitedFiveTimesFails) {
    // The sequence holds one answer, which the fake repeats for each further request; the five
    // requests counted below depend on that.
    fake.routeSequence("POST", "/v1/x", {FakeResponse::rateLimited()});
    try {
        (void)client.postJSON("v1/x", {{"a", 1}});
        FAIL() << "no error";
    } catch (const QeltAPIError& e) {
        EXPECT_EQ(e.kind(), QeltAPIError::Kind::RateLimited);
        EXPECT_STREQ(e.what(), "Rate limited by App Store Connect. Retrying…");
        EXPECT_EQ(e.statusCode(), 429);
        EXPECT_FALSE(e.fixHint().has_value());
        // The answer carried no Retry-After header, so the error has no delay to pass on; the
        // default waits are not reported as if the server had asked for them.
        EXPECT_FALSE(e.retryAfter().has_value());
    }
    // Five tries have four waits between them, growing by 2 s each time. After the fifth 429 the
    // error comes at once, without a wait that would lead to nothing.
    EXPECT_EQ(fake.sleeps(), (std::vector<std::chrono::nanoseconds>{2s, 4s, 6s, 8s}));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 5u);
    for (const auto& r : requests) EXPECT_EQ(r.body, R"({"a":1})");  // the same body every time
}

TEST(RateLimitDelayTest, RetryAfterValues) {
    // Attempts count from zero and the fallback is 2 s times (attempt + 1), so attempt 3 gives 8
    // s. A header counts when the whole text is a finite number of seconds, not negative, that
    // fits the duration: "0.25" gives 250 ms, while a date or "3 " with its trailing space falls
    // back. 99999999999 s would be 1e20 ns, beyond the roughly 9.2e18 that a signed 64-bit count
    // holds.
    const struct {
        std::optional<std::string> header;
        int attempt;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {std::nullopt, 0, 2s}, {std::nullopt, 3, 8s},
        {"3", 0, 3s},          {"0.25", 1, 250ms},
        {"0", 2, 0s},          {"Wed, 21 Oct 2026 07:28:00 GMT", 1, 4s},
        {"-1", 0, 2s},         {"inf", 0, 2s},
        {"nan", 0, 2s},        {"1e400", 0, 2s},
        {"99999999999", 0, 2s}, {"3 ", 0, 2s},
        {"+5", 0, 5s},          {"", 2, 6s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)"));
        HttpResponse response;
        response.status = 429;
        // A missing header and an empty one are separate cases: nullopt adds no header, while ""
        // adds one without a value. Both end in the fallback.
        if (c.header) response.headers.emplace_back("retry-after", *c.header);
        EXPECT_EQ(rateLimitDelay(response, c.attempt), c.expected);
    }
}

TEST_F(QeltClientTest, BackOffIsCancellable) {
    // An hour's delay, so the test can end soon only if the stop request cuts the wait short.
    fake.routeSequence("GET", "/v1/apps", {FakeResponse::rateLimited("3600")});
    std::stop_source stop;
    QeltClientOptions options = fake.clientOptions();
    options.sleeper = sleepFor;  // the real one
    QeltClient real(fake.credentials(), options);
    // Holds the stop back until the server has counted a request, so the call is under way when it
    // is cancelled. `done` is the thread's own token, not `stop`: the jthread destructor sets it,
    // so the loop ends and the join returns even if no request ever arrives.
    std::jthread canceller([&](std::stop_token done) {
        while (fake.requestCount() == 0 && !done.stop_requested()) std::this_thread::yield();
        stop.request_stop();
    });
    EXPECT_THROW((void)real.getJSON("v1/apps", {}, stop.get_token()), CancellationError);
    // The cancelled wait is not followed by another try.
    EXPECT_EQ(fake.requestCount(), 1u);

    // Already stopped: nothing is sent.
    fake.clearRequests();
    // A stop source cannot be reset, so its token is already stopped when this call begins.
    EXPECT_THROW((void)real.getJSON("v1/apps", {}, stop.get_token()), CancellationError);
    EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(QeltClientTest, WaitingForAnAnswerIsCancellable) {
    // Shared with the handler, which may still be running after this body ends.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // The handler keeps its own reference to the flag and gives no answer until it is set, which
    // happens after the call below has returned. The call can therefore end only by the cancel,
    // not by an answer.
    fake.route("GET", "/v1/slow", [release](const FakeRequest&) {
        while (!*release) std::this_thread::sleep_for(5ms);
        return FakeResponse::json(nlohmann::json::object());
    });
    std::stop_source stop;
    // Waits until the request has reached the server, so the stop meets a call that waits for its
    // answer and not one that has yet to send.
    std::jthread canceller([&](std::stop_token done) {
        while (fake.requestCount() == 0 && !done.stop_requested()) std::this_thread::sleep_for(1ms);
        stop.request_stop();
    });
    EXPECT_THROW((void)client.getJSON("v1/slow", {}, stop.get_token()), CancellationError);
    *release = true;
}

TEST_F(QeltClientTest, EachStatusMapsToItsError) {
    using K = QeltAPIError::Kind;
    const std::string hint401 =
        "Re-check Issuer ID, Key ID, and .p8 from the same Team key row. Confirm Access is Admin — not Developer or "
        "App Manager.";
    const std::string hint403 =
        "Under Access, choose Admin — not Developer or App Manager. Generate a new Team key, then replace the Key ID "
        "and .p8 in Korvani. The Issuer ID stays the same.";
    const std::string hint404 = "Report may not exist for that day (no events), or is not published yet (~8am PT).";
    const std::string hint410 = "Daily sales reports are only retained for 365 days.";
    // Statuses 403, 404 and 410 have kinds of their own; the others here share Http and are told
    // apart by the status code. A hint goes with 401, 403, 404 and 410, and the server errors have
    // none.
    const struct {
        FakeResponse response;
        K kind;
        std::string description;
        std::optional<std::string> hint;
        std::optional<int> status;
    } cases[] = {
        {FakeResponse::appleError(401, "Bad token"), K::Http, "HTTP 401: Bad token", hint401, 401},
        {FakeResponse::appleError(403, "The API key in use does not allow this request"), K::Forbidden,
         "Forbidden: The API key in use does not allow this request. Developer and App Manager keys are too limited "
         "— use an Admin Team key for analytics, sales, and finance.",
         hint403, 403},
        {FakeResponse::appleError(404, "There were no sales for the date specified."), K::NotFound,
         "Not found: There were no sales for the date specified.", hint404, 404},
        {FakeResponse::appleError(410, "Too old."), K::Gone, "Gone: Too old.", hint410, 410},
        {FakeResponse::appleError(500, "Boom"), K::Http, "HTTP 500: Boom", std::nullopt, 500},
        {FakeResponse::appleError(503, "Later"), K::Http, "HTTP 503: Later", std::nullopt, 503},
        // Only a title: the title; not JSON: the whole body; empty: nothing after ": ".
        {FakeResponse::json({{"errors", {{{"status", "404"}, {"title", "Just a title"}}}}}, 404), K::NotFound,
         "Not found: Just a title", hint404, 404},
        {FakeResponse::text("<html>gateway</html>", 502), K::Http, "HTTP 502: <html>gateway</html>", std::nullopt,
         502},
        {FakeResponse::text("", 500), K::Http, "HTTP 500: ", std::nullopt, 500},
        // Not JSON for a NUL byte in it: the body is the message (a description
        // text ends at the NUL; the body is kept whole).
        {FakeResponse::text(std::string(R"({"errors":[{"detail":"Boom"}]})") + '\0' + "tail", 500), K::Http,
         R"(HTTP 500: {"errors":[{"detail":"Boom"}]})", std::nullopt, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Copies the answer into the handler and takes the place of the route set for the case
        // before.
        fake.route("GET", "/v1/status", [r = c.response](const FakeRequest&) { return r; });
        try {
            (void)client.getJSON("v1/status");
            ADD_FAILURE() << "no error";
        } catch (const QeltAPIError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.errorDescription(), c.description);
            EXPECT_EQ(e.fixHint(), c.hint);
            EXPECT_EQ(e.statusCode(), c.status);
            // The raw body is compared for the Http kind alone. In the NUL case it must still hold
            // the bytes after the NUL, which the description above no longer shows.
            if (c.kind == K::Http) {
                EXPECT_EQ(e.body(), c.response.body);
            }
        }
    }
}

TEST_F(QeltClientTest, AnswerBodies) {
    fake.route("GET", "/v1/empty", [](const FakeRequest&) { return FakeResponse::text("", 200); });
    fake.route("GET", "/v1/array", [](const FakeRequest&) { return FakeResponse::json({1, 2, 3}); });
    fake.route("GET", "/v1/garbage", [](const FakeRequest&) { return FakeResponse::text("{not json", 200); });
    // A whole object before a NUL byte: the rest is no JSON, so neither is the answer.
    fake.route("GET", "/v1/nul", [](const FakeRequest&) {
        // The NUL is added as a single character because a string built from a literal ends at its
        // first NUL, which would silently drop the second object from the test.
        return FakeResponse::text(std::string(R"({"data": []})") + '\0' + R"({"data": 1})", 200);
    });
    // Well-formed but nested 100000 levels deep, and an array at the top: it must come back as the
    // client's own error, however deep the text goes.
    fake.route("GET", "/v1/deep", [](const FakeRequest&) {
        return FakeResponse::text(std::string(100000, '[') + std::string(100000, ']'), 200);
    });
    // A success with an empty body counts as an empty object, not as a decoding error.
    EXPECT_TRUE(client.getJSON("v1/empty").value.empty());
    // Not an object, or not JSON at all: the client's own decoding error,
    // never the JSON reader's message.
    for (const char* path : {"v1/array", "v1/garbage", "v1/nul"}) {
        try {
            (void)client.getJSON(path);
            ADD_FAILURE() << path << ": no error";
        } catch (const QeltAPIError& e) {
            EXPECT_EQ(e.kind(), QeltAPIError::Kind::Decoding) << path;
            EXPECT_STREQ(e.what(), "Decoding error: Expected JSON object") << path;
            // The server did answer 200, but the failure lies in reading the body, so the error
            // carries no status that could be taken for an HTTP failure.
            EXPECT_FALSE(e.statusCode().has_value()) << path;
        }
    }
    EXPECT_THROW((void)client.getJSON("v1/deep"), QeltAPIError);
}

TEST_F(QeltClientTest, ListAppsAndFindApp) {
    // Answers by the filter: an unknown bundle id gets an empty page, any other filter gets the
    // one app, and no filter gets the mixed list.
    fake.route("GET", "/v1/apps", [](const FakeRequest& r) {
        if (r.queryValue("filter[bundleId]") == "com.none") return FakeResponse::page(nlohmann::json::array());
        if (r.queryValue("filter[bundleId]")) {
            return FakeResponse::page(
                nlohmann::json::array({appResource("2", {{"name", "Beta"}, {"bundleId", "com.b"}, {"sku", "B1"}})}));
        }
        return FakeResponse::page({
            appResource("1", {{"name", "Alpha"}, {"bundleId", "com.a"}}),
            {{"type", "apps"}, {"id", "x"}},                                    // no attributes
            appResource("3", {{"name", "NoBundle"}}),                           // no bundleId
            {{"id", 4}, {"attributes", {{"name", "N"}, {"bundleId", "b"}}}},   // id not text
            appResource("2", {{"name", "Beta"}, {"bundleId", "com.b"}, {"sku", "B1"}}),
        });
    });
    const auto apps = client.listApps();
    // Of five entries two remain. Those without attributes, without a bundleId or with a number as
    // id are left out quietly, so one odd entry does not fail the listing. A missing sku is
    // allowed and becomes nullopt.
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0], (QeltAppSummary{"1", "Alpha", "com.a", std::nullopt}));
    EXPECT_EQ(apps[1], (QeltAppSummary{"2", "Beta", "com.b", "B1"}));
    EXPECT_EQ(fake.requests().at(0).query, (std::vector<std::pair<std::string, std::string>>{{"limit", "200"}}));

    fake.clearRequests();
    EXPECT_EQ(client.findApp("com.b"), (QeltAppSummary{"2", "Beta", "com.b", "B1"}));
    // The search is left to the server's filter, with one result asked for, instead of reading the
    // whole list and comparing here.
    EXPECT_EQ(fake.requests().at(0).query,
              (std::vector<std::pair<std::string, std::string>>{{"filter[bundleId]", "com.b"}, {"limit", "1"}}));
    EXPECT_EQ(client.findApp("com.none"), std::nullopt);
}

TEST(QeltClientAuthTest, UnusableKeySendsNothing) {
    FakeAppStoreConnect fake;
    // Building the client with an unusable key does not throw. The error comes when a call needs a
    // token, before anything is sent.
    QeltClient client(QeltCredentials("K", "I", "not a key", "1"), fake.clientOptions());
    EXPECT_THROW((void)client.getJSON("v1/apps"), JWTError);
    EXPECT_THROW((void)client.downloadReport({}), JWTError);
    EXPECT_EQ(fake.requestCount(), 0u);
}

TEST(QeltClientAuthTest, TokenSignedWithAnotherKeyIsRejectedBy401) {
    FakeAppStoreConnect fake;
    QeltCredentials wrong = fake.credentials();
    // Only the key is swapped; the key ID and issuer ID still match what the server expects, so
    // the signature is the one thing that can be wrong.
    wrong.privateKeyPEM = test::TestKeys::otherP256PrivateKeyPEM();
    QeltClient client(wrong, fake.clientOptions());
    try {
        (void)client.getJSON("v1/apps");
        FAIL() << "no error";
    } catch (const QeltAPIError& e) {
        EXPECT_EQ(e.statusCode(), 401);
        EXPECT_TRUE(e.fixHint().has_value());
    }
    // Checks the server's reason as well, since a 401 alone could also come from a malformed or
    // expired token.
    EXPECT_EQ(fake.requests().at(0).tokenProblem, "signature does not verify");
}

TEST(QeltClientAddressTest, PlainHttpOnlyToLoopbackAndBadBases) {
    QeltClientOptions options;
    // Plain HTTP to a host that is not this machine: the calls below must be refused because the
    // scheme gives no encryption, whichever way the request is made.
    options.baseURL = "http://api.example.com/";
    QeltClient remote(test::TestKeys::credentials(), options);
    EXPECT_THROW((void)remote.getJSON("v1/apps"), UnsafeURLError);
    EXPECT_THROW((void)remote.downloadReport({}), UnsafeURLError);
    // A private network address is not loopback, so it is refused like a public one, also for a
    // complete download address that does not come from the base.
    EXPECT_THROW((void)remote.downloadFromURL("http://10.0.0.1/segment.gz"), UnsafeURLError);

    // The host is loopback here, so it is the scheme that fails. That is reported as an invalid
    // URL, a different error from the refusal of plain HTTP above.
    options.baseURL = "ftp://127.0.0.1/";
    QeltClient ftp(test::TestKeys::credentials(), options);
    try {
        (void)ftp.getJSON("v1/apps");
        FAIL() << "no error";
    } catch (const QeltAPIError& e) {
        EXPECT_EQ(e.kind(), QeltAPIError::Kind::InvalidURL);
        EXPECT_STREQ(e.what(), "Invalid URL");
    }
    EXPECT_THROW(ftp.paginate("v1/apps", {}, 1, [](const nlohmann::json&) { return true; }), QeltAPIError);

    for (const auto& [host, loopback] : {
             std::pair{"127.0.0.1", true},
             std::pair{"127.8.9.10", true},
             std::pair{"[::1]", true},
             std::pair{"LOCALHOST", true},
             std::pair{"128.0.0.1", false},
             std::pair{"localhost.example.com", false},
             std::pair{"127.0.0.1.nip.io", false},
             // A name with the root's dot is looked up in DNS, which may answer anything.
             std::pair{"localhost.", false},
         }) {
        EXPECT_EQ(isLoopbackHost(host), loopback) << host;
    }
    // The same name with a trailing dot, now through a client: a host that isLoopbackHost turns
    // down must also be refused when a request is made.
    options.baseURL = "http://localhost.:8080/";
    QeltClient dotted(test::TestKeys::credentials(), options);
    EXPECT_THROW((void)dotted.getJSON("v1/apps"), UnsafeURLError);
}

// "localhost" goes to 127.0.0.1 itself: never to a proxy the environment
// names (here one that refuses every connection), nor through a resolver.
TEST_F(QeltClientTest, ALocalhostBaseIsReachedDirectly) {
    const test::ScopedEnv httpProxy("http_proxy", "http://127.0.0.1:9/");
    const test::ScopedEnv allProxy("ALL_PROXY", "http://127.0.0.1:9/");
    // Both spellings of the exemption list are unset, since an entry for localhost in the
    // surrounding environment would bypass the proxy and let the test pass without the client
    // doing so itself.
    const test::ScopedEnv noProxy("no_proxy", std::nullopt);
    const test::ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
    fake.route("GET", "/v1/apps", [](const FakeRequest&) { return FakeResponse::json({{"data", nlohmann::json::array()}}); });
    QeltClientOptions options = fake.clientOptions();
    options.baseURL = "http://localhost:" + std::to_string(fake.port()) + "/";
    QeltClient local(fake.credentials(), options);
    EXPECT_TRUE(local.getJSON("v1/apps").value.contains("data"));
}

TEST(QeltClientAddressTest, TransportFailureIsReported) {
    // A port held by a socket that never listens: connecting is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The zeroed address leaves the port at 0, which has the system pick a free one on bind;
    // getsockname below then reads back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    QeltClientOptions options;
    // The port is stored in network byte order, so ntohs must turn it round before it is printed.
    // The socket stays open until after the call, which keeps another program from taking the port
    // and answering.
    options.baseURL = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    QeltClient client(test::TestKeys::credentials(), options);
    EXPECT_THROW((void)client.getJSON("v1/apps"), HttpTransportError);
    ::close(fd);
}

TEST_F(QeltClientTest, ConcurrentCallsFromManyThreads) {
    // Sends back the caller's own number, so a thread that received the answer to another thread's
    // request would notice.
    fake.route("GET", "/v1/apps", [](const FakeRequest& r) {
        return FakeResponse::json({{"echo", r.queryValue("n").value_or("")}});
    });
    std::atomic<int> good{0};
    {
        // The jthreads join when this inner block ends, so the count and the recorded requests
        // below are read after the last call has finished.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 6; ++t) {
            // `t` is captured by value because the loop goes on changing it while the threads run;
            // the client and the counter are shared by reference on purpose.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) {
                    // Gives each call a number of its own: thread 2 in round 7 sends 207, and with
                    // ten rounds the ranges of two threads cannot overlap.
                    const std::string n = std::to_string(t * 100 + i);
                    if (client.getJSON("v1/apps", {{"n", n}}).string("echo") == n) ++good;
                }
            });
        }
    }
    // Six threads with ten calls each: one lost or mixed-up answer leaves the count below 60.
    EXPECT_EQ(good.load(), 60);
    for (const auto& r : fake.requests()) EXPECT_TRUE(r.tokenValid);
}

}  // namespace
}  // namespace qelt
