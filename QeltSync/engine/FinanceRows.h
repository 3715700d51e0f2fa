#pragma once
// Apple's fiscal calendar and the rows of the monthly financial report
// ("FINANCIAL", region "ZZ"), turned into warehouse finance rows.
//
// Pure code: no warehouse, no network; "now" and the time zone come in as
// arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"
#include "core/TSVParser.h"
#include "engine/ReportDayLedger.h"
#include "warehouse/WarehouseRecords.h"

namespace qelt::FinanceRows {

// One of Apple's fiscal periods: the fiscal year begins in October, so
// October 2024 is period 01 of fiscal 2025 and September 2025 is period 12.
struct FiscalPeriod {
    std::string fiscalYear;  // "2025"
    std::string period;      // "05" (two digits)

    // The report-day key and request date: "2025-05".
    [[nodiscard]] std::string key() const { return fiscalYear + "-" + period; }
    friend bool operator==(const FiscalPeriod&, const FiscalPeriod&) = default;
};

// The fiscal period of calendar month `month` (1-12) of `year`.
[[nodiscard]] FiscalPeriod fiscalPeriodOf(int year, int month);

// The `count` periods before the current one, newest first: the period of
// last month (in the local time zone), then each earlier month's. Empty for a
// count of 0 or less.
[[nodiscard]] std::vector<FiscalPeriod> fiscalPeriods(std::int64_t count, Clock::TimePoint now);

// Apple ends a financial report with summary lines ("Total_Rows",
// "Total_Amount", "Total_Units", ...) that share the report's header but are
// no sales rows.
[[nodiscard]] bool isSummaryLine(const TSVRow& row);

// Whether a report row is the app's: its Apple identifier is empty or the
// app's id; or it names no app of the account (`account`, which holds the
// targets too) and its whole title is the app's name (trimmed, ignoring case).
[[nodiscard]] bool belongsToApp(const TSVRow& row, const ImportTarget& target, const AccountApps& account);

// One report row as a warehouse row of the vendor and period. The stored
// partner share is the row's extended (total) share; a report that only has
// the per-unit "Partner Share" gives quantity x that share.
[[nodiscard]] FinanceEventRow financeRow(const TSVRow& row, const std::string& vendorNumber,
                                         const FiscalPeriod& period);

// Rows of one report that meet on the warehouse's key (Apple splits a report
// by more columns than the key holds: promo code, customer price, ...) become
// one row: quantities and partner shares are added, the other columns are the
// last row's. Order of first appearance is kept.
[[nodiscard]] std::vector<FinanceEventRow> mergeRows(const std::vector<FinanceEventRow>& rows);

}  // namespace qelt::FinanceRows
