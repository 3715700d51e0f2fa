// The two daily subscription reports (events, and active subscriptions per
// offer and country), read from the same text: stored counts never wrap,
// amounts stay finite.

#include "FuzzSupport.h"
#include "ReportTotals.h"
#include "engine/SubscriptionRows.h"

namespace SubscriptionRows = qelt::SubscriptionRows;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto rows = qelt::TSVParser::parse(qelt::fuzz::bytes(data, size));
    const std::string app = "1234567890";

    std::vector<qelt::SubscriptionEventRow> events;
    if (qelt::fuzz::mapsOrRefuses([&] { events = SubscriptionRows::eventRows(rows, app, "2026-03-14"); })) {
        // Each row counts at least once, so a total below one has wrapped.
        for (const auto& row : events) QELT_FUZZ_CHECK(row.quantity >= 1, "an event total wrapped");
    }

    SubscriptionRows::SubscriptionDay day;
    if (!qelt::fuzz::mapsOrRefuses([&] { day = SubscriptionRows::subscriptionDay(rows, app, "2026-03-14"); }))
        return 0;
    const auto signs = qelt::fuzz::countSigns(
        rows, {"Active Standard Price Subscriptions", "Active Free Trial Introductory Offer Subscriptions",
               "Active Pay Up Front Introductory Offer Subscriptions",
               "Active Pay As You Go Introductory Offer Subscriptions", "Free Trial Promotional Offer Subscriptions",
               "Pay Up Front Promotional Offer Subscriptions", "Pay As You Go Promotional Offer Subscriptions",
               "Free Trial Offer Code Subscriptions", "Pay Up Front Offer Code Subscriptions",
               "Pay As You Go Offer Code Subscriptions"});
    for (const auto& row : day.summaries) {
        QELT_FUZZ_CHECK(signs.allows(row.activeCount), "an active subscription total wrapped");
        QELT_FUZZ_CHECK(qelt::fuzz::finite(row.customerPrice) && qelt::fuzz::finite(row.proceeds),
                        "a stored amount is not finite");
    }
    for (const auto& row : day.snapshots) QELT_FUZZ_CHECK(signs.allows(row.activeCount), "a subscriber total wrapped");
    return 0;
}
