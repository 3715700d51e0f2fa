#pragma once
// The report-day ledger. A report day (or finance period) in report_days is settled once for the
// vendor, but its rows are stored per app. The engine therefore keeps a
// ledger of which apps already hold their rows of each settled report (the
// warehouse table report_day_imports; see engine/README.md):
// - a download imports the rows of every tracked app (and the job's own app)
//   and records each of them in the ledger;
// - a settled report that the ledger does not list for the job's app (an app
//   tracked after the day was settled, or a warehouse from before the ledger)
//   is downloaded again for it, without changing its report_days row;
// - a report Apple holds nothing for (404 on an older day, 410) is recorded
//   for every app at once (kLedgerEveryApp).
// report_days keeps its key and meaning. The ledger's reads and writes are
// SyncEngine members (importTargets, importedReportDays, markReportImported),
// implemented in ReportDayLedger.cpp.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qelt {

// The ledger entry that covers every app.
inline constexpr std::string_view kLedgerEveryApp = "*";

// One app whose rows a vendor-wide report may hold.
struct ImportTarget {
    std::string appId;
    std::optional<std::string> appName;  // for recognising rows by title; none or empty skips that test
    // The app's SKU: Apple names an in-app purchase's app by its SKU in the
    // "Parent Identifier" column. None when not known yet.
    std::optional<std::string> sku;
};

// The apps of the account as far as the sync knows them (the tracked apps,
// the apps the warehouse holds, the account's app listing): their ids and
// SKUs. A report row that names one of them by "Apple Identifier" or "Parent
// Identifier" is that app's, whatever its title says.
struct AccountApps {
    std::set<std::string, std::less<>> ids;
    std::set<std::string, std::less<>> skus;

    void add(const std::string& id, const std::optional<std::string>& sku) {
        if (!id.empty()) ids.insert(id);
        if (sku && !sku->empty()) skus.insert(*sku);
    }
    // Whether a row with these identifier cells names an app of the account.
    [[nodiscard]] bool named(std::string_view appleId, std::string_view parentId) const {
        const auto known = [&](std::string_view cell) {
            return !cell.empty() && (ids.find(cell) != ids.end() || skus.find(cell) != skus.end());
        };
        return known(appleId) || known(parentId);
    }
};

}  // namespace qelt
