// The analytics reports job: report requests (found or created), reports,
// daily instances, gzip segments and their metric rows, the cursor, and the
// waiting and failure exits.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "JobTestQueries.h"
#include "SyncHarness.h"
#include "support/AnalyticsReports.h"

namespace qelt {
namespace {

using test::EngagementRow;
using test::FakeResponse;

constexpr auto kAnalytics = DataSourceKind::analytics;
constexpr const char* kEngagement = "App Store Discovery and Engagement Standard";
// The waiting test compares this text verbatim with both the stored lastError and the status row's
// fixHint, so a change of the wording in the job has to be made here too.
constexpr const char* kPreparingHint =
    "Your setup is complete. Apple is compiling your first analytics report — this is normal and takes 24–48 "
    "hours (sometimes a bit longer for brand-new apps). Korvani will pick it up automatically. No action needed.";

// Builds one engagement row, turning the figures into text as they stand in a report file. Fields
// not set here keep the defaults of EngagementRow, and the checks below count on them: the iPhone
// filter of the first test names the default device, source type, page type and platform version.
EngagementRow engagement(const std::string& date, const std::string& event, int counts, int unique,
                         const std::string& territory = "US") {
    EngagementRow row;
    row.date = date;
    row.event = event;
    row.counts = std::to_string(counts);
    row.uniqueCounts = std::to_string(unique);
    row.territory = territory;
    return row;
}

// Each test scripts the fake servers, seeds a stored state where it needs one, calls sync() and
// then reads the warehouse, the status row and the request logs. The harness is declared before
// the analytics server because the server is built on h.fake; swapping the two members would hand
// it an object not yet constructed.
class AnalyticsJobTest : public ::testing::Test {
protected:
    test::SyncHarness h;
    test::AnalyticsServer analytics{h.fake};

