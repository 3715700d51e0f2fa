/*
 * Answers how many units an app sold and what they earned over a window of days, as totals and
 * broken down by day, territory and product type. run works out the window, reads the sync state
 * and the report coverage, then sends four statements built from the same sums and the same filter
 * through one read, so the breakdowns draw on the same rows as the totals. category sorts product
 * type codes into four groups for the last breakdown. The toJson and fromJson pairs carry the
 * result to JSON and back, so their keys must stay in step.
 */
#include "queries/DownloadsQuery.h"

#include "core/QeltPaths.h"
#include "core/Vocabulary.h"
#include "warehouse/Warehouse.h"

namespace qelt {

using nlohmann::json;
using namespace QueryHelpers;

json SalesMetricsResult::DayRow::toJson() const {
    return json{{"date", date}, {"units", units}, {"proceeds", proceeds}};
}

SalesMetricsResult::DayRow SalesMetricsResult::DayRow::fromJson(const json& j) {
    return DayRow{requireString(j, "date"), requireInt(j, "units"), requireDouble(j, "proceeds")};
}

json SalesMetricsResult::TerritoryRow::toJson() const {
    return json{{"territory", territory}, {"units", units}, {"proceeds", proceeds}};
}

SalesMetricsResult::TerritoryRow SalesMetricsResult::TerritoryRow::fromJson(const json& j) {
    return TerritoryRow{requireString(j, "territory"), requireInt(j, "units"), requireDouble(j, "proceeds")};
}

json SalesMetricsResult::ProductTypeRow::toJson() const {
    return json{{"product_type", productType}, {"category", category}, {"units", units}, {"proceeds", proceeds}};
}

SalesMetricsResult::ProductTypeRow SalesMetricsResult::ProductTypeRow::fromJson(const json& j) {
    return ProductTypeRow{requireString(j, "product_type"), requireString(j, "category"), requireInt(j, "units"),
                          requireDouble(j, "proceeds")};
}

json SalesMetricsResult::toJson() const {
    json j{
        {"app_id", appId},
        {"period", period.toJson()},
        {"sync_status", syncStatus},
        {"total_units", totalUnits},
        {"total_proceeds", totalProceeds},
        {"by_day", listToJson(byDay)},
        {"by_territory", listToJson(byTerritory)},
        {"by_product_type", listToJson(byProductType)},
        {"note", note},
    };
    putOptional(j, "coverage_from", coverageFrom);
    putOptional(j, "coverage_to", coverageTo);
    return j;
}

// Undoes toJson. Coverage is read as optional because toJson writes it through putOptional; the
// other keys are required.
SalesMetricsResult SalesMetricsResult::fromJson(const json& j) {
    SalesMetricsResult r;
    r.appId = requireString(j, "app_id");
    r.period = QueryPeriod::fromJson(requireKey(j, "period"));
    r.syncStatus = requireString(j, "sync_status");
    r.totalUnits = requireInt(j, "total_units");
    r.totalProceeds = requireDouble(j, "total_proceeds");
    r.byDay = listFromJson<DayRow>(j, "by_day");
    r.byTerritory = listFromJson<TerritoryRow>(j, "by_territory");
    r.byProductType = listFromJson<ProductTypeRow>(j, "by_product_type");
    r.coverageFrom = optionalString(j, "coverage_from");
    r.coverageTo = optionalString(j, "coverage_to");
    r.note = requireString(j, "note");
    return r;
}

namespace SalesMetrics {

namespace {

// Without GROUP BY an SQL aggregate returns one row even when nothing matches, and its SUM is
// NULL; COALESCE turns that into 0. The two columns come after the label in the grouped
// statements, so they are read at 1 and 2 there but at 0 and 1 for the totals.
constexpr std::string_view kSums =
    "COALESCE(SUM(units), 0) AS units, COALESCE(SUM(developer_proceeds), 0) AS proceeds";
// Both ends of the window are included. The order of the placeholders, app, start, end and then
// the optional territory, is the one bindFilter counts on.
constexpr std::string_view kFilter = " FROM sales_metrics WHERE app_id = ? AND report_date >= ? AND report_date <= ?";
constexpr std::string_view kTerritoryFilter = " AND territory = ?";

// Binds the shared filter's arguments (the territory only when it is part of
// the filter).
void bindFilter(Statement& st, const std::string& appId, const PeriodBounds& window,
                const std::optional<std::string>& territory) {
    st.bind(1, appId).bind(2, window.start).bind(3, window.end);
    // The territory passed must be the same optional that decided whether the SQL has a fourth
    // placeholder; otherwise the statement and its arguments disagree.
    if (territory) st.bind(4, *territory);
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

// The tests run in order and the first match wins. "iay" becomes "IAY" and is an in_app_purchase
// by its prefix; a code that starts with IA never reaches the SUB test. "1-b" is an app_download,
// and a code that no test matches, such as "7", is other.
std::string category(std::string_view productType) {
    const std::string t = upper(productType);
    const auto startsWith = [&](std::string_view p) { return t.rfind(p, 0) == 0; };
    if (t == "1" || t == "1-B" || startsWith("F1") || t == "1F" || t == "1T") return "app_download";
    if (startsWith("IA") || startsWith("FI")) return "in_app_purchase";
    if (startsWith("CS")) return "subscription";
    if (t.find("SUB") != std::string::npos) return "subscription";
    return "other";
}

std::string unitsNote() {
    return "Units from daily SALES SUMMARY. Apple retains ~365 days; " + std::string(QeltPaths::productName) +
           " keeps downloaded days forever.";
}

SalesMetricsResult run(Warehouse& warehouse, const std::string& appId, int periodDays,
                       const std::optional<std::string>& territory) {
    const PeriodBounds window = periodBounds(periodDays, false, warehouse.clock());
    const auto state = warehouse.getSyncState(appId, DataSourceKind::salesReports);

    SalesMetricsResult result;
    try {
        // The call names no app, territory or window, so the coverage is that of the sales reports
        // as a whole. Both dates are set after it returns, so a failure leaves both absent.
        const ReportDayStats stats = warehouse.reportDayStats("sales", "SALES");
        result.coverageFrom = stats.minDate;
        result.coverageTo = stats.maxDate;
    } catch (const std::exception&) {
        // Coverage is a nicety: without it the figures still stand.
    }

    // The empty text means "every territory", like no territory at all.
    const std::optional<std::string> filterTerritory =
        territory && !territory->empty() ? territory : std::optional<std::string>{};
    const std::string filter =
        std::string(kFilter) + (filterTerritory ? std::string(kTerritoryFilter) : std::string());

    // Ties in the orderings are broken by the label so a result is stable
    // from one call to the next.
    const std::string totalsSql = "SELECT " + std::string(kSums) + filter;
    const std::string byDaySql = "SELECT report_date AS date, " + std::string(kSums) + filter +
                                 " GROUP BY report_date ORDER BY report_date ASC";
    // The row limit cuts off the territories with the fewest units, so this list can add up to
    // less than the totals. units in ORDER BY is the alias of the sum.
    const std::string byTerritorySql = "SELECT territory, " + std::string(kSums) + filter +
                                       " GROUP BY territory ORDER BY units DESC, territory ASC LIMIT " +
                                       std::to_string(kTerritoryLimit);
    const std::string byProductSql = "SELECT product_type, " + std::string(kSums) + filter +
                                     " GROUP BY product_type ORDER BY units DESC, product_type ASC";

    warehouse.read([&](Db& db) {
        {
            Statement& st = db.prepare(totalsSql);
            bindFilter(st, appId, window, filterTerritory);
            if (st.step()) {
                result.totalUnits = st.optInt64(0).value_or(0);
                result.totalProceeds = st.optReal(1).value_or(0);
            }
            st.reset();
        }
        {
            Statement& st = db.prepare(byDaySql);
            bindFilter(st, appId, window, filterTerritory);
            while (st.step()) {
                result.byDay.push_back({st.text(0), st.optInt64(1).value_or(0), st.optReal(2).value_or(0)});
            }
            st.reset();
        }
        {
            Statement& st = db.prepare(byTerritorySql);
            bindFilter(st, appId, window, filterTerritory);
            while (st.step()) {
                // Rows with a NULL territory form a group of their own in SQL and get a label
                // here; an empty text stays empty.
                result.byTerritory.push_back({st.optText(0).value_or("UNKNOWN"), st.optInt64(1).value_or(0),
                                              st.optReal(2).value_or(0)});
            }
            st.reset();
        }
        {
            Statement& st = db.prepare(byProductSql);
            bindFilter(st, appId, window, filterTerritory);
            while (st.step()) {
                std::string type = st.text(0);
                // The category has to be taken before type is moved into the row.
                std::string cat = category(type);
                result.byProductType.push_back(
                    {std::move(type), std::move(cat), st.optInt64(1).value_or(0), st.optReal(2).value_or(0)});
            }
            st.reset();
        }
    });

    result.appId = appId;
    result.period = QueryPeriod{window.start, window.end, periodDays};
    result.syncStatus = state && state->status ? *state->status : std::string(rawValue(SyncSourceState::neverSynced));
    // The total under the current filter picks the note, so a territory without units gets the
    // empty note even when others sold.
    result.note = result.totalUnits == 0 ? std::string(kEmptyNote) : unitsNote();
    return result;
}

}  // namespace SalesMetrics

}  // namespace qelt
