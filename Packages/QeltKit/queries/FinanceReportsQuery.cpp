/*
 * Adds up what Apple paid for one app from its finance rows, once per currency and once per fiscal
 * period. run first reads the sync state and the report coverage, then does the rest in one read:
 * the vendor number comes first because it shapes the filter that both sums share. Amounts pass
 * through CurrencySums, which gathers them by currency, and MoneyTotal, which decides whether a
 * single figure can be given. The newest period then supplies the most recent payout.
 */
#include "queries/FinanceReportsQuery.h"

#include "base/FirstFailure.h"
#include "core/Vocabulary.h"
#include "queries/Money.h"
#include "warehouse/Database.h"
#include "warehouse/Warehouse.h"

namespace qelt {

namespace QH = QueryHelpers;
using QH::listToJson;

// ---- records ---------------------------------------------------------------

namespace {

// put takes these by position: the single amount, its currency, then the amounts by currency. The
// same kind of total is thus written under two sets of names.
constexpr const char* kPeriodKeys[] = {"partner_share", "currency", "partner_share_by_currency"};
constexpr const char* kPayoutKeys[] = {"most_recent_payout", "most_recent_payout_currency",
                                       "most_recent_payout_by_currency"};

}  // namespace

nlohmann::json FinanceReportsResult::PeriodRow::toJson() const {
    nlohmann::json j{{"fiscal_year", fiscalYear}, {"fiscal_period", fiscalPeriod}, {"quantity", quantity}};
    partnerShare.put(j, kPeriodKeys[0], kPeriodKeys[1], kPeriodKeys[2]);
    return j;
}

nlohmann::json FinanceReportsResult::CurrencyRow::toJson() const {
    return nlohmann::json{{"currency", currency}, {"partner_share", moneyAmount(currency, partnerShare)}};
}

nlohmann::json FinanceReportsResult::toJson() const {
    nlohmann::json j{
        {"app_id", appId},
        {"sync_status", syncStatus},
        {"by_period", listToJson(byPeriod)},
        {"by_currency", listToJson(byCurrency)},
        {"row_count", rowCount},
        {"note", note},
    };
    QH::putOptional(j, "vendor_number", vendorNumber);
    // The total and its currency are separate optionals, so a total without a currency is passed
    // on with an empty one.
    if (totalPartnerShare) j["total_partner_share"] = moneyAmount(partnerShareCurrency.value_or(""), *totalPartnerShare);
    QH::putOptional(j, "partner_share_currency", partnerShareCurrency);
    QH::putOptional(j, "most_recent_period", mostRecentPeriod);
    // Without a period the payout holds just its default value, so it is left out rather than
    // shown as a figure.
    if (mostRecentPeriod) mostRecentPayout.put(j, kPayoutKeys[0], kPayoutKeys[1], kPayoutKeys[2]);
    QH::putOptional(j, "coverage_from", coverageFrom);
    QH::putOptional(j, "coverage_to", coverageTo);
    return j;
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
    FirstFailure coverage;
    coverage.attempt([&] {
        const auto stats = warehouse.reportDayStats("finance", "FINANCIAL");
        r.coverageFrom = stats.minDate;
        r.coverageTo = stats.maxDate;
    });
    coverage.log("finance coverage left out");

    warehouse.read([&](Db& db) {
        {
            Statement& st = db.prepare("SELECT vendor_number FROM apps WHERE app_id = ?");
            st.bind(1, appId);
            if (st.step()) r.vendorNumber = st.optText(0);
            st.reset();
        }
        const bool byVendor = r.vendorNumber && !r.vendorNumber->empty();
        // The app's rows (and the rows naming no app) are found through the
        // app's index; the vendor, compared as +vendor_number, only filters
        // them, so the vendor's index never has every app's rows read.
        std::string filter =
            "WHERE (apple_identifier = ? OR apple_identifier = '' OR apple_identifier IS NULL)";
        if (byVendor) filter += " AND +vendor_number = ?";
        // Both sums below bind through this, so the second placeholder is filled exactly when the
        // filter text has one.
        auto bindFilter = [&](Statement& st) {
            st.bind(1, appId);
            if (byVendor) st.bind(2, *r.vendorNumber);
        };

        CurrencySums total;
        {
            // MoneySql::sums fills two columns, the amount at 1 and a flag at 2, which puts the
            // row count at 3. A column added before it shifts the reads below.
            Statement& st = db.prepare("SELECT " + MoneySql::currency() + " AS cur, " + MoneySql::sums("partner_share") +
                                       ", COUNT(*) FROM finance_events " + filter + " GROUP BY cur ORDER BY cur");
            bindFilter(st);
            while (st.step()) {
                const std::string currency = st.text(0);
                const double amount = st.optReal(1).value_or(0.0);
                total.add(currency, amount, st.optInt64(2).value_or(0) != 0);
                r.byCurrency.push_back({currency, amount});
                // A matched row falls into exactly one currency group, so the group counts add up
                // to the number of rows matched.
                r.rowCount += st.optInt64(3).value_or(0);
            }
            st.reset();
        }
        const MoneyTotal sum = MoneyTotal::of(total);
        r.totalPartnerShare = sum.amount;
        r.partnerShareCurrency = sum.currency;
        {
            Statement& st = db.prepare(
                "SELECT fiscal_year, fiscal_period, " + MoneySql::currency() + " AS cur, " +
                MoneySql::sums("partner_share") + ", COALESCE(SUM(quantity), 0) FROM finance_events " + filter +
                " GROUP BY fiscal_year, fiscal_period, cur ORDER BY fiscal_year DESC, fiscal_period DESC");
            bindFilter(st);
            // Rows arrive period by period (newest first), currencies within.
            CurrencySums period;
            // Hands the gathered sums to the period at the back of the list and starts afresh. It
            // must run before a new period is pushed, or the sums would land on the wrong one; on
            // the very first row the list is empty and nothing is stored. For rows 2026-02 EUR,
            // 2026-02 USD, 2026-01 USD, the third row closes 02 with two currencies and then opens
            // 01.
            const auto closePeriod = [&] {
                if (!r.byPeriod.empty()) r.byPeriod.back().partnerShare = MoneyTotal::of(period);
                period = CurrencySums{};
            };
            while (st.step()) {
                const std::string year = st.text(0);
                const std::string fiscalPeriod = st.text(1);
                if (r.byPeriod.empty() || r.byPeriod.back().fiscalYear != year ||
                    r.byPeriod.back().fiscalPeriod != fiscalPeriod) {
                    closePeriod();
                    r.byPeriod.push_back({year, fiscalPeriod, MoneyTotal{}, 0});
                }
                period.add(st.text(2), st.optReal(3).value_or(0.0), st.optInt64(4).value_or(0) != 0);
                // Quantities are counts, not money, so they are added across currencies.
                r.byPeriod.back().quantity += st.optInt64(5).value_or(0);
            }
            // No later row closes the last period, so it is closed here.
            closePeriod();
            st.reset();
        }
    });

    if (!r.byPeriod.empty()) {
        r.mostRecentPeriod = periodLabel(r.byPeriod.front().fiscalYear, r.byPeriod.front().fiscalPeriod);
        // Copied after the read, once closePeriod has filled in the newest period's share.
        r.mostRecentPayout = r.byPeriod.front().partnerShare;
    }
    r.note = r.rowCount == 0 ? kNoRowsNote : kRowsNote;
    return r;
}

}  // namespace FinanceReports
}  // namespace qelt
