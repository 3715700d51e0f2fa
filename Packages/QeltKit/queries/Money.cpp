#include "queries/Money.h"

#include "queries/QueryHelpers.h"

namespace qelt {

namespace QH = QueryHelpers;

nlohmann::json CurrencyAmount::toJson() const { return nlohmann::json{{"currency", currency}, {"amount", amount}}; }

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
    QH::putOptional(object, amountKey, amount);
    QH::putOptional(object, currencyKey, currency);
    if (listKey) object[listKey] = QH::listToJson(byCurrency);
}

namespace MoneySql {

std::string currency(std::string_view column) {
    const std::string c(column);
    return "COALESCE(NULLIF(" + c + ", ''), 'UNKNOWN')";
}

std::string sums(std::string_view column) {
    const std::string c(column);
    return "TOTAL(" + c + "), MAX(CASE WHEN " + c + " <> 0 THEN 1 ELSE 0 END)";
}

}  // namespace MoneySql

}  // namespace qelt
