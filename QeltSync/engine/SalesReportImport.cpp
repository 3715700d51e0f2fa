/*
 * Both public overloads wrap their input in a row adapter with the same size() and text() members,
 * and one template imports from either. It walks the lines twice: the first pass collects the SKUs
 * of the apps' own rows, the second decides which targets own a line and merges the line into the
 * result. The passes can't be joined, because an in-app purchase line may stand above the app line
 * that reveals its parent SKU. All working state belongs to one call, and the result holds its own
 * strings, never views into the report.
 */
#include "engine/SalesReportImport.h"

#include "engine/ReportDates.h"
#include "engine/ReportRows.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <unordered_map>

namespace qelt {

namespace {


// An empty cell becomes no value, so in a merge it can't wipe out a text that an earlier row
// supplied.
std::optional<std::string> presentText(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// 0 for -0, so a zero total never reads "-0".
double total(std::int64_t units, double perUnit) {
    // The sign comes from the units alone: -2 units at either 4.99 or -4.99 give -9.98. A refund
    // of a free item, -1 x 0, is the case that yields -0.
    const double value = finiteValue(static_cast<double>(units) * std::fabs(perUnit));
    return value == 0 ? 0.0 : value;
}

// Folds a later row into the first one stored under the same key, so the key's own fields need no
// change. A missing amount counts as 0: 3 units worth 6.00 met by -1 unit worth -2.00 leave 2
// units worth 4.00. A throw midway may leave `into` half merged, but it also abandons the whole
// import.
void mergeInto(SalesMetricRow& into, const SalesMetricRow& row) {
    into.units = checkedSum(into.units, row.units);
    into.customerPrice = finiteValue(into.customerPrice.value_or(0) + row.customerPrice.value_or(0));
    into.developerProceeds = finiteValue(into.developerProceeds.value_or(0) + row.developerProceeds.value_or(0));
    if (row.currency && !row.currency->empty()) into.currency = row.currency;
    if (row.customerCurrency && !row.customerCurrency->empty()) into.customerCurrency = row.customerCurrency;
    if (row.appleIdentifier) into.appleIdentifier = row.appleIdentifier;
    if (row.title) into.title = row.title;
}

// The report columns the import reads, each with its candidate names.
enum Field { kAppleId, kParentId, kTitle, kSku, kBeginDate, kProductType, kTerritory, kUnits, kPrice, kProceeds,
             // kFieldCount must stay last: RowTable makes one column for each value below it and
             // uses the value as the index.
             kCurrency, kCustomerCurrency, kFieldCount };

// Calls use(the field's candidate names), the list living for the call.
template <class Use>
auto withNames(Field f, Use&& use) {
    using Names = std::initializer_list<std::string_view>;
    // The return type is deduced, so `use` has to give the same type for every field. The list
    // can't be returned instead, since its array ends with the call expression.
    switch (f) {
        case kAppleId: return use(Names{"Apple Identifier"});
        case kParentId: return use(Names{"Parent Identifier"});
        case kTitle: return use(Names{"Title"});
        case kSku: return use(Names{"SKU"});
        case kBeginDate: return use(Names{"Begin Date"});
        case kProductType: return use(Names{"Product Type Identifier"});
        case kTerritory: return use(Names{"Country Of Sale", "Country Code", "Territory"});
        case kUnits: return use(Names{"Units"});
        case kPrice: return use(Names{"Customer Price"});
        case kProceeds: return use(Names{"Developer Proceeds"});
        case kCurrency: return use(Names{"Currency of Proceeds"});
        // These two leave the switch for the final return, so every value of f gets an answer.
        case kCustomerCurrency:
        case kFieldCount: break;
    }
    return use(Names{"Customer Currency"});
}

// Rows already parsed into TSVRows (each line its own map).
class RowMaps {
public:
    // Keeps a reference, so the caller's rows must outlive this object. text() gives a string by
    // value here but a view in RowTable, which is why build() takes cells with auto and copies
    // those it stores.
    explicit RowMaps(const std::vector<TSVRow>& rows) : m_rows(rows) {}
    [[nodiscard]] std::size_t size() const { return m_rows.size(); }
    [[nodiscard]] std::string text(std::size_t row, Field f) const {
        return withNames(f, [&](std::initializer_list<std::string_view> names) {
            return TSVParser::field(m_rows[row], names);
        });
    }

private:
    const std::vector<TSVRow>& m_rows;
};

// A report text read in place: columns chosen once, cells read as views.
class RowTable {
public:
    explicit RowTable(std::string_view text) : m_table(TSVParser::parseTable(text)) {
        m_columns.reserve(kFieldCount);
        // Columns are added in enum order, which lets text() find a field's column by its number
        // without searching the header again for each cell.
        for (int f = 0; f < kFieldCount; ++f) {
            m_columns.push_back(withNames(static_cast<Field>(f), [&](std::initializer_list<std::string_view> names) {
                return TSVColumn(m_table, names);
            }));
        }
    }
    [[nodiscard]] std::size_t size() const { return m_table.rowCount(); }
    [[nodiscard]] std::string_view text(std::size_t row, Field f) const { return m_columns[f].in(m_table, row); }

private:
    TSVTable m_table;
    std::vector<TSVColumn> m_columns;
};

// The per-target vectors of the result, and names, skus and claimed below, all share the index of
// `targets`.
template <class Rows>
SalesImport build(const Rows& reportRows, const std::string& dayKey, const std::vector<ImportTarget>& targets,
                  const AccountApps& account) {
    SalesImport result;
    result.matchedPerTarget.assign(targets.size(), 0);
    if (targets.empty()) return result;

    std::vector<std::string> names;
    names.reserve(targets.size());
    bool anyName = false;
    for (const ImportTarget& target : targets) {
        // A target without a name gets an empty entry to keep the indexes aligned; with no names
        // at all the title step is skipped.
        names.push_back(target.appName.value_or(""));
        anyName = anyName || !names.back().empty();
    }

    // The apps' own rows name their SKUs; in-app purchase rows point at them.
    result.skuPerTarget.assign(targets.size(), std::nullopt);
    // Seeded with the stored SKU and then extended by the report's, so either one identifies a
    // purchase. std::less<> lets a view be looked up without building a string.
    std::vector<std::set<std::string, std::less<>>> skus(targets.size());
    for (std::size_t t = 0; t < targets.size(); ++t) {
        if (targets[t].sku && !targets[t].sku->empty()) skus[t].insert(*targets[t].sku);
    }
    const std::size_t lines = reportRows.size();
    for (std::size_t line = 0; line < lines; ++line) {
        const auto appleId = reportRows.text(line, kAppleId);
        if (appleId.empty()) continue;
        for (std::size_t t = 0; t < targets.size(); ++t) {
            // Only the row's own id counts here. A row that merely has the app as its parent
            // carries the purchase's SKU, which must not be taken for the app's.
            if (appleId != targets[t].appId) continue;
            const auto sku = reportRows.text(line, kSku);
            if (sku.empty()) continue;
            // The first SKU met is the one reported, while all of them match: rows showing A and
            // then B report A, and purchases with parent A or B are both claimed.
            if (!result.skuPerTarget[t]) result.skuPerTarget[t] = std::string(sku);
            if (skus[t].find(sku) == skus[t].end()) skus[t].emplace(sku);
        }
    }

    // Merged rows in the order their keys were first met; the key joins the
    // stored key's five texts with a separator no report cell holds.
    std::unordered_map<std::string, std::size_t> index;
    std::string key;
    std::vector<bool> claimed(targets.size());
    for (std::size_t line = 0; line < lines; ++line) {
        const auto appleId = reportRows.text(line, kAppleId);
        const auto parentId = reportRows.text(line, kParentId);
        const auto title = reportRows.text(line, kTitle);

        // A row naming an app by id or SKU is that app's alone; the title
        // claims only a row that names no app of the account, and only when
        // it is the app's whole name.
        for (std::size_t t = 0; t < targets.size(); ++t) {
            // Every flag is assigned on each line, so no claim carries over from the line before.
            const std::string& appId = targets[t].appId;
            claimed[t] = appleId == appId || parentId == appId ||
                         (!parentId.empty() && skus[t].find(parentId) != skus[t].end());
        }
        const bool byId = std::find(claimed.begin(), claimed.end(), true) != claimed.end();
        if (!byId && anyName && !title.empty() && !account.named(appleId, parentId)) {
            // Several targets may share a name; each one claimed here gets its own copy of the
            // row.
            for (std::size_t t = 0; t < targets.size(); ++t) claimed[t] = titleIsName(title, names[t]);
        }

        // Filled at the first claiming target and reused by the others. Amounts of a line nobody
        // claims are never computed, so they can't make the import throw.
        std::optional<SalesMetricRow> base;
        bool attributed = false;
        for (std::size_t t = 0; t < targets.size(); ++t) {
            if (!claimed[t]) continue;
            const std::string& appId = targets[t].appId;
            attributed = true;
            if (!base) {
                SalesMetricRow row;
                // For RowMaps the view covers a temporary string, which lives until the end of
                // this statement, long enough for the call.
                row.reportDate = normalizedReportDate(std::string_view(reportRows.text(line, kBeginDate))).value_or(dayKey);
                row.sku = std::string(reportRows.text(line, kSku));
                row.productType = std::string(reportRows.text(line, kProductType));
                row.territory = std::string(reportRows.text(line, kTerritory));
                // Set before the key is built, so rows without a territory meet under WW.
                if (row.territory.empty()) row.territory = "WW";
                row.units = TSVParser::toInt(std::string_view(reportRows.text(line, kUnits)));
                row.customerPrice = total(row.units, TSVParser::number(std::string_view(reportRows.text(line, kPrice))));
                row.developerProceeds =
                    total(row.units, TSVParser::number(std::string_view(reportRows.text(line, kProceeds))));
                // Proceeds are paid in the currency of proceeds, which differs
                // from the customer's in some territories.
                row.currency = presentText(std::string(reportRows.text(line, kCurrency)));
                row.customerCurrency = presentText(std::string(reportRows.text(line, kCustomerCurrency)));
                row.appleIdentifier = presentText(std::string(appleId));
                row.title = presentText(std::string(title));
                base = std::move(row);
            }
            // Counts lines, not stored rows: two lines with one key add 2 here but leave one row.
            ++result.matchedPerTarget[t];
            key.clear();
            const SalesMetricRow& b = *base;
            // The separator keeps neighbouring texts apart: SKU "AB" with type "1" and SKU "A"
            // with type "B1" would otherwise both read "AB1".
            for (const std::string* part : {&appId, &b.reportDate, &b.sku, &b.productType, &b.territory}) {
                key += *part;
                key += '\x1f';
            }
            // The size before the push is the position a new row will take. Positions stay valid
            // when the vector grows, as pointers would not.
            const auto [it, inserted] = index.try_emplace(key, result.rows.size());
            if (inserted) {
                // The app id goes on the copy only, leaving base neutral for the next claiming
                // target.
                result.rows.push_back(*base);
                result.rows.back().appId = appId;
            } else {
                mergeInto(result.rows[it->second], *base);
            }
        }
        // An in-app purchase of another app of the account is no one's here.
        if (!attributed && !parentId.empty() && !account.named(appleId, parentId)) ++result.unattributedInAppRows;
    }
    return result;
}

}  // namespace

SalesImport buildSalesImport(const std::vector<TSVRow>& reportRows, const std::string& dayKey,
                             const std::vector<ImportTarget>& targets, const AccountApps& account) {
    return build(RowMaps(reportRows), dayKey, targets, account);
}

SalesImport buildSalesImport(std::string_view reportText, const std::string& dayKey,
                             const std::vector<ImportTarget>& targets, const AccountApps& account) {
    // The temporary table lives until build() returns, and the report text only has to last as
    // long as this call.
    return build(RowTable(reportText), dayKey, targets, account);
}

}  // namespace qelt
