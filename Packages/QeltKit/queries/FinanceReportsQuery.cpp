#include "queries/FinanceReportsQuery.h"

#include "core/Vocabulary.h"
#include "warehouse/Database.h"
#include "warehouse/Warehouse.h"

namespace qelt {

namespace QH = QueryHelpers;
using QH::listFromJson;
using QH::listToJson;

// ---- records ---------------------------------------------------------------

nlohmann::json FinanceReportsResult::PeriodRow::toJson() const {
    return nlohmann::json{{"fiscal_year", fiscalYear},
                          {"fiscal_period", fiscalPeriod},
                          {"partner_share", partnerShare},
                          {"quantity", quantity}};
}

FinanceReportsResult::PeriodRow FinanceReportsResult::PeriodRow::fromJson(const nlohmann::json& j) {
    return PeriodRow{QH::requireString(j, "fiscal_year"), QH::requireString(j, "fiscal_period"),
                     QH::requireDouble(j, "partner_share"), QH::requireInt(j, "quantity")};
}

nlohmann::json FinanceReportsResult::CurrencyRow::toJson() const {
    return nlohmann::json{{"currency", currency}, {"partner_share", partnerShare}};
}

FinanceReportsResult::CurrencyRow FinanceReportsResult::CurrencyRow::fromJson(const nlohmann::json& j) {
    return CurrencyRow{QH::requireString(j, "currency"), QH::requireDouble(j, "partner_share")};
}

nlohmann::json FinanceReportsResult::toJson() const {
    nlohmann::json j{
        {"app_id", appId},
        {"sync_status", syncStatus},
        {"total_partner_share", totalPartnerShare},
        {"by_period", listToJson(byPeriod)},
        {"by_currency", listToJson(byCurrency)},
        {"row_count", rowCount},
        {"note", note},
    };
    QH::putOptional(j, "vendor_number", vendorNumber);
    QH::putOptional(j, "most_recent_period", mostRecentPeriod);
    QH::putOptional(j, "most_recent_payout", mostRecentPayout);
    QH::putOptional(j, "coverage_from", coverageFrom);
    QH::putOptional(j, "coverage_to", coverageTo);
    return j;
}

FinanceReportsResult FinanceReportsResult::fromJson(const nlohmann::json& j) {
    FinanceReportsResult r;
    r.appId = QH::requireString(j, "app_id");
    r.vendorNumber = QH::optionalString(j, "vendor_number");
    r.syncStatus = QH::requireString(j, "sync_status");
    r.totalPartnerShare = QH::requireDouble(j, "total_partner_share");
    r.byPeriod = listFromJson<PeriodRow>(j, "by_period");
    r.byCurrency = listFromJson<CurrencyRow>(j, "by_currency");
    r.mostRecentPeriod = QH::optionalString(j, "most_recent_period");
    r.mostRecentPayout = QH::optionalDouble(j, "most_recent_payout");
    r.coverageFrom = QH::optionalString(j, "coverage_from");
    r.coverageTo = QH::optionalString(j, "coverage_to");
    r.rowCount = QH::requireInt(j, "row_count");
    r.note = QH::requireString(j, "note");
    return r;
}

// ---- the query ---------------------------------------------------------------

namespace FinanceReports {

std::string periodLabel(const std::string& fiscalYear, const std::string& fiscalPeriod) {
    return fiscalYear + "-" + fiscalPeriod;
}

FinanceReportsResult run(Warehouse& warehouse, const std::string& appId, int /*periodDays*/) {
    const auto state = warehouse.getSyncState(appId, DataSourceKind::financeReports);

    FinanceReportsResult r;
    r.appId = appId;
    r.syncStatus = state && state->status ? *state->status : std::string("never_synced");

    // The finance job records its report days under its own names, for the
    // whole account; missing coverage is no reason to fail the answer.
    try {
        const auto stats = warehouse.reportDayStats("finance", "FINANCIAL");
        r.coverageFrom = stats.minDate;
        r.coverageTo = stats.maxDate;
    } catch (const std::exception&) {
        r.coverageFrom.reset();
        r.coverageTo.reset();
    }

    warehouse.read([&](Db& db) {
        {
            Statement& st = db.prepare("SELECT vendor_number FROM apps WHERE app_id = ?");
            st.bind(1, appId);
            if (st.step()) r.vendorNumber = st.optText(0);
            st.reset();
        }
        const bool byVendor = r.vendorNumber && !r.vendorNumber->empty();
        std::string filter =
            "WHERE (apple_identifier = ? OR apple_identifier = '' OR apple_identifier IS NULL)";
        if (byVendor) filter += " AND vendor_number = ?";
        auto bindFilter = [&](Statement& st) {
            st.bind(1, appId);
            if (byVendor) st.bind(2, *r.vendorNumber);
        };

        {
            Statement& st = db.prepare("SELECT COALESCE(SUM(partner_share), 0), COUNT(*) FROM finance_events " + filter);
            bindFilter(st);
            if (st.step()) {
                r.totalPartnerShare = st.optReal(0).value_or(0.0);
                r.rowCount = st.optInt64(1).value_or(0);
            }
            st.reset();
        }
        {
            Statement& st = db.prepare(
                "SELECT fiscal_year, fiscal_period, COALESCE(SUM(partner_share), 0), COALESCE(SUM(quantity), 0)"
                " FROM finance_events " + filter +
                " GROUP BY fiscal_year, fiscal_period ORDER BY fiscal_year DESC, fiscal_period DESC");
            bindFilter(st);
            while (st.step()) {
                r.byPeriod.push_back({st.text(0), st.text(1), st.optReal(2).value_or(0.0), st.optInt64(3).value_or(0)});
            }
            st.reset();
        }
        {
            // Equal sums keep currency-code order, so the answer is stable.
            Statement& st = db.prepare(
                "SELECT COALESCE(currency, 'UNKNOWN'), COALESCE(SUM(partner_share), 0) FROM finance_events " +
                filter + " GROUP BY currency ORDER BY 2 DESC, 1 ASC");
            bindFilter(st);
            while (st.step()) r.byCurrency.push_back({st.optText(0).value_or("UNKNOWN"), st.optReal(1).value_or(0.0)});
            st.reset();
        }
    });

    if (!r.byPeriod.empty()) {
        r.mostRecentPeriod = periodLabel(r.byPeriod.front().fiscalYear, r.byPeriod.front().fiscalPeriod);
        r.mostRecentPayout = r.byPeriod.front().partnerShare;
    }
    r.note = r.rowCount == 0 ? kNoRowsNote : kRowsNote;
    return r;
}

}  // namespace FinanceReports
}  // namespace qelt
