// The dashboard's outcome cards and the readiness of the sample prompts, on
// hand-made rows seen on 2024-03-15 (a 30-day window is 2024-02-14..2024-03-14,
// its prior 2024-01-15..2024-02-13; the rating window ends today).

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <locale>
#include <map>
#include <ostream>
#include <optional>
#include <string>

#include "core/SamplePrompts.h"
#include "core/Vocabulary.h"
#include "queries/DataCatalogQuery.h"
#include "queries/NumberFormatting.h"
#include "queries/OutcomesSnapshotQuery.h"
#include "support/MoneyFixtures.h"
#include "support/QueryFixture.h"
#include "warehouse/Database.h"

namespace qelt {

// Readable cards in failure messages.
void PrintTo(const OutcomesSnapshot::Metric& m, std::ostream* os) {
    *os << "{" << m.valueLabel << " | " << m.deltaLabel.value_or("<none>") << " | " << m.footnote.value_or("<none>")
        << " | " << (m.available ? "available" : "unavailable") << "}";
}

namespace {

using Metric = OutcomesSnapshot::Metric;
using OptText = std::optional<std::string>;
namespace OSQ = OutcomesSnapshotQuery;

const std::locale& usLocale() {
    static const std::locale l("en_US.UTF-8");
    return l;
}
const std::locale& germanLocale() {
    static const std::locale l("de_DE.UTF-8");
    return l;
}

Metric card(std::string value, OptText delta, OptText footnote, bool available) {
    return Metric{std::move(value), std::move(delta), std::move(footnote), available};
}

class OutcomeSnapshotTest : public ::testing::Test {
protected:
    QueryFixture fx;
    const std::string app = "888";

    Warehouse& wh() { return fx.warehouse(); }
    void state(DataSourceKind source, OptText status) {
        wh().setSyncState(app, source, std::string("2024-03-15T06:00:00Z"), std::nullopt, status, std::nullopt);
    }
    void sales(const std::string& date, const std::string& territory, std::int64_t units) {
        wh().upsertSalesMetric(app, date, "SKU1", "1F", territory, units, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt);
    }
    void review(const std::string& id, const std::string& created, std::int64_t rating) {
        wh().upsertReview(id, app, rating, std::nullopt, std::nullopt, std::string("USA"), std::nullopt, created);
    }
    void analytics(const std::string& date, const std::string& name, double value) {
        wh().upsertAnalyticsMetric(app, date, "DAILY", name, "US", "", "", "", "", "", value);
    }
    void event(const std::string& date, const std::string& type, std::int64_t qty) {
        wh().upsertSubscriptionEvent(app, date, std::string("Pro"), "s1", type, "US", qty, 0.0, std::nullopt);
    }

