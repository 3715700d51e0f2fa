// The subscription reports job: event and subscription rows, their merging,
// the day walk and its bookkeeping, failures, and days shared by every
// tracked app.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JobTestQueries.h"
#include "SyncHarness.h"
#include "engine/SubscriptionRows.h"
#include "support/SubscriptionReports.h"

namespace qelt {
namespace {

using test::FakeResponse;
using test::subscriptionEvent;
using test::subscriptionRow;

// The source under test, used to look up its status, its sync state and its claim. The job is
// claimed by this source kind alone, not by source and app.
constexpr auto kSubs = DataSourceKind::subscriptionEvents;

// One report text holds every kind of row the mapper must tell apart, so the row count of four
// also proves what is dropped: the row of app 999 and the row with an empty event type. The rest
// merge by date, event, subscription and country, and come out in the order in which each group
// first appears.
TEST(SubscriptionRowsTest, EventRowsAreMappedAndMerged) {
    // Quantity is passed as text so that cells can hold what a number could not: nothing at all, a
    // thousands separator or a fraction. The 1 given to the builder is only a placeholder and is
    // overwritten on the next line.
    auto withQuantity = [](const std::string& q, const std::string& event = "Subscribe") {
        auto r = subscriptionEvent("111", "2026-03-14", event, 1);
        r.quantity = q;
        return r;
    };
    auto other = subscriptionEvent("999", "2026-03-14", "Subscribe", 5);  // another app
    auto noEvent = withQuantity("1", "");
    auto timed = withQuantity("2", "Cancel");
    timed.eventDate = "2026-03-13 10:00:00";
    auto undated = withQuantity("3", "Renew");
    undated.eventDate = "";
    auto de = withQuantity("4");
    de.country = "DE";
    // The last argument is the day of the report. It stands in for a row's own date when that cell
    // is empty, as in the Renew row, while a date with a time is cut to its day, as in the Cancel
    // row.
    const auto rows = SubscriptionRows::eventRows(
        TSVParser::parse(test::subscriptionEventText({withQuantity(""), withQuantity("1,234"), withQuantity("2.9"),
                                                      withQuantity("-3"), withQuantity("0"), other, noEvent, timed,
                                                      undated, de})),
        "111", "2026-03-14");
    ASSERT_EQ(rows.size(), 4u);
    // Slices of one subscription, event and country add up: 1 + 1234 + 2 + 1 + 1.
    EXPECT_EQ(rows[0].eventType, "Subscribe");
    EXPECT_EQ(rows[0].territory, "US");
    // An empty, zero or negative quantity counts as one event, the comma in "1,234" is skipped and
    // 2.9 is cut down to 2. Had the row without an event type been merged in here, the sum would
    // be 1240.
    EXPECT_EQ(rows[0].quantity, 1239);
    EXPECT_EQ(rows[0].subscriptionAppleId, "sub.111");
    EXPECT_EQ(rows[0].subscriptionName, "Pro Monthly");
    EXPECT_EQ(rows[0].proceeds, 0);
    EXPECT_EQ(rows[0].currency, std::nullopt);
    EXPECT_EQ(rows[1].eventDate, "2026-03-13");
    EXPECT_EQ(rows[1].eventType, "Cancel");
    // The Renew row had no date, so it carries the day of the report.
    EXPECT_EQ(rows[2].eventDate, "2026-03-14");
    EXPECT_EQ(rows[2].eventType, "Renew");
    EXPECT_EQ(rows[3].territory, "DE");
    // Same subscription, event and day as the first row, but another country, so its 4 stay out of
    // the 1239.
    EXPECT_EQ(rows[3].quantity, 4);

    // A row that names no app (empty cell, or no such column) is no app's.
    const auto bareRows = TSVParser::parse("Event Type\tTerritory\tQuantity\nRenew\tFR\t2\n");
    EXPECT_TRUE(SubscriptionRows::eventRows(bareRows, "111", "2026-03-14").empty());
    // Such rows are counted separately, because the empty result above looks the same as a report
    // with no rows for the app.
    EXPECT_EQ(SubscriptionRows::rowsWithoutApp(bareRows), 1);
}

// One parsed report gives two views of the day: summaries per name and country with amounts, and
// snapshots per name over all countries. Three rows of the same name and country, each with
// subscribers of a different kind, must end up in one summary.
TEST(SubscriptionRowsTest, SubscriptionRowsAddUpPerNameAndCountry) {
    auto standard = subscriptionRow("111", "Pro Monthly", 10);
    auto trial = subscriptionRow("111", "Pro Monthly", 0);
    // The offer name differs from the other rows, yet it must not split the group: the trial still
    // counts under "Pro Monthly" in the US.
    trial.subscriptionOfferName = "Free Week";
    trial.activeFreeTrial = "4";
    auto payAsYouGo = subscriptionRow("111", "Pro Monthly", 0);
    payAsYouGo.activePayAsYouGo = "2";
    payAsYouGo.customerPrice = "4.99";
    payAsYouGo.developerProceeds = "3.49";
    auto de = subscriptionRow("111", "Pro Monthly", 3, "DE");
    de.customerCurrency = "EUR";
    de.proceedsCurrency = "EUR";
    auto unnamed = subscriptionRow("111", "", 1);
    auto other = subscriptionRow("999", "Pro Monthly", 50);

    const auto day = SubscriptionRows::subscriptionDay(
        TSVParser::parse(test::subscriptionText({standard, trial, payAsYouGo, de, unnamed, other})), "111",
        "2026-03-14");
    // The groups are Pro Monthly in the US, Pro Monthly in Germany and the row without a name. App
    // 999 adds none; its 50 would be easy to spot in the counts below.
    ASSERT_EQ(day.summaries.size(), 3u);
    const SubscriptionSummaryRow& us = day.summaries[0];
    EXPECT_EQ(us.date, "2026-03-14");
    EXPECT_EQ(us.name, "Pro Monthly");
    EXPECT_EQ(us.territory, "US");
    // Standard, free trial and pay-as-you-go subscribers all count as active: 10 + 4 + 2.
    EXPECT_EQ(us.activeCount, 16);
    // Amounts are totals of the paying subscriptions; free trials pay nothing.
    EXPECT_NEAR(*us.customerPrice, 10 * 9.99 + 2 * 4.99, 1e-9);
    EXPECT_NEAR(*us.proceeds, 10 * 6.99 + 2 * 3.49, 1e-9);
    EXPECT_EQ(us.currency, "USD");
    EXPECT_EQ(day.summaries[1].territory, "DE");
    EXPECT_EQ(day.summaries[1].currency, "EUR");
    // An empty name becomes "unknown" instead of the row being dropped, so its subscriber is not
    // lost from the totals.
    EXPECT_EQ(day.summaries[2].name, "unknown");

    // Proceeds are labelled with the currency Apple pays them in, not the
    // customer's.
    auto ch = subscriptionRow("111", "Pro Monthly", 1, "CH");
    // The German row has the euro in both columns and so cannot show which one is used. Here they
    // differ, and only the proceeds column gives USD.
    ch.customerCurrency = "CHF";
    ch.proceedsCurrency = "USD";
    const auto swiss = SubscriptionRows::subscriptionDay(TSVParser::parse(test::subscriptionText({ch})), "111",
                                                         "2026-03-14");
    ASSERT_EQ(swiss.summaries.size(), 1u);
    EXPECT_EQ(swiss.summaries[0].currency, "USD");

    // A snapshot ignores the country: 16 in the US and 3 in Germany make 19.
    ASSERT_EQ(day.snapshots.size(), 2u);
    EXPECT_EQ(day.snapshots[0].name, "Pro Monthly");
    EXPECT_EQ(day.snapshots[0].activeCount, 19);
    EXPECT_EQ(day.snapshots[1].name, "unknown");
    EXPECT_EQ(day.snapshots[1].activeCount, 1);
}

// Runs the job through the real engine and warehouse of the harness against a scripted report
// server. A test sets the answers for chosen days, calls sync, then checks three things: which
// reports were requested, what the warehouse holds and what the status row says. The clock stands
// at 2026-03-15 and the window ends the day before, so three days are 03-12 to 03-14.
class SubscriptionJobTest : public ::testing::Test {
protected:
    test::SyncHarness h;
    // Must stay below the harness: members are built in the order they are declared, and this one
    // is built from the harness's fake server.
    test::VendorReportServer reports{h.fake};

