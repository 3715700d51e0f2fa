// Subscription health on hand-made event, snapshot and summary rows, seen on
// 2024-03-15: a 7-day window is 2024-03-08..2024-03-14.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/Vocabulary.h"
#include "queries/QueryHelpers.h"
#include "queries/SubscriptionHealthQuery.h"
#include "support/MoneyFixtures.h"
#include "support/QueryFixture.h"

namespace qelt {
namespace {

using OptText = std::optional<std::string>;

// The expected record with the fixed note added.
std::string canonical(const char* expected) {
    // The expected text is parsed and encoded again, so a test may lay out its keys and spacing
    // freely while the comparison stays on text. Malformed JSON in a test throws here, before
    // anything is compared.
    auto j = nlohmann::json::parse(expected);
    j["note"] = SubscriptionHealth::kNote;
    return QueryHelpers::encode(j);
}

// gtest builds a new object for each test, so every test starts with an empty warehouse. Within
// one test the rows pile up, which is why tests with several scenarios use a separate app id or a
// separate QueryFixture for each.
class SubscriptionHealthTest : public ::testing::Test {
protected:
    QueryFixture tw;  // today is 2024-03-15
    // The ledger rows further down spell this id out inside SQL text, so both places have to
    // change together.
    const std::string app = "222";