    // A full account: every card has data.
    void fillAllSources() {
        sales("2024-03-01", "US", 1000);
        sales("2024-03-02", "GB", 234);
        sales("2024-02-01", "US", 1000);  // prior window
        review("r1", "2024-03-10T10:00:00Z", 4);
        review("r2", "2024-03-15T01:00:00Z", 5);  // today counts for ratings
        review("r3", "2023-12-01T10:00:00Z", 4);
        review("r4", "2023-11-01T10:00:00Z", 4);
        analytics("2024-03-05", "pageViewCount", 10000);
        analytics("2024-03-05", "units", 321);
        analytics("2024-02-01", "pageViewCount", 10000);
        analytics("2024-02-01", "units", 276);
        event("2024-03-01", "Subscribe", 7);
        event("2024-03-02", "Cancel", 2);
        wh().upsertSubscriberSnapshot(app, "2024-03-14", "Pro", 250);
    }
};

// The downloads card counts app downloads, in both windows: not the 500
// updates nor the in-app purchases beside them (the prior window's 900
// updates neither).
TEST_F(OutcomeSnapshotTest, DownloadsCardCountsAppDownloadsOnly) {
    seedMixedSales(wh(), app);
    const auto s = OSQ::run(wh(), app, 30, usLocale());
    EXPECT_EQ(s.downloads, card("25", "+18 vs prior", "Last 30 days", true));
}

TEST_F(OutcomeSnapshotTest, FreshWarehouseShowsFourPlaceholders) {
    const auto s = OSQ::run(wh(), app, 30, usLocale());
    EXPECT_EQ(s.downloads, card("\u2014", {}, "Sync sales to see downloads", false));
    EXPECT_EQ(s.averageRating, card("\u2014", {}, "Sync reviews to see ratings", false));
    EXPECT_EQ(s.conversionRate, card("\u2014", {}, "Preparing \u2014 Apple usually delivers within 24\u201348h", false));
    EXPECT_EQ(s.activeSubscribers, card("\u2014", {}, "Sync subscriptions to see actives", false));
}

// Footnotes of cards without rows follow the source's stored state; the
// conversion card counts a fine sync without rows as still being prepared.
TEST_F(OutcomeSnapshotTest, EmptyCardFootnotesByState) {
    const std::string preparing = OSQ::kPreparingFootnote;
    const std::string syncError = OSQ::kSyncErrorFootnote;
    struct Case {
        OptText status;
        std::string downloads;
        std::string conversion;
    };
    const Case cases[] = {
        {std::nullopt, "Sync sales to see downloads", preparing},
        {"error", syncError, syncError},
        {"waiting_on_apple", preparing, preparing},
        {"never_synced", "Sync sales to see downloads", "Sync analytics for conversion"},
        {"ok", "Sync sales to see downloads", preparing},
        {"idle", "Sync sales to see downloads", "Sync analytics for conversion"},
        {"syncing", "Sync sales to see downloads", "Sync analytics for conversion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.value_or("<none>"));
        // A state row whose status is NULL reads like no status at all.
        state(DataSourceKind::salesReports, c.status);
        state(DataSourceKind::analytics, c.status);
        if (!c.status) {
            wh().write([](Db& db) { db.exec("UPDATE sync_state SET status = NULL"); });
        }
        const auto s = OSQ::run(wh(), app, 30, usLocale());
        EXPECT_EQ(s.downloads, card("\u2014", {}, c.downloads, false));
        EXPECT_EQ(s.conversionRate, card("\u2014", {}, c.conversion, false));
    }
}

TEST_F(OutcomeSnapshotTest, CardsWithDataInTwoLocales) {
    fillAllSources();
    const auto us = OSQ::run(wh(), app, 30, usLocale());
    EXPECT_EQ(us.downloads, card("1,234", "+234 vs prior", "Last 30 days", true));
    EXPECT_EQ(us.averageRating, card("4.50", "+0.25 vs prior", "2 reviews \u00b7 30d", true));
    EXPECT_EQ(us.conversionRate, card("3.2%", "+0.45 pp vs prior", "Page views \u2192 downloads", true));
    EXPECT_EQ(us.activeSubscribers, card("250", "+5 vs prior", "Active \u00b7 net 30d", true));

    // Grouping follows the locale; the fixed decimals keep their point.
    const auto de = OSQ::run(wh(), app, 30, germanLocale());
    EXPECT_EQ(de.downloads, card("1.234", "+234 vs prior", "Last 30 days", true));
    EXPECT_EQ(de.averageRating, us.averageRating);
    EXPECT_EQ(de.conversionRate, us.conversionRate);

    // Without a locale the cards follow the user's (the tests pin en_US.UTF-8).
    if (NumberFormatting::userLocale().name().find("en_US") != std::string::npos) {
        EXPECT_EQ(OSQ::run(wh(), app, 30), us);
    }
}

// One failing query makes only its own card unavailable.
TEST_F(OutcomeSnapshotTest, FailingQueryLeavesOtherCards) {
    fillAllSources();
    // The review query also reads the summaries; the review count does not.
    wh().write([](Db& db) { db.exec("DROP TABLE review_summaries"); });
    const auto s = OSQ::run(wh(), app, 30, usLocale());
    EXPECT_EQ(s.averageRating, Metric::unavailable());
    EXPECT_EQ(s.averageRating, card("\u2014", {}, {}, false));
    EXPECT_EQ(s.downloads, card("1,234", "+234 vs prior", "Last 30 days", true));
    EXPECT_EQ(s.conversionRate.valueLabel, "3.2%");
    EXPECT_EQ(s.activeSubscribers.valueLabel, "250");
}

// Even a warehouse that can no longer be read yields four cards.
TEST_F(OutcomeSnapshotTest, ClosedWarehouseStillGivesFourCards) {
    fillAllSources();
    wh().close();
    const auto s = OSQ::run(wh(), app, 30, usLocale());
    EXPECT_EQ(s.downloads, card("\u2014", {}, "Sync sales to see downloads", false));
    EXPECT_EQ(s.averageRating, card("\u2014", {}, "Sync reviews to see ratings", false));
    EXPECT_EQ(s.conversionRate, card("\u2014", {}, OSQ::kPreparingFootnote, false));
    EXPECT_EQ(s.activeSubscribers, card("\u2014", {}, "Sync subscriptions to see actives", false));
}

TEST_F(OutcomeSnapshotTest, CardsWithRowsButLittleInTheWindow) {
    sales("2024-02-01", "US", 3);                 // rows, but only in the prior window
    review("old", "2023-06-01T00:00:00Z", 3);     // no review in the period
    analytics("2024-03-05", "units", 4);          // downloads without page views
    event("2024-03-03", "Subscribe", 1);
    event("2024-03-04", "Cancel", 4);             // net -3, no snapshot anywhere
    const auto s = OSQ::run(wh(), app, 30, usLocale());
    EXPECT_EQ(s.downloads, card("0", "-3 vs prior", "Last 30 days", true));
    EXPECT_EQ(s.averageRating, card("3.00", {}, "Lifetime average", true));
    EXPECT_EQ(s.conversionRate, card("\u2014", {}, "No page views in period", false));
    EXPECT_EQ(s.activeSubscribers, card("-3", {}, "Net change \u00b7 30d", true));

    // Equal counts in both windows still show a change; a rating change under
    // 0.01 and a net change of 0 show none.
    sales("2024-03-10", "US", 3);
    review("new", "2024-03-14T00:00:00Z", 3);
    event("2024-03-05", "Subscribe", 3);
    wh().upsertSubscriberSnapshot(app, "2024-03-01", "Pro", 12);
    const auto t = OSQ::run(wh(), app, 30, usLocale());
    EXPECT_EQ(t.downloads, card("3", "0 vs prior", "Last 30 days", true));
    EXPECT_EQ(t.averageRating, card("3.00", {}, "1 reviews \u00b7 30d", true));
    EXPECT_EQ(t.activeSubscribers, card("12", {}, "Active \u00b7 net 30d", true));
}

TEST(OutcomeFormattingTest, DeltaLabels) {
    struct Case {
        double change;
        bool percent;
        int decimals;
        const char* us;
        const char* de;
    };
    const Case cases[] = {
        {1234, false, 0, "+1,234 vs prior", "+1.234 vs prior"},
        {-56, false, 0, "-56 vs prior", "-56 vs prior"},
        {0, false, 0, "0 vs prior", "0 vs prior"},
        {2.5, false, 0, "+3 vs prior", "+3 vs prior"},     // halves away from zero
        {-2.5, false, 0, "-3 vs prior", "-3 vs prior"},
        {-1234567, false, 0, "-1,234,567 vs prior", "-1.234.567 vs prior"},
        {0.06, false, 2, "+0.06 vs prior", "+0.06 vs prior"},
        {-0.12, false, 2, "-0.12 vs prior", "-0.12 vs prior"},
        {0.0045 * 100, true, 2, "+0.45 pp vs prior", "+0.45 pp vs prior"},
        {-1.5, true, 2, "-1.50 pp vs prior", "-1.50 pp vs prior"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.us);
        EXPECT_EQ(OSQ::deltaLabel(c.change, c.percent, c.decimals, usLocale()), c.us);
        EXPECT_EQ(OSQ::deltaLabel(c.change, c.percent, c.decimals, germanLocale()), c.de);
    }
}

TEST(OutcomeFormattingTest, GroupedIntegersAndFixedDecimals) {
    EXPECT_EQ(NumberFormatting::formatInt(1234, usLocale()), "1,234");
    EXPECT_EQ(NumberFormatting::formatInt(999, usLocale()), "999");
    EXPECT_EQ(NumberFormatting::formatInt(1234567, germanLocale()), "1.234.567");
    EXPECT_EQ(NumberFormatting::formatInt(1234567, std::locale::classic()), "1234567");
    EXPECT_EQ(NumberFormatting::formatInt(std::numeric_limits<std::int64_t>::min(), usLocale()),
              "-9,223,372,036,854,775,808");
    // A separator wider than one byte (a narrow no-break space) stays whole.
    try {
        EXPECT_EQ(NumberFormatting::formatInt(1234, std::locale("fr_FR.UTF-8")), "1\u202f234");
    } catch (const std::runtime_error&) {
        // fr_FR is not installed here: nothing more to check.
    }

    // The process locale never turns the fixed formats' point into a comma.
    const std::locale previous = std::locale::global(germanLocale());
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(NumberFormatting::fixed(3.21, 1), "3.2");
    EXPECT_EQ(NumberFormatting::fixed(4.456, 2), "4.46");
    EXPECT_EQ(NumberFormatting::fixed(0.0321 * 100, 1) + "%", "3.2%");
    std::locale::global(previous);
    std::setlocale(LC_ALL, "");
}

// ---- prompt readiness ------------------------------------------------------

DataCatalogResult::Dataset dataset(const std::string& id, bool available, const std::string& status) {
    DataCatalogResult::Dataset d;
    d.id = id;
    d.name = id;
    d.available = available;
    d.status = status;
    d.rowCount = available ? 1 : 0;
    return d;
}

TEST(PromptReadinessTest, LooksUpTheNamedDataset) {
    const SamplePrompt prompt{"qelt_subscription_health", "Q?", "Subscriptions", "subscriptions"};
    struct Case {
        const char* name;
        std::vector<DataCatalogResult::Dataset> datasets;
        PromptReadiness expected;
    };
    const Case cases[] = {
        {"empty catalogue", {}, PromptReadiness::unknown},
        {"dataset missing", {dataset("reviews", true, "ok"), dataset("subscription_events", true, "ok")},
         PromptReadiness::unknown},
        {"available whatever its status", {dataset("subscriptions", true, "error")}, PromptReadiness::ready},
        {"waiting on Apple", {dataset("subscriptions", false, "waiting_on_apple")}, PromptReadiness::waitingOnApple},
        {"empty in error", {dataset("subscriptions", false, "error")}, PromptReadiness::empty},
        {"first match decides",
         {dataset("subscriptions", false, "never_synced"), dataset("subscriptions", true, "ok")},
         PromptReadiness::empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataCatalogResult catalog;
        catalog.appId = "888";
        catalog.datasets = c.datasets;
        EXPECT_EQ(OSQ::readiness(prompt, catalog), c.expected);
    }
}

// Every sample prompt against the real catalogue of an app with reviews only:
// the reviews and data-status prompts are ready, conversion waits on Apple,
// the rest are not synced yet.
TEST(PromptReadinessTest, EverySamplePromptAgainstTheCatalogue) {
    QueryFixture fx;
    fx.warehouse().upsertReview("r1", "888", 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::string("2024-03-10T00:00:00Z"));
    const auto catalog = DataCatalog::run(fx.warehouse(), "888");
    const std::map<std::string, PromptReadiness> expected = {
        {"qelt_review_analysis", PromptReadiness::ready},
        {"qelt_conversion_funnel", PromptReadiness::waitingOnApple},
        {"qelt_subscription_health", PromptReadiness::empty},
        {"qelt_downloads", PromptReadiness::empty},
        {"qelt_finance_reports", PromptReadiness::empty},
        {"qelt_iap_catalog", PromptReadiness::empty},
        {"qelt_data_catalog", PromptReadiness::ready},
    };
    ASSERT_EQ(SamplePrompts::all().size(), expected.size());
    for (const auto& prompt : SamplePrompts::all()) {
        SCOPED_TRACE(prompt.tool);
        EXPECT_EQ(OSQ::readiness(prompt, catalog), expected.at(prompt.tool));
    }
}

}  // namespace
}  // namespace qelt
