#pragma once
// Money as the queries add it: per currency, never across currencies.
// Apple's reports carry amounts in dozens of currencies, and a sum across
// them (35 USD + 21 GBP + 3703 JPY = "3759") is a number without a unit.
// A record that adds amounts gives the per-currency totals, and a single
// total only where one currency is involved, with that currency beside it.
//
// Pure values and functions: safe from any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qelt {

// One currency's sum: {"currency", "amount"}.
struct CurrencyAmount {
    std::string currency;  // as stored; "UNKNOWN" for rows without one
    double amount = 0;

    [[nodiscard]] nlohmann::json toJson() const;
    bool operator==(const CurrencyAmount&) const = default;
};

// Amounts added up per currency.
class CurrencySums {
public:
    // `moved` says whether any of the added rows held a non-zero amount. A
    // currency is listed only then: free downloads carry zero proceeds in
    // every territory's currency, and a list of zeros says nothing.
    void add(const std::string& currency, double amount, bool moved);

    // Sorted by currency code.
    [[nodiscard]] std::vector<CurrencyAmount> list() const;

private:
    struct Sum {
        double amount = 0;
        bool moved = false;
    };
    std::map<std::string, Sum> m_sums;
};

// An added amount as a record shows it.
struct MoneyTotal {
    // The sum when at most one currency moved money (0 when none did);
    // absent when several did.
    std::optional<double> amount;
    std::optional<std::string> currency;      // that one currency, when there is one
    std::vector<CurrencyAmount> byCurrency;   // sorted by currency

    [[nodiscard]] static MoneyTotal of(const CurrencySums& sums);

    // Writes the three fields under the given keys (absent ones left out).
    void put(nlohmann::json& object, const char* amountKey, const char* currencyKey, const char* listKey) const;
    bool operator==(const MoneyTotal&) const = default;
};

// The digits of a currency's minor unit after ISO 4217: 0 for JPY, KRW and
// the like, 3 for BHD, KWD and the like, 4 for CLF and UYW, 2 for every other
// code (and for "UNKNOWN" or a code the list does not know). Case ignored.
[[nodiscard]] int minorUnitDigits(std::string_view currency);

// The amount as a record shows it: rounded once to the currency's minor unit
// (halves away from zero), so a sum of decimal amounts reads as the decimal
// figure (18 x 6.99 reads 125.82, never 125.82000000000001).
[[nodiscard]] double moneyAmount(std::string_view currency, double amount);

namespace MoneySql {

// The currency column as a group key: NULL and the empty text read "UNKNOWN".
[[nodiscard]] std::string currency(std::string_view column = "currency");
// Two select items over an amount column: its sum (0 for NULLs) and 1 when
// any row holds a non-zero amount, else 0.
[[nodiscard]] std::string sums(std::string_view column);

}  // namespace MoneySql

}  // namespace qelt
