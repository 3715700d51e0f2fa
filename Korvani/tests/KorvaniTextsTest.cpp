// The product's sentences, byte for byte (U+2014 as its UTF-8 bytes).
#include <gtest/gtest.h>

#include "KorvaniTexts.h"

namespace product = texts::product;

TEST(KorvaniTextsTest, ProductTexts) {
    EXPECT_EQ(product::tagline, "Stop digging through App Store Connect. Ask your AI agent instead.");
    EXPECT_EQ(product::dashboardSubtitle, "Bridge between App Store Connect and your AI agent.");
    EXPECT_EQ(product::connectAgentsIntro,
              "Once connected, ask Cursor, VS Code, or Claude anything about this app \xE2\x80\x94 reviews, "
              "subscriptions, conversion, payouts.");
    EXPECT_EQ(product::welcomeHeadline, "App Store data analysis automated by AI Agents");
    EXPECT_EQ(product::welcomeSubhead, "Korvani syncs App Store Connect data and let's AI agents analyse the data!");
}
