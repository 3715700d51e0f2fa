/*
 * Keeps amounts apart by currency while they are added, and rounds them only when they are written
 * to JSON. Sums gathered in CurrencySums pass through MoneyTotal::of, which decides whether a
 * single total makes sense, and put writes the outcome. The MoneySql helpers build the matching
 * SQL: a group key, a sum and a non-zero flag.
 */
#include "queries/Money.h"

#include "queries/QueryHelpers.h"

namespace qelt {

namespace QH = QueryHelpers;

namespace {

// ISO 4217's currencies whose minor unit is not the cent. A short, stable
// list: the locale data's "practical" digits (no decimals for IQD or RSD, say)
// would cut amounts Apple's reports carry.
struct MinorUnit {
    std::string_view code;
    int digits;
};
// Codes must be upper case here, because the lookup folds its input to upper case before
// comparing.
constexpr MinorUnit kMinorUnits[] = {
    {"BHD", 3}, {"BIF", 0}, {"CLF", 4}, {"CLP", 0}, {"DJF", 0}, {"GNF", 0}, {"IQD", 3}, {"ISK", 0},
    {"JOD", 3}, {"JPY", 0}, {"KMF", 0}, {"KRW", 0}, {"KWD", 3}, {"LYD", 3}, {"OMR", 3}, {"PYG", 0},
    {"RWF", 0}, {"TND", 3}, {"UGX", 0}, {"UYI", 0}, {"UYW", 4}, {"VND", 0}, {"VUV", 0}, {"XAF", 0},
    {"XOF", 0}, {"XPF", 0},
};

}  // namespace

int minorUnitDigits(std::string_view currency) {
    if (currency.size() != 3) return 2;
    std::string code(currency);
    for (char& c : code) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (const MinorUnit& unit : kMinorUnits) {
        if (unit.code == code) return unit.digits;
    }
    return 2;
}

// 1.2346 KWD gives 1.235, and -0.3 JPY gives 0.0.
double moneyAmount(std::string_view currency, double amount) {
    const double rounded = QH::roundTo(amount, minorUnitDigits(currency));
    return rounded == 0 ? 0.0 : rounded;  // never "-0.0"
}

nlohmann::json CurrencyAmount::toJson() const {
    return nlohmann::json{{"currency", currency}, {"amount", moneyAmount(currency, amount)}};
}

// The flag sticks once set, so a currency whose amounts cancel out, +5 and -5, is still listed
// with 0.
void CurrencySums::add(const std::string& currency, double amount, bool moved) {
    Sum& sum = m_sums[currency];
    sum.amount += amount;
    sum.moved = sum.moved || moved;
}

std::vector<CurrencyAmount> CurrencySums::list() const {
    std::vector<CurrencyAmount> out;
    for (const auto& [currency, sum] : m_sums) {
        if (sum.moved) out.push_back({currency, sum.amount});
    }
    return out;
}

// With 35 USD and 21 GBP, amount and currency both stay absent and only the list is filled.
MoneyTotal MoneyTotal::of(const CurrencySums& sums) {
    MoneyTotal total;
    total.byCurrency = sums.list();
    if (total.byCurrency.empty()) {
        total.amount = 0.0;
    } else if (total.byCurrency.size() == 1) {
        total.amount = total.byCurrency.front().amount;
        total.currency = total.byCurrency.front().currency;
    }
    return total;
}

void MoneyTotal::put(nlohmann::json& object, const char* amountKey, const char* currencyKey,
                     const char* listKey) const {
    // An amount without a currency is the zero total, for which the two-digit default does.
    if (amount) object[amountKey] = moneyAmount(currency.value_or(""), *amount);
    QH::putOptional(object, currencyKey, currency);
    if (listKey) object[listKey] = QH::listToJson(byCurrency);
}

namespace MoneySql {

std::string currency(std::string_view column) {
    const std::string c(column);
    return "COALESCE(NULLIF(" + c + ", ''), 'UNKNOWN')";
}

// TOTAL gives 0.0 where SUM would give NULL. A NULL amount fails the <> 0 test and falls to ELSE
// 0.
std::string sums(std::string_view column) {
    const std::string c(column);
    return "TOTAL(" + c + "), MAX(CASE WHEN " + c + " <> 0 THEN 1 ELSE 0 END)";
}

}  // namespace MoneySql

}  // namespace qelt
