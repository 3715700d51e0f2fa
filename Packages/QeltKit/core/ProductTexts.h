#pragma once
// The product's fixed marketing and guidance sentences, shown by the
// dashboard, onboarding and the how-to guide.

#include <string_view>

namespace qelt::QeltCopy {

inline constexpr std::string_view tagline =
    "Stop digging through App Store Connect. Ask your AI agent instead.";
inline constexpr std::string_view dashboardSubtitle =
    "Bridge between App Store Connect and your AI agent.";
inline constexpr std::string_view connectAgentsIntro =
    "Once connected, ask Cursor, VS Code, or Claude anything about this app \u2014 reviews, "
    "subscriptions, conversion, payouts.";
inline constexpr std::string_view welcomeHeadline = "App Store data analysis automated by AI Agents";
inline constexpr std::string_view welcomeSubhead =
    "Korvani syncs App Store Connect data and let's AI agents analyse the data!";

}  // namespace qelt::QeltCopy
