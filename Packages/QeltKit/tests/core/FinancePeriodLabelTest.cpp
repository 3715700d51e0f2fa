#include "core/FinancePeriodLabel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

using namespace qelt;

TEST(FinancePeriodLabelTest, FiscalYearAndPeriod) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::string("2024-03"), std::string("FY2024 P03")},
        {std::string("2024-03-15"), std::string("FY2024 P03")},
        {std::string("2024-07-ZZ"), std::string("FY2024 P07")},
        {std::string("2024--03"), std::string("FY2024 P03")},  // empty pieces are dropped
        {std::string("2024-3"), std::string("2024-3")},
        {std::string("24-03"), std::string("24-03")},
        {std::string("2024-0x"), std::string("2024-0x")},
        {std::string("2024"), std::string("2024")},
        {std::string(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [label, expected] : cases) {
        EXPECT_EQ(financePeriodLabel(label), expected) << label.value_or("<none>");
    }
}
