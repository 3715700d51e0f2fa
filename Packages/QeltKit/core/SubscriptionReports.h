#pragma once
// How the subscription reports are filed in the report-day ledger: written
// by the subscriptions sync job, read by the subscription-health query (an
// app absent from the newest imported SUBSCRIPTION day had no actives).

#include <string_view>

namespace qelt::SubscriptionReports {

inline constexpr std::string_view ledgerSource = "subscriptions";
inline constexpr std::string_view eventReport = "SUBSCRIPTION_EVENT";
inline constexpr std::string_view subscriptionReport = "SUBSCRIPTION";

}  // namespace qelt::SubscriptionReports