    // Runs only the analytics job, for one app. A test may call it more than once: the warehouse
    // and the scripted server live on in the fixture, so a second call sees the cursor and the
    // requests left by the first.
    void sync(const std::string& appId = "111") {
        h.run([&](SyncEngine& e) { e.syncAnalytics(appId); });
    }
    // Sums the stored values of one metric, narrowed by an SQL condition. COALESCE turns the NULL
    // sum of no rows into 0, so an expected 0 covers both a missing row and a stored zero;
    // metricRows() tells the two apart. Both arguments go into the SQL text as they are, so the
    // condition must bring its own quotes.
    double metric(const std::string& name, const std::string& where = "1") {
        return test::scalarReal(h.warehouse(), "SELECT COALESCE(SUM(value), 0) FROM analytics_metrics WHERE "
                                               "metric_name = '" + name + "' AND " + where);
    }
    std::int64_t metricRows() { return test::scalarInt(h.warehouse(), "SELECT COUNT(*) FROM analytics_metrics"); }
    // Lists the API requests in the order they were made, as method and path without the query, so
    // that a test can compare positions.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& r : h.fake.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    // Counts requests to the file host, not successful downloads: a file answered with an error
    // counts as well. The rfind with position 0 matches only at the start of the path, which makes
    // it a prefix test.
    std::size_t fileDownloads() {
        std::size_t n = 0;
        for (const auto& r : analytics.fileHost().requests()) n += r.path.rfind("/analytics-files/", 0) == 0 ? 1 : 0;
        return n;
    }
};

TEST_F(AnalyticsJobTest, CreatesMissingRequestsAndStoresSegments) {
    // The app is listed without any report request, so the run has to create both. The reports
    // below therefore hang on the id the fake server gives a created request, "created-" followed
    // by the access type.
    analytics.listApp("111");
    analytics.addReport("created-ONGOING", "rep-eng", "APP_STORE_ENGAGEMENT", kEngagement);
    // This report and the usage report below must be passed over: the run may not even ask for
    // their instances. The report without a category, in contrast, is read.
    analytics.addReport("created-ONGOING", "rep-detail", "APP_STORE_ENGAGEMENT",
                        "App Store Discovery and Engagement DETAILED");
    analytics.addReport("created-ONGOING", "rep-usage", "APP_USAGE", "App Sessions Standard");
    analytics.addReport("created-ONGOING", "rep-nocat", std::nullopt, "Uncategorised");
    analytics.addInstance("rep-eng", "inst-1", "2026-03-14");
    // One instance split over two files; the iPhone impressions of the US
    // come in two slices (app versions), one in each file.
    EngagementRow v1 = engagement("2026-03-14", "Impression", 100, 80);
    EngagementRow v2 = engagement("2026-03-14", "Impression", 50, 45);
    EngagementRow pageViews = engagement("2026-03-14", "Page view", 20, 15);
    EngagementRow older = engagement("2024-01-01", "Impression", 999, 999);  // before the window
    analytics.addSegment("inst-1", test::engagementText({v1, pageViews, older}));
    analytics.addSegment("inst-1", test::engagementText({v2}));
    analytics.addInstance("rep-nocat", "inst-2", "2026-03-14");
    // The row's day, 2026-03-13, differs from the instance's, 2026-03-14. The value must be stored
    // under the row's own day, as the conversionRate check shows.
    analytics.addSegment("inst-2", "Date\tTerritory\tConversion Rate\n2026-03-13\tDE\t0.25\n");

    sync();

    // The snapshot is created before the ongoing request, although the reports are read in the
    // opposite order further down.
    EXPECT_EQ(analytics.createdAccessTypes(), (std::vector<std::string>{"ONE_TIME_SNAPSHOT", "ONGOING"}));
    // The first body belongs to the snapshot, the request created first. Comparing parsed JSON
    // keeps the check independent of key order and spacing.
    const nlohmann::json body = analytics.createBodies().at(0);
    EXPECT_EQ(body, nlohmann::json::parse(R"({"data": {"type": "analyticsReportRequests",
        "attributes": {"accessType": "ONE_TIME_SNAPSHOT"},
        "relationships": {"app": {"data": {"type": "apps", "id": "111"}}}}})"));

