/*
 * Works out Apple's fiscal periods from calendar months and turns the lines of a financial report
 * into finance rows. isSummaryLine and belongsToApp judge a raw line; financeRow calls neither, so
 * lines have to be filtered before they are converted. mergeRows then joins converted rows that
 * share a key. Nothing is kept between calls, and results depend on the arguments and, for the
 * list of periods, the local time zone.
 */
#include "engine/FinanceRows.h"

#include "engine/ReportDates.h"
#include "engine/ReportRows.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <tuple>

namespace qelt::FinanceRows {
namespace {

std::optional<std::string> optionalText(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> dateCell(const TSVRow& row, std::string_view column) {
    // Only a real day: any other text would sort among the stored days.
    return normalizedReportDate(TSVParser::field(row, {column}));
}

}  // namespace

FiscalPeriod fiscalPeriodOf(int year, int month) {
    // October to December count toward the next fiscal year. November 2024 gives fiscal 2025 and
    // 11 - 9 = 2, so "02"; March 2025 stays in 2025 and gives 3 + 3 = 6, so "06".
    const int fiscalYear = month >= 10 ? year + 1 : year;
    const int period = month >= 10 ? month - 9 : month + 3;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", period);
    return FiscalPeriod{std::to_string(fiscalYear), buf};
}

std::vector<FiscalPeriod> fiscalPeriods(std::int64_t count, Clock::TimePoint now) {
    std::vector<FiscalPeriod> out;
    // This return also keeps a negative count from becoming a huge size in the cast for reserve
    // below.
    if (count <= 0) return out;
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // A time that cannot be broken down gives an empty list, the same answer as a count of zero.
    if (!localtime_r(&t, &local)) return out;
    int year = local.tm_year + 1900;
    int month = local.tm_mon + 1;
    // Start one month back: the current month's report cannot exist yet.
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        // The month is lowered before it is used, so the current one is never listed. From January
        // 2025 the first step reaches 0 and wraps to December 2024, period "03" of fiscal 2025;
        // the next gives November, "02".
        if (--month == 0) {
            month = 12;
            --year;
        }
        out.push_back(fiscalPeriodOf(year, month));
    }
    return out;
}

bool isSummaryLine(const TSVRow& row) {
    // The trailer lines carry their label in the first column, which is
    // "Start Date" in every financial report layout (after the byte-order
    // mark, in a file that has one: the header keeps it).
    const std::string first = TSVParser::field(row, {"Start Date", "\xEF\xBB\xBFStart Date"});
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    return first.rfind("Total_", 0) == 0;
}

bool belongsToApp(const TSVRow& row, const ImportTarget& target, const AccountApps& account) {
    const std::string appleId = TSVParser::field(row, {"Apple Identifier"});
    if (appleId.empty() || appleId == target.appId) return true;
    // A row that carries the id of another known app is refused before its title is looked at, so
    // two apps with similar names do not take each other's rows.
    if (!target.appName || target.appName->empty() || account.named(appleId, {})) return false;
    const std::string title = TSVParser::field(row, {"Title", "Artist/Show/App Name", "App Name"});
    return titleIsName(title, *target.appName);
}

FinanceEventRow financeRow(const TSVRow& row, const std::string& vendorNumber, const FiscalPeriod& period) {
    FinanceEventRow out;
    out.vendorNumber = vendorNumber;
    out.fiscalYear = period.fiscalYear;
    out.fiscalPeriod = period.period;
    out.regionCode = "ZZ";
    out.startDate = dateCell(row, "Start Date");
    out.endDate = dateCell(row, "End Date");
    out.appleIdentifier = optionalText(TSVParser::field(row, {"Apple Identifier"}));
    out.vendorIdentifier = TSVParser::field(row, {"Vendor Identifier", "SKU"});
    // Set before the share, because the per-unit branch below multiplies by this value.
    out.quantity = TSVParser::toInt(TSVParser::field(row, {"Quantity"}));
    const std::string extended = TSVParser::field(row, {"Extended Partner Share"});
    // The test is on the text, not the number: an extended share of "0" is taken as it stands, and
    // only an empty cell leads to the product.
    if (!extended.empty()) {
        out.partnerShare = TSVParser::number(extended);
    } else {
        // "Partner Share" is per unit; stored amounts are totals.
        out.partnerShare = finiteValue(static_cast<double>(*out.quantity) *
                                       TSVParser::number(TSVParser::field(row, {"Partner Share"})));
    }
    out.currency = TSVParser::field(row, {"Partner Share Currency", "Currency of Proceeds"});
    out.productTypeId = TSVParser::field(row, {"Product Type Identifier"});
    out.country = TSVParser::field(row, {"Country Of Sale", "Country Code"});
    out.appName = optionalText(TSVParser::field(row, {"Title", "Artist/Show/App Name", "App Name"}));
    return out;
}

std::vector<FinanceEventRow> mergeRows(const std::vector<FinanceEventRow>& rows) {
    // The warehouse's key of finance_events, absent identifiers meeting as ''.
    using Key = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string,
                           std::string, std::string>;
    // Maps each key to a position in the result rather than to a pointer, since a growing vector
    // may move its rows.
    std::map<Key, std::size_t> index;
    std::vector<FinanceEventRow> out;
    for (const FinanceEventRow& row : rows) {
        Key key{row.vendorNumber,
                row.fiscalYear,
                row.fiscalPeriod,
                row.regionCode,
                row.appleIdentifier.value_or(""),
                row.vendorIdentifier.value_or(""),
                row.country.value_or(""),
                row.productTypeId.value_or("")};
        // The current size is the position the row takes if its key is new; for a known key the
        // stored position stays.
        auto [it, inserted] = index.try_emplace(std::move(key), out.size());
        if (inserted) {
            out.push_back(row);
            continue;
        }
        FinanceEventRow& merged = out[it->second];
        // Both sums must be taken before the assignment below overwrites the earlier row.
        // Quantities 2 and 3 with shares 1.40 and 2.10 end as 5 and 3.50; an absent value counts
        // as 0.
        const std::int64_t quantity = checkedSum(merged.quantity.value_or(0), row.quantity.value_or(0));
        const double share = finiteValue(merged.partnerShare.value_or(0) + row.partnerShare.value_or(0));
        merged = row;
        merged.quantity = quantity;
        merged.partnerShare = share;
    }
    return out;
}

}  // namespace qelt::FinanceRows