    // A header-only report is a successful answer, so its day is recorded as "ok" with no rows.
    // That differs from a 404 on an old day, which is recorded as "empty".
    void SetUp() override {
        h.warehouse().setTrackedApps({{"111", "Alpha", "com.example.alpha", std::nullopt}});
        // Days without an entry: a header-only report.
        reports.setDefault("SUBSCRIPTION_EVENT", FakeResponse::gzip(test::subscriptionEventText({})));
        reports.setDefault("SUBSCRIPTION", FakeResponse::gzip(test::subscriptionText({})));
    }
    void sync(const std::string& appId, int days = 3) {
        h.run([&](SyncEngine& e) { e.syncSubscriptionEvents(appId, days); });
    }
    // Empty when nothing was recorded for that report and day. Tests rely on this to tell an
    // unsettled day from a settled one, so check before dereferencing where a record may be
    // absent.
    std::optional<test::StoredReportDay> day(const std::string& type, const std::string& date) {
        return test::reportDay(h.warehouse(), "subscriptions", type, date);
    }
    // Reads the single number a query yields, so it serves for sums and plain columns as well as
    // for counts.
    std::int64_t count(const std::string& sql) { return test::scalarInt(h.warehouse(), sql); }
};

TEST_F(SubscriptionJobTest, StoresEventsSummariesAndSnapshotsOfEachDay) {
    reports.setReport("SUBSCRIPTION_EVENT", "2026-03-13",
                      test::subscriptionEventText({subscriptionEvent("111", "2026-03-13", "Subscribe", 2),
                                                   subscriptionEvent("111", "2026-03-13", "Subscribe", 3),
                                                   subscriptionEvent("999", "2026-03-13", "Subscribe", 7)}));
    reports.setReport("SUBSCRIPTION", "2026-03-13",
                      test::subscriptionText({subscriptionRow("111", "Pro Monthly", 10),
                                              subscriptionRow("111", "Pro Monthly", 5, "DE"),
                                              subscriptionRow("999", "Pro Monthly", 50)}));
    sync("111");

    // Both reports of every day, oldest first, with Apple's filters.
    EXPECT_EQ(reports.requested(), (std::vector<std::pair<std::string, std::string>>{
                                       {"SUBSCRIPTION_EVENT", "2026-03-12"},
                                       {"SUBSCRIPTION", "2026-03-12"},
                                       {"SUBSCRIPTION_EVENT", "2026-03-13"},
                                       {"SUBSCRIPTION", "2026-03-13"},
                                       {"SUBSCRIPTION_EVENT", "2026-03-14"},
                                       {"SUBSCRIPTION", "2026-03-14"}}));
    const auto query = h.fake.requestsTo("/v1/salesReports").front().query;
    EXPECT_EQ(query, (std::vector<std::pair<std::string, std::string>>{{"filter[frequency]", "DAILY"},
                                                                        {"filter[reportDate]", "2026-03-12"},
                                                                        {"filter[reportType]", "SUBSCRIPTION_EVENT"},
                                                                        {"filter[reportSubType]", "SUMMARY"},
                                                                        {"filter[vendorNumber]", h.client->vendorNumber()},
                                                                        {"filter[version]", "1_3"}}));

    // The two Subscribe slices merged into one row of 2 + 3 = 5, and the row of app 999, which is
    // not tracked, was not stored.
    EXPECT_EQ(count("SELECT COUNT(*) FROM subscription_events"), 1);
    EXPECT_EQ(count("SELECT quantity FROM subscription_events WHERE app_id = '111'"), 5);
    // The summary keeps one row per country, 10 and 5, and so needs a sum; the snapshot already
    // holds the total of 15 in one row.
    EXPECT_EQ(count("SELECT SUM(active_count) FROM subscription_summary WHERE app_id = '111'"), 15);
    EXPECT_EQ(count("SELECT active_count FROM subscriber_snapshots WHERE app_id = '111' AND snapshot_date = "
                    "'2026-03-13'"),
              15);
    for (const char* date : {"2026-03-12", "2026-03-13", "2026-03-14"}) {
        EXPECT_EQ(day("SUBSCRIPTION_EVENT", date)->status, "ok") << date;
        EXPECT_EQ(day("SUBSCRIPTION", date)->status, "ok") << date;
    }

    const auto state = h.warehouse().getSyncState("111", kSubs);
    EXPECT_EQ(state->status, "ok");
    EXPECT_EQ(state->lastCursor, "2026-03-14");
    const SourceStatus& row = h.status(kSubs);
    EXPECT_EQ(row.state, SyncSourceState::ok);
    EXPECT_EQ(row.detail, "3 days with events · Apple keeps ~365 days; older days expire (410). Fetched 3 new "
                          "day(s). Older than ~3 days is no longer available from Apple.");
    // Coverage spans all the days fetched, including 03-12 and 03-14, whose reports held only a
    // header.
    EXPECT_EQ(row.coverageFrom, "2026-03-12");
    EXPECT_EQ(row.coverageTo, "2026-03-14");
    EXPECT_EQ(row.progressTotal, 0);
    // The run counts event rows only; the two summary rows and the snapshot stored by the same run
    // are not in it.
    EXPECT_EQ(test::lastRun(h.warehouse(), "subscription_events")->rows, 1);

    // A second run requests nothing and says so.
    reports.clearRequests();
    sync("111");
    EXPECT_TRUE(reports.requested().empty());
    EXPECT_NE(h.status(kSubs).detail->find("Up to date within Apple’s ~3-day window (no new days to fetch)."),
              std::string::npos);
}

// The same 404 means different things by age. At 03-10 it settles the day as empty, but at 03-13,
// two days back, the report may still come, so nothing is recorded and the event walk stops. The
// two reports of a day settle independently, so the subscription walk goes on to the end of the
// window.
TEST_F(SubscriptionJobTest, MissingAndExpiredDays) {
    reports.setResponse("SUBSCRIPTION_EVENT", "2026-03-10", FakeResponse::appleError(404));  // old: empty
    reports.setResponse("SUBSCRIPTION_EVENT", "2026-03-11", FakeResponse::appleError(410));  // gone
    reports.setResponse("SUBSCRIPTION", "2026-03-12", FakeResponse::appleError(404));        // events still count
    reports.setResponse("SUBSCRIPTION_EVENT", "2026-03-13", FakeResponse::appleError(404));  // not published yet
    sync("111", 5);

    EXPECT_EQ(day("SUBSCRIPTION_EVENT", "2026-03-10")->status, "empty");
    EXPECT_EQ(day("SUBSCRIPTION_EVENT", "2026-03-11")->status, "gone");
    EXPECT_EQ(day("SUBSCRIPTION_EVENT", "2026-03-11")->detail.value_or("").rfind("Gone: ", 0), 0u);
    EXPECT_EQ(day("SUBSCRIPTION_EVENT", "2026-03-12")->status, "ok");
    EXPECT_EQ(day("SUBSCRIPTION", "2026-03-12")->status, "empty") << "settled on its own";
    // No record is left, which is what makes the next run ask for this day again.
    EXPECT_FALSE(day("SUBSCRIPTION_EVENT", "2026-03-13"));
    // The event walk stopped at the day before yesterday: yesterday's event
    // report was not asked for. Each day's subscription report was.
    EXPECT_EQ(reports.requestedDates("SUBSCRIPTION_EVENT"),
              (std::vector<std::string>{"2026-03-10", "2026-03-11", "2026-03-12", "2026-03-13"}));
    EXPECT_EQ(reports.requestedDates("SUBSCRIPTION"),
              (std::vector<std::string>{"2026-03-10", "2026-03-11", "2026-03-12", "2026-03-13", "2026-03-14"}));

    EXPECT_EQ(h.status(kSubs).state, SyncSourceState::ok);
    // A day counts once, whichever of its reports was settled: 03-13 and 03-14 count through their
    // subscription reports alone.
    EXPECT_NE(h.status(kSubs).detail->find("Fetched 5 new day(s)."), std::string::npos) << *h.status(kSubs).detail;
    // The cursor stays before the first day whose events are still open, although subscription
    // reports up to 03-14 are in.
    EXPECT_EQ(h.warehouse().getSyncState("111", kSubs)->lastCursor, "2026-03-12");

    // Apple publishes the day: the next run fetches its events and yesterday's.
    reports.clearRequests();
    reports.setReport("SUBSCRIPTION_EVENT", "2026-03-13", test::subscriptionEventText({}));
    sync("111", 5);
    EXPECT_EQ(reports.requestedDates("SUBSCRIPTION_EVENT"), (std::vector<std::string>{"2026-03-13", "2026-03-14"}));
    // All five days are settled here, including 03-12 with its 404, so none is requested again.
    EXPECT_TRUE(reports.requestedDates("SUBSCRIPTION").empty());
    EXPECT_EQ(h.warehouse().getSyncState("111", kSubs)->lastCursor, "2026-03-14");
}

TEST_F(SubscriptionJobTest, ADayWithoutEventsStillGetsItsActiveSubscriptions) {
    // Window 2026-03-12 to 03-15. Apple answers 404 for the event report of a
    // day without events: 03-13 (old enough: settled empty) and 03-14 (may
    // not be published yet: the event walk stops there).
    h.clock->advance(std::chrono::hours(24));
    for (const char* date : {"2026-03-13", "2026-03-14"}) {
        reports.setResponse("SUBSCRIPTION_EVENT", date, FakeResponse::appleError(404));
    }
    reports.setReport("SUBSCRIPTION", "2026-03-12", test::subscriptionText({subscriptionRow("111", "Pro", 20)}));
    reports.setReport("SUBSCRIPTION", "2026-03-13", test::subscriptionText({subscriptionRow("111", "Pro", 24)}));
    reports.setReport("SUBSCRIPTION", "2026-03-14", test::subscriptionText({subscriptionRow("111", "Pro", 25)}));
    sync("111", 4);

    EXPECT_EQ(day("SUBSCRIPTION_EVENT", "2026-03-13")->status, "empty");
    for (const char* date : {"2026-03-12", "2026-03-13", "2026-03-14"}) {
        EXPECT_EQ(day("SUBSCRIPTION", date)->status, "ok") << date;
    }
    // The event walk stopped on this very day, yet its active count is stored.
    EXPECT_EQ(count("SELECT active_count FROM subscriber_snapshots WHERE snapshot_date = '2026-03-14'"), 25);
    EXPECT_EQ(h.status(kSubs).state, SyncSourceState::ok);
}

// A server error in the second report of a day ends the run, but what was stored before it stays.
// The next run picks up exactly the reports that are not settled.
TEST_F(SubscriptionJobTest, FailureKeepsSettledDaysAndRefetchesTheDayForTheApp) {
    reports.setReport("SUBSCRIPTION_EVENT", "2026-03-13",
                      test::subscriptionEventText({subscriptionEvent("111", "2026-03-13", "Subscribe", 2)}));
    reports.setResponse("SUBSCRIPTION", "2026-03-13", FakeResponse::appleError(500, "Internal error"));
    sync("111");

    const SourceStatus& row = h.status(kSubs);
    EXPECT_EQ(row.state, SyncSourceState::error);
    EXPECT_EQ(row.error->rfind("HTTP 500", 0), 0u) << *row.error;
    EXPECT_EQ(row.fixHint, std::nullopt);
    const auto state = h.warehouse().getSyncState("111", kSubs);
    EXPECT_EQ(state->status, "error");
    // The event report of 03-13 is in, but the day as a whole failed, so the cursor stays on the
    // last day with both reports.
    EXPECT_EQ(state->lastCursor, "2026-03-12");
    // The run failed, yet it still reports the event row it had stored before the error.
    EXPECT_EQ(test::lastRun(h.warehouse(), "subscription_events")->rows, 1);
    EXPECT_EQ(day("SUBSCRIPTION_EVENT", "2026-03-13")->status, "ok");

    // The day's event report is in place, its subscription report is not:
    // the next run fetches only that one again.
    reports.clearRequests();
    reports.setReport("SUBSCRIPTION", "2026-03-13", test::subscriptionText({subscriptionRow("111", "Pro", 4)}));
    sync("111");
    EXPECT_EQ(reports.requestedDates("SUBSCRIPTION_EVENT"), (std::vector<std::string>{"2026-03-14"}));
    // 03-14 is in both lists because the failed run stopped at 03-13 and never reached it.
    EXPECT_EQ(reports.requestedDates("SUBSCRIPTION"), (std::vector<std::string>{"2026-03-13", "2026-03-14"}));
    EXPECT_EQ(count("SELECT active_count FROM subscriber_snapshots WHERE snapshot_date = '2026-03-13'"), 4);
    EXPECT_EQ(count("SELECT quantity FROM subscription_events"), 2);  // re-imported, not doubled
    EXPECT_EQ(h.status(kSubs).state, SyncSourceState::ok);
}

TEST_F(SubscriptionJobTest, RateLimitedFailsWithoutRetry) {
    reports.setResponse("SUBSCRIPTION_EVENT", "2026-03-12", FakeResponse::rateLimited("1"));
    sync("111");
    // A single request shows both that the refused one is not repeated and that the run does not
    // go on to the day's other report or to later days.
    EXPECT_EQ(reports.requested().size(), 1u);
    EXPECT_EQ(h.status(kSubs).state, SyncSourceState::error);
    EXPECT_EQ(h.status(kSubs).error, "Rate limited by App Store Connect. Retrying…");
    EXPECT_FALSE(day("SUBSCRIPTION_EVENT", "2026-03-12"));
}

TEST_F(SubscriptionJobTest, SettledDaysServeEveryTrackedApp) {
    // Replaces the single app set up by the fixture. Both apps must be tracked before the first
    // sync, as the reports cover all apps of the vendor and are requested only once.
    h.warehouse().setTrackedApps({{"111", "Alpha", "com.example.alpha", std::nullopt},
                                  {"222", "Beta", "com.example.beta", std::nullopt}});
    reports.setReport("SUBSCRIPTION_EVENT", "2026-03-14",
                      test::subscriptionEventText({subscriptionEvent("111", "2026-03-14", "Subscribe", 2),
                                                   subscriptionEvent("222", "2026-03-14", "Renew", 6)}));
    reports.setReport("SUBSCRIPTION", "2026-03-14",
                      test::subscriptionText({subscriptionRow("111", "Alpha Pro", 3), subscriptionRow("222", "Beta Pro", 8)}));
    sync("111", 1);
    reports.clearRequests();
    sync("222", 1);

    // The day was settled by the sync of app 111, so app 222 gets its rows without any request.
    EXPECT_TRUE(reports.requested().empty());
    EXPECT_EQ(count("SELECT quantity FROM subscription_events WHERE app_id = '222'"), 6);
    EXPECT_EQ(count("SELECT active_count FROM subscriber_snapshots WHERE app_id = '222'"), 8);
    EXPECT_EQ(count("SELECT active_count FROM subscriber_snapshots WHERE app_id = '111'"), 3);
    EXPECT_EQ(h.status(kSubs).rowCount, 1);  // Beta's event rows
}

TEST_F(SubscriptionJobTest, SecondCallWhileRunningReturnsAtOnce) {
    // Holding the claim by hand stands in for a job already running. The sync must then leave no
    // trace: no request, no sync state and an unchanged status.
    ASSERT_TRUE(h.engine->tryClaim(kSubs));
    sync("111");
    h.engine->release(kSubs);
    EXPECT_TRUE(reports.requested().empty());
    EXPECT_FALSE(h.warehouse().getSyncState("111", kSubs));
    EXPECT_EQ(h.status(kSubs).state, SyncSourceState::neverSynced);
}

}  // namespace
}  // namespace qelt
