/*
 * Gathers the apps whose rows a vendor-wide report may hold, and reads and writes the record of
 * which app holds which report day. The two gathering methods log a failed read and go on with
 * what they have, while the ledger's own read and write let errors reach the caller. The day walk
 * skips a settled day found in the imported set, so an app marked before its rows are stored would
 * not get them from a later walk.
 */
#include "engine/ReportDayLedger.h"

#include "base/FirstFailure.h"
#include "engine/SyncEngine.h"
#include "warehouse/Warehouse.h"

namespace qelt {

// ---- Vendor-wide report days ----------------------------------------------------------

std::vector<ImportTarget> SyncEngine::importTargets(const std::string& appId,
                                                    const std::optional<std::string>& appName) {
    std::vector<ImportTarget> targets{{appId, appName, std::nullopt}};
    // Either read may fail: the job's own app still gets its rows, and
    // without a stored SKU the report itself may still name it.
    FirstFailure failure;
    // Separate attempts, so a failed listing of the tracked apps still lets the SKU lookup run for
    // the job's own app.
    failure.attempt([&] {
        for (const QeltAppSummary& app : warehouse().trackedApps()) {
            // Already the first target; adding it again would list it twice.
            if (app.id == appId) continue;
            targets.push_back(
                {app.id, app.name.empty() ? std::nullopt : std::optional<std::string>(app.name), std::nullopt});
        }
    });
    failure.attempt([&] {
        warehouse().read([&](Db& db) {
            auto& statement = db.prepare("SELECT sku FROM apps WHERE app_id = ?1");
            for (ImportTarget& target : targets) {
                // One statement serves all targets, so it is reset before each new bind. A target
                // without a row, or with an empty SKU, keeps none.
                statement.reset();
                statement.bind(1, target.appId);
                if (statement.step()) {
                    auto sku = statement.optText(0);
                    if (sku && !sku->empty()) target.sku = std::move(sku);
                }
            }
        });
    });
    logFailure("sync: import targets incomplete", failure);
    return targets;
}

// The sources are merged as sets: an app known by id alone in one and with SKU "chess1" in another
// ends as one id and one SKU.
AccountApps SyncEngine::accountApps(const std::vector<ImportTarget>& targets,
                                    const std::vector<QeltAppSummary>& listed) {
    AccountApps account;
    for (const ImportTarget& target : targets) account.add(target.appId, target.sku);
    for (const QeltAppSummary& app : listed) account.add(app.id, app.sku);
    FirstFailure failure;
    failure.attempt([&] {
        warehouse().read([&](Db& db) {
            auto& statement = db.prepare("SELECT app_id, sku FROM apps");
            while (statement.step()) account.add(statement.text(0), statement.optText(1));
        });
    });
    failure.log("sync: stored apps unreadable");
    return account;
}

std::set<std::string> SyncEngine::importedReportDays(std::string_view source, std::string_view reportType,
                                                     const std::string& appId) {
    std::set<std::string> days;
    warehouse().read([&](Db& db) {
        // For app "42" a day counts when it is recorded under "42" or under "*"; a day recorded
        // under both comes back once.
        auto& statement = db.prepare(
            "SELECT report_date FROM report_day_imports"
            " WHERE source = ?1 AND report_type = ?2 AND app_id IN (?3, ?4)");
        statement.bind(1, source).bind(2, reportType).bind(3, appId).bind(4, kLedgerEveryApp);
        while (statement.step()) days.insert(statement.text(0));
    });
    return days;
}

void SyncEngine::markReportImported(std::string_view source, std::string_view reportType, const std::string& date,
                                    const std::vector<std::string>& appIds) {
    if (appIds.empty()) return;
    const std::string now = nowText();
    warehouse().write([&](Db& db) {
        // Marking the same report, day and app again only renews imported_at, so a repeated
        // download neither fails nor adds a second row.
        auto& statement = db.prepare(
            "INSERT INTO report_day_imports (source, report_type, report_date, app_id, imported_at)"
            " VALUES (?1, ?2, ?3, ?4, ?5)"
            " ON CONFLICT (source, report_type, report_date, app_id) DO UPDATE SET imported_at = excluded.imported_at");
        for (const std::string& app : appIds) {
            statement.reset();
            statement.bind(1, source).bind(2, reportType).bind(3, date).bind(4, app).bind(5, now);
            statement.run();
        }
    });
}

}  // namespace qelt