    const auto all = paths();
    // A path that was never requested gets the index all.size(), behind all real ones, so the
    // comparison below also fails when the ongoing request's reports were not read at all.
    const auto position = [&](const std::string& p) { return std::find(all.begin(), all.end(), p) - all.begin(); };
    // The ongoing request's reports first, then the snapshot's.
    EXPECT_LT(position("GET /v1/analyticsReportRequests/created-ONGOING/reports"),
              position("GET /v1/analyticsReportRequests/created-ONE_TIME_SNAPSHOT/reports"));
    EXPECT_EQ(h.fake.requestsTo("/v1/analyticsReports/rep-detail/instances").size(), 0u);
    EXPECT_EQ(h.fake.requestsTo("/v1/analyticsReports/rep-usage/instances").size(), 0u);
    const auto instances = h.fake.requestsTo("/v1/analyticsReports/rep-eng/instances");
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].query,
              (std::vector<std::pair<std::string, std::string>>{{"limit", "200"}, {"filter[granularity]", "DAILY"}}));
    // Segment files travel without the bearer token.
    for (const auto& r : analytics.fileHost().requests()) EXPECT_FALSE(r.header("Authorization")) << r.path;
    // Two files of inst-1 and one of inst-2.
    EXPECT_EQ(fileDownloads(), 3u);

    // Pins each dimension the row is stored under, so that a slice filed under a wrong device,
    // source or page type is missing from the sums below.
    const std::string iphoneUS =
        "territory = 'US' AND device = 'iPhone' AND source_type = 'App Store search' AND page_type = 'Product page' "
        "AND platform_version = 'iOS 18.3' AND engagement_type = '' AND metric_date = '2026-03-14'";
    // 100 from the first file plus 50 from the second. The unique counts 80 and 45 leave the
    // larger one, 80, since the same person may be in both slices.
    EXPECT_EQ(metric("impressions", iphoneUS), 150);        // counts of the two slices add up
    EXPECT_EQ(metric("impressions_unique", iphoneUS), 80);  // unique counts never do
    EXPECT_EQ(metric("pageViewCount", iphoneUS), 20);
    EXPECT_EQ(metric("page_views_unique", iphoneUS), 15);
    EXPECT_EQ(metric("conversionRate", "territory = 'DE' AND metric_date = '2026-03-13'"), 0.25);
    // Four rows for the US, which are impressions and page views with their unique partners, and
    // one conversion rate for DE. The 999 impressions of 2024 add nothing, as they would otherwise
    // show up here under another day.
    EXPECT_EQ(metricRows(), 5);
    EXPECT_EQ(test::scalarInt(h.warehouse(), "SELECT COUNT(*) FROM analytics_metrics WHERE granularity <> 'DAILY'"), 0);

    const auto state = h.warehouse().getSyncState("111", kAnalytics);
    EXPECT_EQ(state->status, "ok");
    EXPECT_EQ(state->lastCursor, "2026-03-14");
    EXPECT_EQ(state->lastError, std::nullopt);
    EXPECT_EQ(test::lastRun(h.warehouse(), "analytics")->rows, 5);
    EXPECT_EQ(h.status(kAnalytics).state, SyncSourceState::ok);
    EXPECT_EQ(h.status(kAnalytics).rowCount, 5);

    // Later runs reuse the requests and skip instances up to the cursor.
    analytics.addInstance("rep-eng", "inst-3", "2026-03-15");
    analytics.addSegment("inst-3", test::engagementText({engagement("2026-03-15", "Tap", 3, 2)}));
    // Empties the log so that fileDownloads() below counts the second run alone. It finds one
    // file: inst-1 and inst-2 are dated 2026-03-14, the stored cursor, and only inst-3 lies past
    // it.
    analytics.fileHost().clearRequests();
    sync();
    // Still the two from the first run. Creating requests again on each run would raise this
    // number.
    EXPECT_EQ(analytics.createdAccessTypes().size(), 2u);
    EXPECT_EQ(fileDownloads(), 1u);
    EXPECT_EQ(metric("taps"), 3);
    EXPECT_EQ(h.warehouse().getSyncState("111", kAnalytics)->lastCursor, "2026-03-15");
}

TEST_F(AnalyticsJobTest, RowsOfAnotherAppAreSkippedAndCounted) {
    // Both requests exist beforehand, so nothing has to be created and the outcome depends on the
    // file's rows alone.
    analytics.addRequest("111", "req", "ONGOING");
    analytics.addRequest("111", "snap", "ONE_TIME_SNAPSHOT");
    analytics.addReport("req", "rep-dl", "APP_STORE_COMMERCE", "App Downloads Standard");
    analytics.addInstance("rep-dl", "inst-dl", "2026-03-14");
    test::DownloadsRow own;
    own.counts = "75";
    test::DownloadsRow foreign = own;  // another app's row in this app's file
    foreign.appAppleId = "222";
    foreign.counts = "500";
    test::DownloadsRow unnamed = own;  // no app named: this app's
    unnamed.appAppleId = "";
    // Another territory gives this row a key of its own. The US sum then shows the own row alone,
    // 75, and the total shows that the unnamed row was kept: 75 + 5 = 80, without the foreign 500.
    unnamed.territory = "DE";
    unnamed.counts = "5";
    analytics.addSegment("inst-dl", test::downloadsText({own, foreign, unnamed}));

    sync();

    EXPECT_EQ(metric("units", "territory = 'US'"), 75);
    EXPECT_EQ(metric("units"), 80);
    // Skipped foreign rows do not fail the run; they are only mentioned in the detail text.
    EXPECT_EQ(h.status(kAnalytics).state, SyncSourceState::ok);
    const std::string detail = h.status(kAnalytics).detail.value_or("");
    EXPECT_NE(detail.find("1 report row(s) named another app and were skipped."), std::string::npos) << detail;
}

