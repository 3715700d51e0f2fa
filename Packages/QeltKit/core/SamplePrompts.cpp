/*
 * Holds one fixed list of example prompts and hands out leading slices of it. featured and
 * connectAgents copy nothing: their spans point into the list owned by all, so its order decides
 * what each one shows.
 */
#include "core/SamplePrompts.h"

#include <algorithm>

namespace qelt {

const std::vector<SamplePrompt>& SamplePrompts::all() {
    // Built once on first use, which C++ makes thread-safe, and never changed afterwards, so the
    // spans stay valid. Moving an entry across position four or six changes the slices.
    static const std::vector<SamplePrompt> prompts = {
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
    return prompts;
}

std::span<const SamplePrompt> SamplePrompts::featured() {
    // min keeps the span inside the list should it ever shrink below four entries.
    const auto& a = all();
    return {a.data(), std::min<std::size_t>(4, a.size())};
}

std::span<const SamplePrompt> SamplePrompts::connectAgents() {
    const auto& a = all();
    return {a.data(), std::min<std::size_t>(6, a.size())};
}

}  // namespace qelt

std::size_t std::hash<qelt::SamplePrompt>::operator()(const qelt::SamplePrompt& p) const noexcept {
    std::size_t h = 1469598103934665603ULL;
    std::hash<std::string> hs;
    // Each step mixes in the running hash, so field order matters. Equal prompts must hash alike,
    // so a field added here must also count in equality.
    for (const std::string* s : {&p.tool, &p.prompt, &p.shortLabel, &p.catalogDatasetId}) {
        h ^= hs(*s) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}
