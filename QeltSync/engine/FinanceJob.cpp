// The finance reports job: walks Apple's fiscal periods backwards from last
// month, downloads the vendor's monthly financial report of every period not
// yet settled, keeps the rows of the tracked apps in finance_events and stops
// early once Apple has no older reports.

#include <set>
#include <string>
#include <vector>

#include "base/FirstFailure.h"
#include "core/QeltAPIError.h"
#include "core/QeltClient.h"
#include "core/TSVParser.h"
#include "engine/FinanceRows.h"
#include "engine/SyncEngine.h"
#include "warehouse/Warehouse.h"

namespace qelt {
namespace {

constexpr std::string_view kSource = "finance";
constexpr std::string_view kReportType = "FINANCIAL";
constexpr std::string_view kRegionCode = "ZZ";
// Misses in a row, after a period with rows, that mean Apple keeps nothing older.
constexpr int kMissesBeforeEnd = 4;
// Periods this close to today may simply not be published yet.
constexpr std::size_t kUnpublishedPeriods = 2;

enum class Miss { none, empty, gone };

// How a failed period download is settled; none when it fails the job.
// Forbidden fails the job like every other job: settling it would mark every
// period "empty" for ever when the key merely lacks the finance role.
Miss missKind(const std::exception& error) {
    if (isGone(error)) return Miss::gone;
    const auto status = httpStatusOf(error);
    if (isNotFound(error) || status == 400) return Miss::empty;
    return Miss::none;
}

bool settledLookup(Warehouse& warehouse, const std::string& date) {
    try {
        return warehouse.hasReportDay(std::string(kSource), std::string(kReportType), date);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void SyncEngine::syncFinance(const std::string& appId, const std::optional<std::string>& appName, int periods) {
    constexpr DataSourceKind kind = DataSourceKind::financeReports;
    JobFrame frame(*this, kind, appId);
    if (!frame.acquired()) return;
    frame.openRun();
    frame.readStoredState();
    publishSyncing(kind,
                   frame.backfill() ? "Backfilling finance periods Apple still publishes (kept forever once saved)…"
                                    : "Updating finance — only periods not already downloaded…",
                   true);
    frame.writeSyncing();

    const std::string vendor = vendorNumber();
    if (vendor.empty()) {
        frame.failVendorNumberMissing();
        return;
    }

    const std::vector<FinanceRows::FiscalPeriod> periodList = FinanceRows::fiscalPeriods(periods, clock().now());
    const auto total = static_cast<std::int64_t>(periodList.empty() ? 1 : periodList.size());
    std::int64_t fetched = 0;
    std::int64_t rowsWritten = 0;
    int misses = 0;
    bool foundAny = false;

    try {
        const std::vector<ImportTarget> targets = importTargets(appId, appName);
        std::vector<std::string> targetIds;
        for (const auto& t : targets) targetIds.push_back(t.appId);
        const std::set<std::string> imported = importedReportDays(kSource, kReportType, appId);
        // Read once before the first download: which rows belong to apps not tracked.
        std::optional<AccountApps> account;

        for (std::size_t index = 0; index < periodList.size(); ++index) {
            throwIfStopped();
            const FinanceRows::FiscalPeriod& period = periodList[index];
            const std::string key = period.key();
            publishProgress(kind, static_cast<std::int64_t>(index) + 1, total,
                            "FY" + period.fiscalYear + " P" + period.period + "…");

            const bool settled =
                settledLookup(warehouse(), key) || settledLookup(warehouse(), key + "-" + std::string(kRegionCode));
            if (settled && imported.count(key) > 0) {
                frame.raiseCursor(key);
                misses = 0;
                continue;
            }
            // A settled period missing from the ledger is fetched again for
            // this app; its report_days row stays as it is.

            std::string text;
            try {
                text = client().downloadFinanceReport({{"filter[regionCode]", std::string(kRegionCode)},
                                                       {"filter[reportDate]", key},
                                                       {"filter[reportType]", std::string(kReportType)},
                                                       {"filter[vendorNumber]", vendor}},
                                                      stopToken());
            } catch (const std::exception& error) {
                const Miss miss = missKind(error);
                if (miss == Miss::none) throw;
                // The newest periods may just not be out yet: leave them
                // unsettled so a later run asks again.
                const bool mayBeUnpublished = miss == Miss::empty && index < kUnpublishedPeriods;
                if (!mayBeUnpublished) {
                    // Best effort: an unrecorded period is only asked for again.
                    FirstFailure record;
                    record.attempt([&] {
                        const std::string detail = describeFailure(error).message;
                        if (!settled)
                            warehouse().setReportDay(std::string(kSource), std::string(kReportType), key,
                                                     miss == Miss::gone ? ReportDayStatus::gone : ReportDayStatus::empty,
                                                     detail);
                        markReportImported(kSource, kReportType, key, {std::string(kLedgerEveryApp)});
                    });
                    logFailure("sync: missing finance period not recorded", record);
                }
                if (++misses >= kMissesBeforeEnd && foundAny) {
                    publishDetail(kind, "Reached end of Apple-available finance history.");
                    break;
                }
                continue;
            }

            if (!account) account = accountApps(targets, listAccountApps());
            std::vector<FinanceEventRow> rows;
            std::int64_t matched = 0;
            for (const TSVRow& row : TSVParser::parse(text)) {
                if (FinanceRows::isSummaryLine(row)) continue;
                bool wanted = false;
                for (const ImportTarget& target : targets) {
                    if (!FinanceRows::belongsToApp(row, target, *account)) continue;
                    wanted = true;
                    if (target.appId == appId) ++matched;
                }
                if (wanted) rows.push_back(FinanceRows::financeRow(row, vendor, period));
            }
            const std::vector<FinanceEventRow> merged = FinanceRows::mergeRows(rows);
            if (!merged.empty()) warehouse().upsertFinanceEvents(merged);
            rowsWritten += static_cast<std::int64_t>(merged.size());
            if (!settled)
                warehouse().setReportDay(std::string(kSource), std::string(kReportType), key,
                                         merged.empty() ? ReportDayStatus::empty : ReportDayStatus::ok, std::nullopt);
            markReportImported(kSource, kReportType, key, targetIds);

            ++fetched;
            misses = 0;
            frame.raiseCursor(key);
            if (matched > 0) foundAny = true;
        }

        frame.succeed(rowsWritten, fetched > 0 ? "Fetched " + std::to_string(fetched) +
                                                     " period(s). Coverage is whatever Apple still publishes for your vendor."
                                               : std::string("Up to date — no new finance periods to fetch."));
    } catch (const std::exception& error) {
        frame.fail(error, rowsWritten);
    } catch (...) {
        frame.fail(std::current_exception(), rowsWritten);
    }
}

}  // namespace qelt
