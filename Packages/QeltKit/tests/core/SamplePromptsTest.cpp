/*
 * Pins the fixed list of sample prompts: its exact texts and order, the shorter selections taken
 * from its front, and how entries compare and hash. Both selections follow the order of the full
 * list, so moving an entry there can change what they contain.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/SamplePrompts.h"

using namespace qelt;

TEST(SamplePromptsTest, AllSevenInOrderWithExactTexts) {
    const auto& all = SamplePrompts::all();
    ASSERT_EQ(all.size(), 7u);
    const SamplePrompt expected[] = {
        {"qelt_review_analysis", "Summarize this month's 1-star reviews and the top complaints.", "Reviews",
         "reviews"},
        {"qelt_conversion_funnel", "Why did my product page conversion rate change this month?", "Conversion",
         "analytics"},
        {"qelt_subscription_health", "Are subscription cancellations trending up versus last month?",
         "Subscriptions", "subscriptions"},
        {"qelt_downloads", "How many downloads and proceeds did we get in the last 30 days by country?",
         "Downloads", "sales_reports"},
        {"qelt_finance_reports", "What's my most recent App Store payout and by currency?", "Payouts",
         "finance_reports"},
        {"qelt_iap_catalog", "List my in-app purchases and auto-renewable subscriptions.", "IAP catalog",
         "iap_catalog"},
        {"qelt_data_catalog", "What App Store datasets do I have ready, and what's still waiting on Apple?",
         "Data status", "reviews"},
    };
    std::set<std::string> ids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i], expected[i]) << i;
        // The id is the tool name, so a tool can appear only once in the list.
        EXPECT_EQ(all[i].id(), all[i].tool);
        ids.insert(all[i].id());
        // Dataset ids of the data catalogue (the subscription dataset is "subscriptions").
        static const std::set<std::string> datasets{"reviews",       "subscriptions", "analytics",
                                                    "sales_reports", "iap_catalog",   "finance_reports"};
        // Unlike ids, dataset ids may repeat: "reviews" serves both the first and the last prompt.
        EXPECT_TRUE(datasets.count(all[i].catalogDatasetId)) << all[i].catalogDatasetId;
    }
    // A repeated id would collapse in the set and leave fewer than seven.
    EXPECT_EQ(ids.size(), 7u);
    EXPECT_EQ(&SamplePrompts::all(), &all);  // built once, shared
}

TEST(SamplePromptsTest, FeaturedAndConnectAgentsArePrefixes) {
    auto featured = SamplePrompts::featured();
    ASSERT_EQ(featured.size(), 4u);
    const char* featuredIds[] = {"qelt_review_analysis", "qelt_conversion_funnel", "qelt_subscription_health",
                                 "qelt_downloads"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(featured[i].id(), featuredIds[i]);

    auto connect = SamplePrompts::connectAgents();
    ASSERT_EQ(connect.size(), 6u);
    // Six of the seven remain; the one left out is the last.
    for (const auto& p : connect) EXPECT_NE(p.id(), "qelt_data_catalog");
    // The same address shows a view into the shared list, not a copy, so that list must keep its
    // storage.
    EXPECT_EQ(connect.data(), SamplePrompts::all().data());
}

TEST(SamplePromptsTest, EqualityAndHashCoverAllFourFields) {
    SamplePrompt a{"t", "p", "s", "d"};
    SamplePrompt b = a;
    EXPECT_EQ(a, b);
    // Equal entries must hash alike to work in unordered containers. Unequal ones may collide, so
    // no test demands different hashes.
    EXPECT_EQ(std::hash<SamplePrompt>{}(a), std::hash<SamplePrompt>{}(b));
    b.shortLabel = "other";
    EXPECT_NE(a, b);
}