TEST_F(AnalyticsJobTest, InstanceFilterUsesTheStoredCursor) {
    analytics.addRequest("111", "ongoing", "ONGOING");
    analytics.addRequest("111", "snapshot", "ONE_TIME_SNAPSHOT");
    analytics.addReport("ongoing", "rep", "APP_STORE_ENGAGEMENT", kEngagement);
    // The time of day must not make this instance look newer than the cursor 2026-03-01: compared
    // as whole texts, the longer one would sort after it.
    analytics.addInstance("rep", "same-day", "2026-03-01T00:00:00Z");
    analytics.addInstance("rep", "next-day", "2026-03-02");
    analytics.addInstance("rep", "undated", std::nullopt);
    const std::string sameDay = analytics.addSegment("same-day", test::engagementText({engagement("2026-03-01", "Tap", 1, 1)}));
    analytics.addSegment("next-day", test::engagementText({engagement("2026-02-20", "Tap", 2, 1)}));
    analytics.addSegment("undated", "Territory\tImpressions\nUS\t9\n");  // rows dated by the processing day: none
    // Stands for an earlier run that got as far as 2026-03-01. It has to be stored before sync(),
    // since the job picks its instances by it.
    h.warehouse().setSyncState("111", kAnalytics, std::nullopt, std::string("2026-03-01"), std::string("ok"),
                               std::nullopt);

    sync();

    EXPECT_TRUE(analytics.createdAccessTypes().empty());
    // The segment's address is cut down to its path, because that is what the file host logs.
    EXPECT_TRUE(analytics.fileHost().requestsTo(sameDay.substr(sameDay.find("/analytics-files/"))).empty());
    // The next-day and the undated instance. An instance without a date cannot be compared with
    // the cursor, so it is read rather than dropped.
    EXPECT_EQ(fileDownloads(), 2u);
    // The row is dated 2026-02-20, before the cursor, and is stored all the same: the cursor
    // filters instances, not the rows inside them.
    EXPECT_EQ(metric("taps"), 2);
    EXPECT_EQ(metricRows(), 2);  // the undated file's rows have no day
    // The cursor only moves forward.
    EXPECT_EQ(h.warehouse().getSyncState("111", kAnalytics)->lastCursor, "2026-03-01");
}

TEST_F(AnalyticsJobTest, RequestChoiceAndSkippedSegments) {
    analytics.listApp("111");
    // No snapshot is in the list below, so the job tries to create one and is refused.
    analytics.setCreateResponse("ONE_TIME_SNAPSHOT", FakeResponse::appleError(403));
    {
        // Two ongoing requests, the first without a text id: the second one counts.
        analytics.setRequestListResponse(
            "111", FakeResponse::json({{"data",
                                        {{{"type", "analyticsReportRequests"}, {"id", 7}, {"attributes", {{"accessType", "ONGOING"}}}},
                                         {{"type", "analyticsReportRequests"}, {"id", "second"}, {"attributes", {{"accessType", "ONGOING"}}}},
                                         {{"type", "analyticsReportRequests"}, {"id", "bare"}}}}}));
    }
    // Reports hang on "second" alone. The first entry's id is the number 7, and the third has no
    // attributes and so no access type.
    analytics.addReport("second", "rep", "APP_STORE_COMMERCE", "App Store Downloads Standard");
    analytics.addInstance("rep", "inst", "2026-03-14");
    analytics.addSegmentURL("inst", "http://example.com/segment.gz");  // plain http off this computer
    analytics.addSegmentURL("inst", "not an address");
    // An address that is not even a text. It and the two above must each be passed over without
    // ending the run, so that the usable fourth segment is still read: one download, 4
    // impressions.
    analytics.addSegmentURL("inst", 42);
    analytics.addSegment("inst", test::engagementText({engagement("2026-03-14", "Impression", 4, 3)}));

    sync();

    // The failed snapshot creation is silent; the ongoing request carries the run.
    EXPECT_EQ(analytics.createdAccessTypes(), (std::vector<std::string>{"ONE_TIME_SNAPSHOT"}));
    EXPECT_EQ(h.fake.requestsTo("/v1/analyticsReportRequests/second/reports").size(), 1u);
    EXPECT_EQ(fileDownloads(), 1u);
    EXPECT_EQ(metric("impressions"), 4);
    EXPECT_EQ(h.status(kAnalytics).state, SyncSourceState::ok);
}

