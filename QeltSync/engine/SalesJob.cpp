// The sales reports job: the vendor's daily sales summary of every day of the
// window not yet settled, the rows of the tracked apps merged per stored key.

#include <algorithm>

#include "base/FirstFailure.h"
#include "core/QeltClient.h"
#include "core/TSVParser.h"
#include "engine/SalesReportImport.h"
#include "engine/SyncEngine.h"
#include "warehouse/Warehouse.h"

namespace qelt {

namespace {

constexpr const char* kReportSource = "sales";
constexpr const char* kReportType = "SALES";

QueryItems salesQuery(const std::string& day, const std::string& vendor) {
    return {{"filter[frequency]", "DAILY"}, {"filter[reportDate]", day},     {"filter[reportType]", "SALES"},
            {"filter[reportSubType]", "SUMMARY"}, {"filter[vendorNumber]", vendor}, {"filter[version]", "1_0"}};
}

// Keeps an app's SKU once a report shows it, so that its in-app purchases are
// recognised on days without a row of the app itself.
void rememberSkus(Warehouse& warehouse, std::vector<ImportTarget>& targets, const SalesImport& result) {
    for (std::size_t t = 0; t < targets.size() && t < result.skuPerTarget.size(); ++t) {
        const auto& seen = result.skuPerTarget[t];
        if (!seen || targets[t].sku == seen) continue;
        targets[t].sku = seen;
        // Kept for this run either way; stored, later runs know it too.
        FirstFailure failure;
        failure.attempt([&] { warehouse.upsertApp(targets[t].appId, std::nullopt, std::nullopt, seen, std::nullopt); });
        failure.log("sync: SKU not stored");
    }
}

// The apps of this import whose rows of the day are all in place: every one,
// unless in-app purchase rows went unclaimed, which an app whose SKU is still
// unknown may own (its day is then downloaded again once the SKU is known).
std::vector<std::string> settledTargets(const std::vector<ImportTarget>& targets, const SalesImport& result) {
    std::vector<std::string> ids;
    for (const ImportTarget& target : targets) {
        if (result.unattributedInAppRows > 0 && (!target.sku || target.sku->empty())) continue;
        ids.push_back(target.appId);
    }
    return ids;
}

}  // namespace

std::vector<QeltAppSummary> SyncEngine::listAccountApps() {
    std::vector<QeltAppSummary> listed;
    // Without the listing the reports' own rows and the stored apps still
    // name the apps.
    FirstFailure listing;
    if (!listing.attempt([&] { listed = client().listApps(stopToken()); })) logFailure("sync: app listing failed", listing);
    return listed;
}

void SyncEngine::fillMissingSkus(std::vector<ImportTarget>& targets, const std::vector<QeltAppSummary>& listed) {
    for (ImportTarget& target : targets) {
        if (target.sku && !target.sku->empty()) continue;
        for (const QeltAppSummary& app : listed) {
            if (app.id != target.appId || !app.sku || app.sku->empty()) continue;
            target.sku = app.sku;
            FirstFailure failure;
            failure.attempt([&] { warehouse().upsertApp(app.id, std::nullopt, std::nullopt, app.sku, std::nullopt); });
            logFailure("sync: SKU not stored", failure);
        }
    }
}

void SyncEngine::syncSales(const std::string& appId, const std::optional<std::string>& appName, int days) {
    constexpr DataSourceKind kKind = DataSourceKind::salesReports;
    JobFrame frame(*this, kKind, appId);
    if (!frame.acquired()) return;
    const int windowDays = std::min(historyDaysCap(), days);
    frame.openRun();
    frame.readStoredState();
    publishSyncing(kKind,
                   frame.backfill() ? "Backfilling up to " + std::to_string(windowDays) + " day(s)…"
                                    : std::string("Updating sales — only days not already downloaded…"),
                   true);
    frame.writeSyncing();
    const std::string vendor = vendorNumber();
    if (vendor.empty()) {
        frame.failVendorNumberMissing();
        return;
    }

    std::int64_t fetched = 0;
    std::int64_t rowsWritten = 0;
    try {
        const std::vector<ReportDay> window = reportWindow(clock(), windowDays);
        std::vector<ImportTarget> targets;  // learns SKUs as reports show them
        std::set<std::string> imported;
        if (!window.empty()) {
            targets = importTargets(appId, appName);
            imported = importedReportDays(kReportSource, kReportType, appId);
        }
        // The account's apps, read once before the first download: they tell
        // the tracked apps' SKUs and which rows belong to apps not tracked.
        std::optional<AccountApps> account;
        walkDailyReport(frame, kReportSource, kReportType, window, imported, [&](const ReportDay& day, bool settled) {
            if (!account) {
                const std::vector<QeltAppSummary> listed = listAccountApps();
                fillMissingSkus(targets, listed);
                account = accountApps(targets, listed);
            }
            const std::string text = client().downloadReport(salesQuery(day.text, vendor), stopToken());
            const SalesImport result = buildSalesImport(text, day.text, targets, *account);
            rememberSkus(warehouse(), targets, result);
            if (!result.rows.empty()) warehouse().upsertSalesMetrics(result.rows);
            markReportImported(kReportSource, kReportType, day.text, settledTargets(targets, result));
            if (!settled || result.matchedAny()) {
                warehouse().setReportDay(kReportSource, kReportType, day.text,
                                         result.matchedAny() ? ReportDayStatus::ok : ReportDayStatus::empty,
                                         std::nullopt);
            }
            rowsWritten += static_cast<std::int64_t>(result.rows.size());
            ++fetched;
        });

        const std::string message =
            fetched > 0 ? "Fetched " + std::to_string(fetched) + " new day(s) within the last " +
                              std::to_string(windowDays) + " day(s)."
                        : "Up to date within the last " + std::to_string(windowDays) +
                              " day(s) (no new days to fetch).";
        frame.succeed(rowsWritten, message);
    } catch (...) {
        frame.fail(std::current_exception(), rowsWritten, true);
    }
}

}  // namespace qelt