    // The subscription name, its id and the proceeds are the same for every event. Two calls with
    // equal app, date, type and territory can differ only in quantity, so such a pair should not
    // be relied on to give two rows.
    void event(const std::string& appId, const std::string& date, const std::string& type,
               const std::string& territory, std::int64_t qty) {
        tw.warehouse().upsertSubscriptionEvent(appId, date, std::string("Pro"), "sub-1", type, territory, qty, 0.0,
                                    std::nullopt);
    }
    // Short form for the fixture's own app; the number of arguments selects the overload.
    void event(const std::string& date, const std::string& type, const std::string& territory, std::int64_t qty) {
        event(app, date, type, territory, qty);
    }
};

// Counts are 0 and lists empty, but what cannot be known is left out: as_of, the event dates, the
// active subscribers, churn and the date of the latest recurring proceeds. The two gaps come in a
// fixed order, the missing sync before the missing events.
TEST_F(SubscriptionHealthTest, EmptyApp) {
    EXPECT_EQ(QueryHelpers::jsonString(SubscriptionHealth::run(tw.warehouse(), app, 30)), canonical(R"json({
      "app_id": "222",
      "period": {"start": "2024-02-14", "end": "2024-03-14", "days": 30},
      "sync_status": "never_synced",
      "lifetime": {"new_subs": 0, "cancellations": 0, "reactivations": 0, "renewals": 0, "other_events": 0,
                   "net_change": 0, "by_territory": [], "by_event_type": [], "event_rows": 0},
      "period_stats": {"new_subs": 0, "cancellations": 0, "reactivations": 0, "renewals": 0, "other_events": 0,
                       "net_change": 0, "by_territory": [], "by_event_type": []},
      "active_by_product": [],
      "proceeds_by_currency": [],
      "latest_recurring_proceeds_by_currency": [],
      "gaps": ["Subscriptions have never been synced.",
               "No subscription events yet. Empty days return 404 from Apple and are skipped."]
    })json"));
}

// Classified totals over the history and the window (its first and last day
// in, today and earlier days out), territory and event-name tallies with
// their tie order, the latest snapshot day's actives, churn 3/7 = 0.4286,
// no money received (no sales rows) and the latest summary day's recurring
// proceeds.
TEST_F(SubscriptionHealthTest, LifetimeWindowActivesAndProceeds) {
    // The sync time given here comes back as as_of, and the status word as sync_status.
    tw.warehouse().setSyncState(app, DataSourceKind::subscriptionEvents, std::string("2024-03-15T06:00:00Z"), std::nullopt,
                     std::string("ok"), std::nullopt);
    // Lifetime new_subs is 4 + 4 + 10 + 1 = 19 and cancellations 2 + 1 + 1 = 4; inside the window
    // they are 4 + 4 = 8 and 2 + 1 = 3. event_rows counts the app's ten rows, not their
    // quantities.
    event("2024-03-08", "Subscribe", "US", 4);                    // first day of the window
    event("2024-03-09", "Subscribe", "GB", 4);
    event("2024-03-14", "Cancel", "US", 2);                       // last day of the window
    event("2024-03-12", "Cancel", "JP", 1);                       // a territory with cancellations only
    event("2024-03-10", "Renewal from Billing Retry", "GB", 3);
    event("2024-03-11", "Resubscribe", "FR", 2);                  // reactivation: no territory entry
    event("2024-03-11", "Paid Subscription", "US", 5);            // other
    event("2024-03-15", "Subscribe", "US", 10);                   // today: lifetime only
    event("2024-03-01", "Subscribe", "DE", 1);                    // before the window
    event("2024-03-02", "Refund", "US", 1);                       // a second cancel name, lifetime only
    event("other", "2024-03-10", "Subscribe", "US", 50);          // another app

    // Only the newest snapshot day of this app counts: 2 + 5 = 7 active. The 100 of the older day
    // must not be added, and the other app's later day must not move the date. The smaller product
    // goes in first, so the expected order cannot come from insertion.
    tw.warehouse().upsertSubscriberSnapshot(app, "2024-03-05", "Pro Monthly", 100);
    tw.warehouse().upsertSubscriberSnapshot(app, "2024-03-13", "Pro Yearly", 2);
    tw.warehouse().upsertSubscriberSnapshot(app, "2024-03-13", "Pro Monthly", 5);
    tw.warehouse().upsertSubscriberSnapshot("other", "2024-03-14", "Pro Monthly", 1000);

    // The latest recurring proceeds come from the newest summary day alone, and that day is not
    // held to the window: the row of 2024-03-15 supplies them although the window ends the day
    // before. The result is 100, the row's second amount, neither its 99 nor 9 times anything. The
    // rows without proceeds or without a currency lie on an earlier day and leave no mark.
    tw.warehouse().upsertSubscriptionSummary(app, "2024-03-09", "Pro Monthly", "US", 5, 12.0, 10.5, std::string("USD"));
    tw.warehouse().upsertSubscriptionSummary(app, "2024-03-10", "Pro Yearly", "US", 2, 5.0, 4.5, std::string("USD"));
    tw.warehouse().upsertSubscriptionSummary(app, "2024-03-10", "Pro Monthly", "GB", 1, 4.0, 3.25, std::string("GBP"));
    tw.warehouse().upsertSubscriptionSummary(app, "2024-03-11", "Pro Monthly", "DE", 1, 4.0, std::nullopt, std::string("EUR"));
    tw.warehouse().upsertSubscriptionSummary(app, "2024-03-11", "Pro Yearly", "FR", 1, 4.0, 2.0, std::nullopt);
    tw.warehouse().upsertSubscriptionSummary(app, "2024-03-15", "Pro Monthly", "US", 9, 99.0, 100.0, std::string("USD"));

    // Net change is new_subs plus reactivations minus cancellations: 19 + 2 - 4 = 17 over the
    // lifetime and 8 + 2 - 3 = 7 in the window. Renewals and other events stay out of it.
    // by_event_type keeps the raw names, so Cancel and Refund stand apart there although both
    // count as cancellations. Territories go by new_subs and then by label, which puts GB before
    // US in the window at 4 each. Only period_stats carries a churn rate.
    EXPECT_EQ(QueryHelpers::jsonString(SubscriptionHealth::run(tw.warehouse(), app, 7)), canonical(R"json({
      "app_id": "222",
      "period": {"start": "2024-03-08", "end": "2024-03-14", "days": 7},
      "as_of": "2024-03-15T06:00:00Z",
      "sync_status": "ok",
      "lifetime": {
        "new_subs": 19, "cancellations": 4, "reactivations": 2, "renewals": 3, "other_events": 5, "net_change": 17,
        "by_territory": [
          {"territory": "US", "new_subs": 14, "cancellations": 3, "renewals": 0},
          {"territory": "GB", "new_subs": 4, "cancellations": 0, "renewals": 3},
          {"territory": "DE", "new_subs": 1, "cancellations": 0, "renewals": 0},
          {"territory": "JP", "new_subs": 0, "cancellations": 1, "renewals": 0}
        ],
        "by_event_type": [
          {"event_type": "Subscribe", "quantity": 19},
          {"event_type": "Paid Subscription", "quantity": 5},
          {"event_type": "Cancel", "quantity": 3},
          {"event_type": "Renewal from Billing Retry", "quantity": 3},
          {"event_type": "Resubscribe", "quantity": 2},
          {"event_type": "Refund", "quantity": 1}
        ],
        "first_event_date": "2024-03-01", "last_event_date": "2024-03-15", "event_rows": 10,
        "active_subscribers_latest": 7
      },
      "period_stats": {
        "new_subs": 8, "cancellations": 3, "reactivations": 2, "renewals": 3, "other_events": 5, "net_change": 7,
        "by_territory": [
          {"territory": "GB", "new_subs": 4, "cancellations": 0, "renewals": 3},
          {"territory": "US", "new_subs": 4, "cancellations": 2, "renewals": 0},
          {"territory": "JP", "new_subs": 0, "cancellations": 1, "renewals": 0}
        ],
        "by_event_type": [
          {"event_type": "Subscribe", "quantity": 8},
          {"event_type": "Paid Subscription", "quantity": 5},
          {"event_type": "Cancel", "quantity": 3},
          {"event_type": "Renewal from Billing Retry", "quantity": 3},
          {"event_type": "Resubscribe", "quantity": 2}
        ],
        "active_subscribers_latest": 7,
        "churn_rate": 0.4286
      },
      "active_by_product": [
        {"subscription_name": "Pro Monthly", "active_count": 5},
        {"subscription_name": "Pro Yearly", "active_count": 2}
      ],
      "proceeds_by_currency": [],
      "latest_recurring_proceeds_date": "2024-03-15",
      "latest_recurring_proceeds_by_currency": [{"currency": "USD", "developer_proceeds": 100}],
      "gaps": []
    })json"));
}

// A week of 100 monthly subscribers at 6.99: the SUBSCRIPTION summary holds
// 699 USD on every day, yet only the renewals paid in the week were
// received. A one-off purchase and a renewal before the window stay out.
TEST_F(SubscriptionHealthTest, SteadySubscribersCountMoneyReceivedNotTheDailyStock) {
    seedSteadySubscribers(tw.warehouse(), app);
    // Sold inside the window but not a subscription. If it counted, USD would come to 48.93 + 2 =
    // 50.93.
    tw.warehouse().upsertSalesMetric(app, "2024-03-10", "COINS", "IA1", "US", 1, std::nullopt, 2.0,
                                     std::string("USD"), std::nullopt, std::nullopt);
    const auto r = SubscriptionHealth::run(tw.warehouse(), app, 7);
    // The size is asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(r.proceedsByCurrency.size(), 2u);
    EXPECT_EQ(r.proceedsByCurrency[0].currency, "GBP");
    // Amounts are sums of binary fractions such as 6.99, so they are compared with a tolerance.
    // The JSON checks at the end look only at the currencies of these entries for the same reason.
    EXPECT_NEAR(r.proceedsByCurrency[0].developerProceeds, 4.99, 1e-9);
    EXPECT_EQ(r.proceedsByCurrency[1].currency, "USD");
    EXPECT_NEAR(r.proceedsByCurrency[1].developerProceeds, 7 * 6.99, 1e-9);  // the stock added up: 4893
    EXPECT_EQ(r.latestRecurringProceedsDate, "2024-03-14");
    ASSERT_EQ(r.latestRecurringProceedsByCurrency.size(), 1u);
    EXPECT_EQ(r.latestRecurringProceedsByCurrency[0].currency, "USD");
    // 100 subscribers at 6.99 on one day. This is the level on the newest summary day and is
    // reported apart from the money received in the window.
    EXPECT_NEAR(r.latestRecurringProceedsByCurrency[0].developerProceeds, 699, 1e-9);
    EXPECT_EQ(r.periodStats.activeSubscribersLatest, 100);
    const auto j = nlohmann::json::parse(QueryHelpers::jsonString(r));
    EXPECT_EQ(j["latest_recurring_proceeds_date"], "2024-03-14");
    EXPECT_EQ(j["latest_recurring_proceeds_by_currency"],
              nlohmann::json::parse(R"([{"currency": "USD", "developer_proceeds": 699}])"));
    ASSERT_EQ(j["proceeds_by_currency"].size(), 2u);
    EXPECT_EQ(j["proceeds_by_currency"][0]["currency"], "GBP");
    EXPECT_EQ(j["proceeds_by_currency"][1]["currency"], "USD");
}

// Churn needs a latest active total of at least 1; a negative net change is
// kept; a one-day window is yesterday alone.
TEST_F(SubscriptionHealthTest, ChurnAndNetChangeEdges) {
    // 10 new plus 2 reactivated minus 15 cancelled gives -3, which must not be cut to 0. The event
    // names differ from those in the test above: Reactivated and Cancelled are classified like
    // Resubscribe and Cancel.
    event("a", "2024-03-14", "Subscribe", "US", 10);
    event("a", "2024-03-14", "Reactivated", "US", 2);
    event("a", "2024-03-14", "Cancelled", "US", 15);
    // A stored count of 0 is a known figure, so the active total is reported as 0. Only the churn,
    // which would divide by it, is left out.
    tw.warehouse().upsertSubscriberSnapshot("a", "2024-03-14", "Pro", 0);
    const auto a = SubscriptionHealth::run(tw.warehouse(), "a", 1);
    EXPECT_EQ(a.period.start, "2024-03-14");
    EXPECT_EQ(a.period.end, "2024-03-14");
    EXPECT_EQ(a.periodStats.netChange, -3);
    EXPECT_EQ(a.periodStats.activeSubscribersLatest, 0);
    EXPECT_FALSE(a.periodStats.churnRate.has_value());
    EXPECT_FALSE(a.lifetime.churnRate.has_value());

    // The one event lies before the 7-day window, so there are no cancellations to count: churn is
    // 0 / 5 = 0.0, a real value and not a missing one.
    event("b", "2024-03-01", "Subscribe", "US", 1);
    tw.warehouse().upsertSubscriberSnapshot("b", "2024-01-01", "Pro", 5);  // latest day long before the window
    const auto b = SubscriptionHealth::run(tw.warehouse(), "b", 7);
    EXPECT_EQ(b.periodStats.activeSubscribersLatest, 5);
    EXPECT_EQ(b.lifetime.activeSubscribersLatest, 5);
    EXPECT_EQ(b.periodStats.churnRate, 0.0);

    event("c", "2024-03-10", "Subscribe", "US", 1);  // no snapshot at all
    const auto c = SubscriptionHealth::run(tw.warehouse(), "c", 7);
    EXPECT_FALSE(c.periodStats.activeSubscribersLatest.has_value());
    EXPECT_FALSE(c.periodStats.churnRate.has_value());
    // Unset figures must drop their key from the JSON. The search for "null" covers the whole
    // text, so it also catches other fields written that way.
    const auto text = QueryHelpers::jsonString(c);
    EXPECT_EQ(text.find("active_subscribers_latest"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
}

// The SUBSCRIPTION report is the vendor's: an app missing from its newest
// imported day had no active subscriptions that day. Days the ledger does not
// hold as downloaded for this app (gone, failed, another app's only) do not count.
TEST_F(SubscriptionHealthTest, ActivesComeFromTheNewestImportedSubscriptionDay) {
    // active is what the app should report, and day is the summary day its recurring proceeds
    // should be taken from.
    struct Case {
        const char* what;
        const char* ledger;  // rows for the newest day, 2024-03-13
        std::optional<std::int64_t> active;
        std::string day;
    };
    // An import for this app or for every app ('*') makes 2024-03-13 the newest day, and the app's
    // absence from it means 0. In the other cases that day is passed over and the figures fall
    // back to 2024-03-12, with 20 + 5 = 25 active.
    const Case cases[] = {
        {"imported for every app", "('2024-03-13','ok','*')", 0, "2024-03-13"},
        {"imported for this app", "('2024-03-13','ok','222')", 0, "2024-03-13"},
        {"imported for another app only", "('2024-03-13','ok','333')", 25, "2024-03-12"},
        {"gone from Apple", "('2024-03-13','gone','*')", 25, "2024-03-12"},
        {"a failed download", "('2024-03-13','error','*')", 25, "2024-03-12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes different ledger rows for the same day, so it needs a warehouse of its
        // own.
        QueryFixture fx;
        // Both days hold the same rows, so adding them together would show as 50 active instead of
        // 25.
        for (const char* day : {"2024-03-11", "2024-03-12"}) {
            fx.warehouse().upsertSubscriberSnapshot(app, day, "Pro", 20);
            fx.warehouse().upsertSubscriberSnapshot(app, day, "Lite", 5);
            fx.warehouse().upsertSubscriptionSummary(app, day, "Pro", "US", 20, 99.0, 70.0, std::string("USD"));
        }
        // The newest day does hold a snapshot, but another app's. It must neither count for this
        // app nor make the day its newest one.
        fx.warehouse().upsertSubscriberSnapshot("333", "2024-03-13", "Other", 9);
        // The temporary table lets one (day, status, app) tuple feed both real tables: the status
        // goes to report_days and the app to report_day_imports. DISTINCT is there because
        // report_days gets no app column, so several apps on one day would repeat the row. The
        // gone and error cases get an import row as well, which leaves the status alone to rule
        // the day out. c.ledger follows a comma and must not end with one.
        fx.sql(std::string("CREATE TEMP TABLE ledger (day TEXT, status TEXT, app TEXT);"
                           "INSERT INTO ledger VALUES ('2024-03-11','ok','*'),('2024-03-12','ok','*'),") +
               c.ledger +
               ";INSERT INTO report_days (source, report_type, report_date, status)"
               " SELECT DISTINCT 'subscriptions', 'SUBSCRIPTION', day, status FROM ledger;"
               "INSERT INTO report_day_imports (source, report_type, report_date, app_id, imported_at)"
               " SELECT 'subscriptions', 'SUBSCRIPTION', day, app, '2024-03-14T00:00:00Z' FROM ledger;"
               "DROP TABLE ledger;");
        // Three cancellations in the window give a churn of 3 / 25 = 0.12 where the 25 still
        // stand, and none where the active total is 0.
        fx.warehouse().upsertSubscriptionEvent(app, "2024-03-13", std::string("Pro"), "sub-1", "Cancelled", "US", 3, 0.0,
                                               std::nullopt);

        const auto r = SubscriptionHealth::run(fx.warehouse(), app, 7);

        EXPECT_EQ(r.lifetime.activeSubscribersLatest, c.active);
        EXPECT_EQ(r.periodStats.activeSubscribersLatest, c.active);
        // With 0 active the date is still the newest imported day. Only the lists are empty, so a
        // reader can tell on which day nothing was active.
        EXPECT_EQ(r.latestRecurringProceedsDate, c.day);
        if (c.active == 0) {
            EXPECT_TRUE(r.activeByProduct.empty());
            EXPECT_TRUE(r.latestRecurringProceedsByCurrency.empty());
            EXPECT_FALSE(r.periodStats.churnRate.has_value());
        } else {
            EXPECT_EQ(r.activeByProduct.size(), 2u);
            // Only the Pro rows have a summary, in USD, and only the newest day is read, which
            // leaves one entry.
            EXPECT_EQ(r.latestRecurringProceedsByCurrency.size(), 1u);
            EXPECT_EQ(r.periodStats.churnRate, 0.12);
        }
    }

    // An app that never had a subscription row reads as before: no figure at all.
    QueryFixture fx;
    // The ledger alone is not enough for a 0: with no subscription row for the app, an imported
    // day leaves the figures unset.
    fx.sql("INSERT INTO report_days (source, report_type, report_date, status) VALUES "
           "('subscriptions','SUBSCRIPTION','2024-03-13','ok');"
           "INSERT INTO report_day_imports (source, report_type, report_date, app_id, imported_at) VALUES "
           "('subscriptions','SUBSCRIPTION','2024-03-13','*','2024-03-14T00:00:00Z');");
    const auto none = SubscriptionHealth::run(fx.warehouse(), app, 7);
    EXPECT_FALSE(none.lifetime.activeSubscribersLatest.has_value());
    EXPECT_FALSE(none.latestRecurringProceedsDate.has_value());
}

// The status word, as_of and the freshness gap for each shape of sync state.
TEST_F(SubscriptionHealthTest, SyncStateShapes) {
    // The optional fields are the inputs to setSyncState and the outputs expected from run;
    // hasState separates an app with no stored state from one whose state has empty fields.
    struct Case {
        const char* name;
        bool hasState;
        OptText lastSyncedAt, status, lastError;
        const char* expectedStatus;
        OptText expectedAsOf;
        OptText gap;
    };
    const std::string t = "2024-03-14T22:00:00Z";
    const std::string never = SubscriptionHealth::kNeverSyncedGap;
    // A status of error decides the gap before the missing sync time does, so a first sync that
    // failed is not reported as never synced. The error text goes into the sentence with exactly
    // one full stop after it, whether or not it brings its own, and without any text the colon
    // goes too. A state with a time but no status reads never_synced, yet keeps its as_of and gets
    // no gap.
    const Case cases[] = {
        {"no state", false, {}, {}, {}, "never_synced", {}, never},
        {"synced, no status", true, t, {}, {}, "never_synced", t, {}},
        {"status, never synced", true, {}, "syncing", {}, "syncing", {}, never},
        // Earlier days stored, then the newest day failed: never a success,
        // but the failure is what the figures lack, not a first sync.
        {"error before any success", true, {}, "error", "HTTP 500: Internal Server Error.", "error", {},
         "The last subscriptions sync failed: HTTP 500: Internal Server Error. The stored subscription figures may "
         "be incomplete."},
        {"error after a sync", true, t, "error", "The network connection was lost", "error", t,
         "The last subscriptions sync failed: The network connection was lost. The stored subscription figures may "
         "be incomplete."},
        {"error, none stored", true, {}, "error", {}, "error", {},
         "The last subscriptions sync failed. The stored subscription figures may be incomplete."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one warehouse, so each gets its own app id and its state cannot leak
        // into the next.
        const std::string id = "app" + std::to_string(n++);
        // One event per app keeps the "No subscription events yet" gap away, so any gap that
        // remains comes from the sync state.
        event(id, "2024-03-10", "Subscribe", "US", 1);
        if (c.hasState) {
            tw.warehouse().setSyncState(id, DataSourceKind::subscriptionEvents, c.lastSyncedAt, std::nullopt, c.status,
                                        c.lastError);
        }
        const auto r = SubscriptionHealth::run(tw.warehouse(), id, 7);
        EXPECT_EQ(r.syncStatus, c.expectedStatus);
        EXPECT_EQ(r.asOf, c.expectedAsOf);
        // The whole list is compared, so a second gap or one in the wrong case fails as well as a
        // missing one.
        EXPECT_EQ(r.gaps, c.gap ? std::vector<std::string>{*c.gap} : std::vector<std::string>{});
        const auto j = nlohmann::json::parse(QueryHelpers::jsonString(r));
        EXPECT_EQ(j["sync_status"], c.expectedStatus);
        EXPECT_EQ(j.contains("as_of"), c.expectedAsOf.has_value());
        EXPECT_EQ(j["gaps"].size(), c.gap ? 1u : 0u);
    }
}

}  // namespace
}  // namespace qelt