TEST_F(AnalyticsJobTest, DeniedWhenNoRequestCanBeCreated) {
    analytics.listApp("111");
    analytics.setCreateResponse("ONE_TIME_SNAPSHOT", FakeResponse::appleError(403));
    // The server answers with success but names no id, so there is no request whose reports could
    // be read. Together with the refused snapshot this leaves the run without any request, and it
    // ends as a denial.
    analytics.setCreateResponse("ONGOING", FakeResponse::json({{"data", {{"type", "analyticsReportRequests"}}}}, 201));
    sync();

    EXPECT_EQ(analytics.createdAccessTypes().size(), 2u);
    EXPECT_EQ(h.fake.requestsTo("/v1/analyticsReportRequests/created-ONGOING/reports").size(), 0u);
    const auto state = h.warehouse().getSyncState("111", kAnalytics);
    EXPECT_EQ(state->status, "waiting_on_apple");
    EXPECT_EQ(state->lastError, "Could not create analytics report requests. Admin role is required.");
    // The time of the sync is stored even though the run got no data.
    EXPECT_TRUE(state->lastSyncedAt);
    const SourceStatus& row = h.status(kAnalytics);
    EXPECT_EQ(row.state, SyncSourceState::waitingOnApple);
    // The stored text holds the role requirement as a second sentence. The status row shows only
    // the first as the error and puts the advice into fixHint.
    EXPECT_EQ(row.error, "Could not create analytics report requests.");
    EXPECT_EQ(row.fixHint, "Use an Admin API key to request analytics reports the first time.");
    EXPECT_EQ(row.detail, "Checking analytics report requests…");
    // The early exit must still close the run's record, or it would look as if it were going on.
    EXPECT_TRUE(test::lastRun(h.warehouse(), "analytics")->finished);
}

// Only a 403 means the key may not create requests: a server failure is
// shown as itself, without advice to change the key.
TEST_F(AnalyticsJobTest, AServerFailureWhileCreatingRequestsIsNotADenial) {
    analytics.listApp("111");
    analytics.setCreateResponse("ONE_TIME_SNAPSHOT", FakeResponse::appleError(500));
    analytics.setCreateResponse("ONGOING", FakeResponse::appleError(500));
    sync();

    const auto state = h.warehouse().getSyncState("111", kAnalytics);
    EXPECT_EQ(state->status, "error");
    // ASSERT, not EXPECT, because the next line reads the optional and must not run without a
    // value.
    ASSERT_TRUE(state->lastError);
    EXPECT_EQ(state->lastError->rfind("HTTP 500", 0), 0u) << *state->lastError;
    const SourceStatus& row = h.status(kAnalytics);
    EXPECT_EQ(row.state, SyncSourceState::error);
    EXPECT_NE(row.fixHint, "Use an Admin API key to request analytics reports the first time.");
    EXPECT_TRUE(test::lastRun(h.warehouse(), "analytics")->finished);
}

