#pragma once
// What Apple has paid for one app, per fiscal period and per currency, from
// the rows of Apple's monthly FINANCIAL reports in `finance_events`.
//
// Finance rows belong to a vendor number, not to an app: a row counts for the
// app when its Apple identifier is the app id or is missing, and, when the
// app's vendor number is known, when it belongs to that vendor. Amounts are
// added per currency, never across currencies; a single total is given only
// where one currency is involved. Fiscal years ("2026") and periods ("01" = October of the
// fiscal year that ends in that calendar year) have fixed widths, so their
// text order is chronological.
//
// Read-only and stateless: safe to call from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "queries/Money.h"
#include "queries/QueryHelpers.h"

namespace qelt {

class Warehouse;

struct FinanceReportsResult {
    struct PeriodRow {
        std::string fiscalYear;
        std::string fiscalPeriod;
        MoneyTotal partnerShare;  // "partner_share", "currency", "partner_share_by_currency"
        std::int64_t quantity = 0;

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const PeriodRow&) const = default;
    };

    struct CurrencyRow {
        std::string currency;  // "UNKNOWN" for rows without one
        double partnerShare = 0;

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const CurrencyRow&) const = default;
    };

    std::string appId;
    std::optional<std::string> vendorNumber;
    std::string syncStatus;
    // Only when at most one currency moved money; that currency beside it.
    std::optional<double> totalPartnerShare;
    std::optional<std::string> partnerShareCurrency;
    std::vector<PeriodRow> byPeriod;      // newest fiscal period first
    std::vector<CurrencyRow> byCurrency;  // by currency code
    std::optional<std::string> mostRecentPeriod;  // "2026-01": fiscal year, hyphen, period
    // The newest period's partner share: "most_recent_payout",
    // "most_recent_payout_currency", "most_recent_payout_by_currency"; all
    // absent without a period.
    MoneyTotal mostRecentPayout;
    std::optional<std::string> coverageFrom;
    std::optional<std::string> coverageTo;
    std::int64_t rowCount = 0;
    std::string note;

    [[nodiscard]] nlohmann::json toJson() const;
    bool operator==(const FinanceReportsResult&) const = default;
};

namespace FinanceReports {

inline constexpr const char* kNoRowsNote =
    "No finance rows yet. Requires Finance role on the API key and a vendor number. Reports publish per Apple "
    "fiscal period (Oct = P01).";
inline constexpr const char* kRowsNote =
    "Partner share from FINANCIAL reports across region codes. periodDays is informational; finance is "
    "fiscal-period based. Amounts are added per currency, never across currencies: by_currency lists the "
    "totals by currency code, each period has partner_share_by_currency, and total_partner_share, a period's "
    "partner_share and most_recent_payout are given only when one currency is involved, with its currency "
    "beside them.";

// The label of a fiscal period: "2026-01" for fiscal year 2026, period 01.
[[nodiscard]] std::string periodLabel(const std::string& fiscalYear, const std::string& fiscalPeriod);

// Every stored fiscal period of the app. `periodDays` is accepted so every
// tool has one shape of call, and is not read. Throws the warehouse's error
// when the sync-state read or a statement fails; a failing report-day read
// only leaves the coverage fields out.
[[nodiscard]] FinanceReportsResult run(Warehouse& warehouse, const std::string& appId, int periodDays = 30);

}  // namespace FinanceReports

}  // namespace qelt
