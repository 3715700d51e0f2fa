#include "queries/SalesMetricsQuery.h"

#include <algorithm>
#include <map>

#include "base/FirstFailure.h"
#include "core/QeltPaths.h"
#include "core/Vocabulary.h"
#include "queries/Territory.h"
#include "warehouse/Warehouse.h"

namespace qelt {

using nlohmann::json;
using namespace QueryHelpers;

void UnitBreakdown::put(json& object) const {
    object["downloads"] = downloads;
    object["first_time_downloads"] = firstTimeDownloads;
    object["redownloads"] = redownloads;
    object["updates"] = updates;
    object["in_app_purchases"] = inAppPurchases;
}

void UnitBreakdown::add(SalesMetrics::UnitKind kind, std::int64_t units) {
    switch (kind) {
        case SalesMetrics::UnitKind::FirstTimeDownload:
            firstTimeDownloads += units;
            downloads += units;
            break;
        case SalesMetrics::UnitKind::Redownload:
            redownloads += units;
            downloads += units;
            break;
        case SalesMetrics::UnitKind::Update: updates += units; break;
        case SalesMetrics::UnitKind::InAppPurchase: inAppPurchases += units; break;
        case SalesMetrics::UnitKind::Other: break;
    }
}

namespace {

// The money keys of the rows and of the whole result.
constexpr const char* kRowAmount = "proceeds";
constexpr const char* kTotalAmount = "total_proceeds";
constexpr const char* kCurrency = "proceeds_currency";
constexpr const char* kByCurrency = "proceeds_by_currency";

}  // namespace

json SalesMetricsResult::DayRow::toJson() const {
    json j{{"date", date}, {"units", units}};
    kinds.put(j);
    proceeds.put(j, kRowAmount, kCurrency, kByCurrency);
    return j;
}

json SalesMetricsResult::TerritoryRow::toJson() const {
    json j{{"territory", territory}, {"units", units}};
    kinds.put(j);
    proceeds.put(j, kRowAmount, kCurrency, kByCurrency);
    return j;
}

json SalesMetricsResult::ProductTypeRow::toJson() const {
    json j{{"product_type", productType}, {"category", category}, {"units", units}};
    proceeds.put(j, kRowAmount, kCurrency, kByCurrency);
    return j;
}

json SalesMetricsResult::toJson() const {
    json j{
        {"app_id", appId},
        {"period", period.toJson()},
        {"sync_status", syncStatus},
        {"total_units", totalUnits},
        {"by_day", listToJson(byDay)},
        {"by_territory", listToJson(byTerritory)},
        {"by_product_type", listToJson(byProductType)},
        {"note", note},
    };
    kinds.put(j);
    totalProceeds.put(j, kTotalAmount, kCurrency, kByCurrency);
    putOptional(j, "coverage_from", coverageFrom);
    putOptional(j, "coverage_to", coverageTo);
    return j;
}

namespace SalesMetrics {

namespace {

// Apple's product type identifiers, as the sales reports spell them:
//   first-time downloads: 1 (iPhone and iPod touch; iOS and tvOS), 1F (universal), 1T (iPad), F1 (Mac),
//     1E, 1EP, 1EU (custom apps for iPhone, iPad, universal), 1-B and F1-B (app bundles, iOS and Mac);
//   redownloads: 3 (iPhone; iOS and tvOS), 3F (universal), 3T (iPad), F3 (Mac);
//   updates: 7 (iPhone; iOS and tvOS), 7F (universal), 7T (iPad), F7 (Mac);
//   in-app purchases: IA1 (purchase), IA9 (non-renewing subscription), IAY (auto-renewable subscription),
//     IAC (free subscription), their Mac forms IA1-M, IA9-M, IAY-M, IAC-M, and FI1 (Mac in-app purchase).
// Any other type beginning with IA or FI is taken as an in-app purchase too,
// as the category does.
const std::vector<std::string_view> kFirstTimeDownloads{"1", "1F", "1T", "F1", "1E", "1EP", "1EU", "1-B", "F1-B"};
const std::vector<std::string_view> kRedownloads{"3", "3F", "3T", "F3"};
const std::vector<std::string_view> kUpdates{"7", "7F", "7T", "F7"};
const std::vector<std::string_view> kAutoRenewable{"IAY", "IAY-M"};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool isInAppPurchase(std::string_view upperType) {
    return upperType.rfind("IA", 0) == 0 || upperType.rfind("FI", 0) == 0;
}

bool contains(const std::vector<std::string_view>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

constexpr std::string_view kFilter = " FROM sales_metrics WHERE app_id = ? AND report_date >= ? AND report_date <= ?";

using UnitKind = SalesMetrics::UnitKind;

// Binds the shared filter's arguments (the territory's stored forms only when
// they are part of the filter).
void bindFilter(Statement& st, const std::string& appId, const PeriodBounds& window,
                const std::vector<std::string>& territoryForms) {
    st.bind(1, appId).bind(2, window.start).bind(3, window.end);
    int index = 4;
    for (const std::string& form : territoryForms) st.bind(index++, form);
}

// The territories with rows of the app in the window, in text order.
std::vector<std::string> territoriesWithRows(Warehouse& warehouse, const std::string& appId,
                                             const PeriodBounds& window) {
    return warehouse.read([&](Db& db) {
        Statement& st = db.prepare("SELECT DISTINCT territory" + std::string(kFilter) +
                                   " AND territory IS NOT NULL ORDER BY territory");
        bindFilter(st, appId, window, {});
        std::vector<std::string> out;
        while (st.step()) out.push_back(st.text(0));
        st.reset();
        return out;
    });
}

// The sums of one group of rows.
struct Tally {
    std::int64_t units = 0;
    UnitBreakdown kinds;
    CurrencySums money;

    void add(std::int64_t rowUnits, UnitKind kind, const std::string& currency, double proceeds) {
        units += rowUnits;
        kinds.add(kind, rowUnits);
        money.add(currency, proceeds, proceeds != 0);
    }
};

// Most units first; equal counts in label order, so a result is stable from
// one call to the next.
template <class Row>
void sortByUnits(std::vector<Row>& rows, std::string Row::*label) {
    std::stable_sort(rows.begin(), rows.end(), [label](const Row& a, const Row& b) {
        if (a.units != b.units) return a.units > b.units;
        return a.*label < b.*label;
    });
}

}  // namespace

std::string category(std::string_view productType) {
    const std::string t = upper(productType);
    const auto startsWith = [&](std::string_view p) { return t.rfind(p, 0) == 0; };
    if (t == "1" || t == "1-B" || startsWith("F1") || t == "1F" || t == "1T") return "app_download";
    if (startsWith("IA") || startsWith("FI")) return "in_app_purchase";
    if (startsWith("CS")) return "subscription";
    if (t.find("SUB") != std::string::npos) return "subscription";
    return "other";
}

UnitKind unitKind(std::string_view productType) {
    const std::string t = upper(productType);
    if (contains(kFirstTimeDownloads, t)) return UnitKind::FirstTimeDownload;
    if (contains(kRedownloads, t)) return UnitKind::Redownload;
    if (contains(kUpdates, t)) return UnitKind::Update;
    if (isInAppPurchase(t)) return UnitKind::InAppPurchase;
    return UnitKind::Other;
}

const std::vector<std::string_view>& autoRenewableSubscriptionTypes() { return kAutoRenewable; }

UnitBreakdown unitsBetween(Warehouse& warehouse, const std::string& appId, const std::string& start,
                           const std::string& end) {
    const std::string sql = "SELECT product_type, COALESCE(SUM(units), 0)" + std::string(kFilter) +
                            " GROUP BY product_type";
    return warehouse.read([&](Db& db) {
        Statement& st = db.prepare(sql);
        st.bind(1, appId).bind(2, start).bind(3, end);
        UnitBreakdown u;
        while (st.step()) u.add(unitKind(st.text(0)), st.optInt64(1).value_or(0));
        st.reset();
        return u;
    });
}

std::string unitsNote() {
    return "Units from daily SALES SUMMARY. Apple retains ~365 days; " + std::string(QeltPaths::productName) +
           " keeps downloaded days forever. downloads counts app downloads only: first_time_downloads (product "
           "types 1, 1F, 1T, F1, 1E, 1EP, 1EU, 1-B, F1-B) plus redownloads (3, 3F, 3T, F3); updates (7, 7F, 7T, "
           "F7) and in_app_purchases (IA*, FI*) are counted apart. total_units and units add every product type, "
           "updates and in-app purchases included. Proceeds are added per currency (proceeds_by_currency); "
           "total_proceeds and proceeds are given only when one currency is involved, with proceeds_currency "
           "beside them.";
}

SalesMetricsResult run(Warehouse& warehouse, const std::string& appId, int periodDays,
                       const std::optional<std::string>& territory) {
    const PeriodBounds window = periodBounds(periodDays, false, warehouse.clock());
    const auto state = warehouse.getSyncState(appId, DataSourceKind::salesReports);

    SalesMetricsResult result;
    // Coverage is a nicety: without it the figures still stand.
    FirstFailure coverage;
    coverage.attempt([&] {
        const ReportDayStats stats = warehouse.reportDayStats("sales", "SALES");
        result.coverageFrom = stats.minDate;
        result.coverageTo = stats.maxDate;
    });
    coverage.log("sales coverage left out");

    // A blank text means "every territory", like no territory at all; a code
    // meets the rows of either of its ISO forms ("usa", "USA" and "us" the
    // stored "US").
    const std::vector<std::string> territoryForms =
        territory ? Territory::storedForms(*territory) : std::vector<std::string>{};
    const std::string filter =
        std::string(kFilter) +
        (territoryForms.empty() ? std::string() : " AND " + Territory::condition("territory", territoryForms));

    // One pass over the window's rows: each is added to the totals, its day,
    // its territory and its product type. The rows come in index order and
    // are few enough per app to add up here, which spares four grouped scans.
    const std::string sql = "SELECT report_date, territory, product_type, " + MoneySql::currency() +
                            ", units, developer_proceeds" + filter;
    Tally total;
    std::map<std::string, Tally> days, territories, types;
    std::map<std::string, UnitKind> kinds;  // a handful of product types
    warehouse.read([&](Db& db) {
        Statement& st = db.prepare(sql);
        bindFilter(st, appId, window, territoryForms);
        while (st.step()) {
            const std::string type = st.text(2);
            auto kind = kinds.find(type);
            if (kind == kinds.end()) kind = kinds.emplace(type, unitKind(type)).first;
            const std::string currency = st.text(3);
            const std::int64_t units = st.optInt64(4).value_or(0);
            const double proceeds = st.optReal(5).value_or(0);
            for (Tally* t : {&total, &days[st.text(0)], &territories[st.optText(1).value_or("UNKNOWN")], &types[type]}) {
                t->add(units, kind->second, currency, proceeds);
            }
        }
        st.reset();
    });
    result.totalUnits = total.units;
    result.kinds = total.kinds;
    result.totalProceeds = MoneyTotal::of(total.money);
    for (auto& [date, t] : days) result.byDay.push_back({date, t.units, t.kinds, MoneyTotal::of(t.money)});
    for (auto& [name, t] : territories) {
        result.byTerritory.push_back({name, t.units, t.kinds, MoneyTotal::of(t.money)});
    }
    for (auto& [type, t] : types) {
        result.byProductType.push_back({type, category(type), t.units, MoneyTotal::of(t.money)});
    }
    sortByUnits(result.byTerritory, &SalesMetricsResult::TerritoryRow::territory);
    if (result.byTerritory.size() > static_cast<std::size_t>(kTerritoryLimit)) {
        result.byTerritory.resize(static_cast<std::size_t>(kTerritoryLimit));
    }
    sortByUnits(result.byProductType, &SalesMetricsResult::ProductTypeRow::productType);

    result.appId = appId;
    result.period = QueryPeriod{window.start, window.end, periodDays};
    result.syncStatus = state && state->status ? *state->status : std::string(rawValue(SyncSourceState::neverSynced));
    result.note = result.totalUnits == 0 ? std::string(kEmptyNote) : unitsNote();
    if (!territoryForms.empty() && result.byDay.empty()) {
        // Nothing in this territory: say which territories do have rows.
        const std::vector<std::string> others = territoriesWithRows(warehouse, appId, window);
        if (!others.empty()) result.note = Territory::noMatchNote(*territory, others) + " " + result.note;
    }
    return result;
}

}  // namespace SalesMetrics

}  // namespace qelt