TEST_F(AnalyticsJobTest, WaitingOnAppleUntilTheFirstRowsArrive) {
    analytics.addRequest("111", "ongoing", "ONGOING");
    analytics.addRequest("111", "snapshot", "ONE_TIME_SNAPSHOT");
    analytics.addReport("ongoing", "rep", "APP_STORE_ENGAGEMENT", kEngagement);
    analytics.addInstance("rep", "inst", "2026-03-14");
    // A segment with no data rows: the request, report, instance and file are all there, yet
    // nothing can be stored. That has to count as waiting, not as a finished sync.
    analytics.addSegment("inst", test::engagementText({}));
    sync();

    auto state = h.warehouse().getSyncState("111", kAnalytics);
    EXPECT_EQ(state->status, "waiting_on_apple");
    EXPECT_EQ(state->lastError, kPreparingHint);
    EXPECT_EQ(test::lastRun(h.warehouse(), "analytics")->rows, 0);
    const SourceStatus& row = h.status(kAnalytics);
    EXPECT_EQ(row.state, SyncSourceState::waitingOnApple);
    EXPECT_EQ(row.detail, "Everything is set up correctly — Apple is preparing your first analytics report.");
    EXPECT_EQ(row.fixHint, kPreparingHint);
    // The hint is kept in the stored state's lastError, but the status row must not show it as an
    // error, since nothing went wrong.
    EXPECT_EQ(row.error, std::nullopt);
    EXPECT_EQ(row.nextSync, "Check back in ~24h, or tap Retry anytime — nothing else is required.");

    // The first run stored no rows. One impression in a later instance is enough to turn the state
    // from waiting to ok.
    analytics.addInstance("rep", "inst-2", "2026-03-15");
    analytics.addSegment("inst-2", test::engagementText({engagement("2026-03-15", "Impression", 1, 1)}));
    sync();
    EXPECT_EQ(h.warehouse().getSyncState("111", kAnalytics)->status, "ok");
    EXPECT_EQ(h.status(kAnalytics).state, SyncSourceState::ok);
}

// Three instances in order of date: the first is stored, the second fails on its file, and the
// third must not be reached.
TEST_F(AnalyticsJobTest, FailedDownloadKeepsEarlierRowsAndTheOldCursor) {
    analytics.addRequest("111", "ongoing", "ONGOING");
    analytics.addRequest("111", "snapshot", "ONE_TIME_SNAPSHOT");
    analytics.addReport("ongoing", "rep", "APP_STORE_ENGAGEMENT", kEngagement);
    analytics.addInstance("rep", "good", "2026-03-10");
    analytics.addSegment("good", test::engagementText({engagement("2026-03-10", "Impression", 5, 4)}));
    analytics.addInstance("rep", "bad", "2026-03-11");
    const std::string bad = analytics.addSegment("bad", test::engagementText({engagement("2026-03-11", "Tap", 1, 1)}));
    analytics.setFileResponse(bad, FakeResponse::appleError(403));
    analytics.addInstance("rep", "never", "2026-03-12");
    analytics.addSegment("never", test::engagementText({engagement("2026-03-12", "Tap", 1, 1)}));
    // An old cursor puts all three instances ahead of it and gives the test a value that must
    // survive the failure.
    h.warehouse().setSyncState("111", kAnalytics, std::nullopt, std::string("2026-01-01"), std::string("ok"),
                               std::nullopt);

    sync();

    EXPECT_EQ(metric("impressions"), 5);
    EXPECT_EQ(metric("taps"), 0);
    // The files of "good" and "bad". A third download would mean that the run went on after the
    // failure.
    EXPECT_EQ(fileDownloads(), 2u);
    const auto state = h.warehouse().getSyncState("111", kAnalytics);
    EXPECT_EQ(state->status, "error");
    // Moving the cursor to 2026-03-10 or beyond on a failed run could hide instances that were not
    // read. With the old value kept, the failed one stays ahead of the cursor for the next run.
    EXPECT_EQ(state->lastCursor, "2026-01-01");
    const auto run = test::lastRun(h.warehouse(), "analytics");
    // The failed run records 0 rows although the impressions of "good" are in the table.
    EXPECT_EQ(run->rows, 0);
    EXPECT_EQ(run->error, state->lastError);
    EXPECT_EQ(h.status(kAnalytics).state, SyncSourceState::error);
    EXPECT_EQ(h.status(kAnalytics).error->rfind("Forbidden: ", 0), 0u);
    EXPECT_TRUE(h.status(kAnalytics).fixHint);
}

