// Money as an agent reads it: exact to each currency's minor unit.

#include "queries/Money.h"

#include <gtest/gtest.h>

#include "queries/QueryHelpers.h"

namespace qelt {
namespace {

TEST(MoneyTest, AmountsReadExactToTheCurrencysMinorUnit) {
    struct Case {
        const char* currency;
        std::vector<double> amounts;  // added one by one, as the queries add rows
        const char* written;          // the amount in the JSON an agent reads
    };
    const std::vector<double> eighteen(18, 6.99);
    const Case cases[] = {
        {"USD", eighteen, "125.82"},  // not 125.82000000000001
        {"usd", {0.1, 0.2}, "0.3"},
        {"EUR", {-0.1, -0.2}, "-0.3"},
        {"USD", {0.004, -0.004}, "0.0"},       // never "-0.0"
        {"JPY", {1200, 2503.6}, "3704.0"},     // no minor unit
        {"KRW", {1500.5}, "1501.0"},          // halves away from zero
        {"KWD", {0.1, 0.2, 0.001}, "0.301"},  // three decimals
        {"BHD", {0.125, 1.0}, "1.125"},
        {"UNKNOWN", {1.25, 2.0}, "3.25"},
    };
    for (const Case& c : cases) {
        CurrencySums sums;
        for (double amount : c.amounts) sums.add(c.currency, amount, true);
        const MoneyTotal total = MoneyTotal::of(sums);
        nlohmann::json object = nlohmann::json::object();
        total.put(object, "amount", "currency", "by_currency");
        EXPECT_EQ(object["amount"].dump(), c.written) << c.currency;
        EXPECT_EQ(object["by_currency"][0]["amount"].dump(), c.written) << c.currency;
    }
    EXPECT_EQ(minorUnitDigits("JPY"), 0);
    EXPECT_EQ(minorUnitDigits("kwd"), 3);
    EXPECT_EQ(minorUnitDigits("CLF"), 4);
    EXPECT_EQ(minorUnitDigits("GBP"), 2);
    EXPECT_EQ(minorUnitDigits(""), 2);
}

}  // namespace
}  // namespace qelt
