#include "engine/SalesReportImport.h"

#include "engine/ReportDates.h"
#include "engine/ReportRows.h"

#include <cmath>
#include <optional>
#include <set>
#include <unordered_map>

#include <QString>

namespace qelt {

namespace {


std::optional<std::string> presentText(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// 0 for -0, so a zero total never reads "-0".
double total(std::int64_t units, double perUnit) {
    const double value = finiteValue(static_cast<double>(units) * std::fabs(perUnit));
    return value == 0 ? 0.0 : value;
}

void mergeInto(SalesMetricRow& into, const SalesMetricRow& row) {
    into.units = checkedSum(into.units, row.units);
    into.customerPrice = finiteValue(into.customerPrice.value_or(0) + row.customerPrice.value_or(0));
    into.developerProceeds = finiteValue(into.developerProceeds.value_or(0) + row.developerProceeds.value_or(0));
    if (row.currency && !row.currency->empty()) into.currency = row.currency;
    if (row.customerCurrency && !row.customerCurrency->empty()) into.customerCurrency = row.customerCurrency;
    if (row.appleIdentifier) into.appleIdentifier = row.appleIdentifier;
    if (row.title) into.title = row.title;
}

}  // namespace

SalesImport buildSalesImport(const std::vector<TSVRow>& reportRows, const std::string& dayKey,
                             const std::vector<ImportTarget>& targets) {
    SalesImport result;
    result.matchedPerTarget.assign(targets.size(), 0);
    if (targets.empty()) return result;

    std::vector<QString> names;
    names.reserve(targets.size());
    bool anyName = false;
    for (const ImportTarget& target : targets) {
        if (target.appName && !target.appName->empty()) {
            names.push_back(QString::fromStdString(*target.appName));
            anyName = true;
        } else {
            names.emplace_back();
        }
    }

    // The apps' own rows name their SKUs; in-app purchase rows point at them.
    result.skuPerTarget.assign(targets.size(), std::nullopt);
    std::vector<std::set<std::string>> skus(targets.size());
    for (std::size_t t = 0; t < targets.size(); ++t) {
        if (targets[t].sku && !targets[t].sku->empty()) skus[t].insert(*targets[t].sku);
    }
    for (const TSVRow& cells : reportRows) {
        const std::string appleId = TSVParser::field(cells, "Apple Identifier");
        if (appleId.empty()) continue;
        for (std::size_t t = 0; t < targets.size(); ++t) {
            if (appleId != targets[t].appId) continue;
            std::string sku = TSVParser::field(cells, "SKU");
            if (sku.empty()) continue;
            if (!result.skuPerTarget[t]) result.skuPerTarget[t] = sku;
            skus[t].insert(std::move(sku));
        }
    }

    // Merged rows in the order their keys were first met; the key joins the
    // stored key's five texts with a separator no report cell holds.
    std::unordered_map<std::string, std::size_t> index;
    std::string key;
    for (const TSVRow& cells : reportRows) {
        const std::string appleId = TSVParser::field(cells, "Apple Identifier");
        const std::string parentId = TSVParser::field(cells, "Parent Identifier");
        const std::string title = TSVParser::field(cells, "Title");
        std::optional<QString> titleText;  // converted once, only when a name test needs it

        std::optional<SalesMetricRow> base;
        bool attributed = false;
        for (std::size_t t = 0; t < targets.size(); ++t) {
            const std::string& appId = targets[t].appId;
            bool belongs = appleId == appId || parentId == appId || (!parentId.empty() && skus[t].count(parentId) > 0);
            if (!belongs && anyName && !names[t].isEmpty() && !title.empty()) {
                if (!titleText) titleText = QString::fromStdString(title);
                belongs = titleText->contains(names[t], Qt::CaseInsensitive);
            }
            if (!belongs) continue;
            attributed = true;
            if (!base) {
                SalesMetricRow row;
                row.reportDate = normalizedReportDate(TSVParser::field(cells, "Begin Date")).value_or(dayKey);
                row.sku = TSVParser::field(cells, "SKU");
                row.productType = TSVParser::field(cells, "Product Type Identifier");
                row.territory = TSVParser::field(cells, "Country Of Sale", "Country Code", "Territory");
                if (row.territory.empty()) row.territory = "WW";
                row.units = TSVParser::toInt(TSVParser::field(cells, "Units"));
                row.customerPrice = total(row.units, TSVParser::number(TSVParser::field(cells, "Customer Price")));
                row.developerProceeds =
                    total(row.units, TSVParser::number(TSVParser::field(cells, "Developer Proceeds")));
                // Proceeds are paid in the currency of proceeds, which differs
                // from the customer's in some territories.
                row.currency = presentText(TSVParser::field(cells, "Currency of Proceeds"));
                row.customerCurrency = presentText(TSVParser::field(cells, "Customer Currency"));
                row.appleIdentifier = presentText(appleId);
                row.title = presentText(title);
                base = std::move(row);
            }
            ++result.matchedPerTarget[t];
            key.clear();
            const SalesMetricRow& b = *base;
            for (const std::string* part : {&appId, &b.reportDate, &b.sku, &b.productType, &b.territory}) {
                key += *part;
                key += '\x1f';
            }
            const auto [it, inserted] = index.try_emplace(key, result.rows.size());
            if (inserted) {
                result.rows.push_back(*base);
                result.rows.back().appId = appId;
            } else {
                mergeInto(result.rows[it->second], *base);
            }
        }
        if (!attributed && !parentId.empty()) ++result.unattributedInAppRows;
    }
    return result;
}

}  // namespace qelt