TEST_F(AnalyticsJobTest, ListingFailureFailsTheRun) {
    // The list itself is refused, which is not the same as an empty list. Treating it as empty
    // would make the job create requests that may already exist, hence the last check of this
    // test.
    analytics.setRequestListResponse("111", FakeResponse::appleError(401));
    sync();
    EXPECT_EQ(h.warehouse().getSyncState("111", kAnalytics)->status, "error");
    EXPECT_EQ(h.status(kAnalytics).state, SyncSourceState::error);
    EXPECT_EQ(h.status(kAnalytics).fixHint,
              "Re-check Issuer ID, Key ID, and .p8 from the same Team key row. Confirm Access is Admin — not "
              "Developer or App Manager.");
    EXPECT_TRUE(analytics.createdAccessTypes().empty());
}

}  // namespace
}  // namespace qelt

namespace qelt {
namespace {

// Apple's downloads report in its real layout feeds the funnel's "units"; a
// row date that is no day takes the instance's processing day, and a stored
// cursor that is no day (an older build's) does not hide later instances.
class AnalyticsRealFilesTest : public ::testing::Test {
protected:
    test::SyncHarness h;
    test::AnalyticsServer analytics{h.fake};
};

TEST_F(AnalyticsRealFilesTest, DownloadsAndOddDatesLandOnRealDays) {
    // As text, "Nov 30, 20" sorts after dates that begin with a digit, because "N" comes after
    // "2". A plain comparison would therefore skip the instance of 2026-03-14 and store nothing.
    h.warehouse().setSyncState("111", kAnalytics, "2026-03-01T00:00:00Z", "Nov 30, 20", "ok", std::nullopt);
    analytics.addRequest("111", "req", "ONGOING");
    analytics.addRequest("111", "snap", "ONE_TIME_SNAPSHOT");
    analytics.addReport("req", "rep-dl", "APP_STORE_COMMERCE", "App Downloads Standard");
    analytics.addInstance("rep-dl", "inst-dl", "2026-03-14");
    test::DownloadsRow first;
    first.counts = "12";
    test::DownloadsRow again = first;
    // A redownload must not count as a unit, so its 30 stays out of the sum below.
    again.downloadType = "Redownload";
    again.counts = "30";
    test::DownloadsRow oddDate = first;
    // Not in the year-month-day form, so the row falls back to the instance's day, 2026-03-14.
    // There it meets the first row on one key, as the app version is not kept, and the two add up:
    // 12 + 5 = 17.
    oddDate.date = "30.11.2025";
    oddDate.counts = "5";
    oddDate.appVersion = "0.9";
    analytics.addSegment("inst-dl", test::downloadsText({first, again, oddDate}));

    h.run([](SyncEngine& e) { e.syncAnalytics("111"); });

    EXPECT_EQ(test::scalarReal(h.warehouse(), "SELECT SUM(value) FROM analytics_metrics WHERE metric_name = 'units' "
                                              "AND metric_date = '2026-03-14'"),
              17);
    // Guards against the odd date being stored as it stands, under a day no query would ask for.
    EXPECT_EQ(test::scalarInt(h.warehouse(), "SELECT COUNT(*) FROM analytics_metrics WHERE metric_date <> '2026-03-14'"),
              0);
    // The unusable cursor is replaced by a real day, although as plain text it would count as the
    // later one.
    EXPECT_EQ(h.warehouse().getSyncState("111", kAnalytics)->lastCursor, "2026-03-14");
}

}  // namespace
}  // namespace qelt
