// The walk the daily-report jobs (sales, subscriptions) share over their
// window of report days: which days to fetch, what a missing report means,
// and how far the cursor moves. Each job only says how one day is fetched
// and stored.

#include "engine/SyncEngine.h"

#include "base/FirstFailure.h"
#include "warehouse/Warehouse.h"

namespace qelt {

void SyncEngine::walkDailyReport(JobFrame& frame, std::string_view source, std::string_view reportType,
                                 const std::vector<ReportDay>& window, const std::set<std::string>& imported,
                                 const std::function<void(const ReportDay&, bool settled)>& fetchDay) {
    walkDailyReports(frame, source, window, {DailyReport{reportType, imported, fetchDay}});
}

void SyncEngine::walkDailyReports(JobFrame& frame, std::string_view source, const std::vector<ReportDay>& window,
                                  const std::vector<DailyReport>& reports) {
    const auto total = static_cast<std::int64_t>(window.size());
    std::vector<bool> stopped(reports.size(), false);
    std::size_t walking = reports.size();
    for (const ReportDay& day : window) {
        if (walking == 0) break;
        throwIfStopped();
        publishProgress(frame.kind(), day.index, total, "Scanning " + day.text + "…");
        for (std::size_t r = 0; r < reports.size(); ++r) {
            if (stopped[r]) continue;
            const DailyReport& report = reports[r];
            const std::string reportType(report.reportType);
            // An unreadable mark reads as unsettled: the day is only fetched again.
            bool settled = false;
            FirstFailure settledRead;
            settledRead.attempt([&] { settled = warehouse().hasReportDay(std::string(source), reportType, day.text); });
            logFailure("sync: report day unreadable", settledRead);
            // A settled day is fetched again only for an app that does not hold
            // its rows of it yet (tracked after the day was settled); its
            // report_days row then stays as it is.
            if (settled && report.imported.count(day.text) > 0) continue;
            try {
                report.fetchDay(day, settled);
            } catch (const std::exception& error) {
                const bool gone = isGone(error);
                if (!gone && !isNotFound(error)) throw;
                if (!gone && mayNotBePublishedYet(day)) {
                    publishNotPublishedYet(frame.kind(), day.text);
                    stopped[r] = true;
                    --walking;
                    continue;
                }
                // Apple holds nothing for this day (404 on an older day) or no
                // longer keeps it (410): settled for every app at once.
                if (!settled) {
                    warehouse().setReportDay(std::string(source), reportType, day.text,
                                             gone ? ReportDayStatus::gone : ReportDayStatus::empty,
                                             gone ? std::optional<std::string>(describeFailure(error).message)
                                                  : std::nullopt);
                }
                markReportImported(source, report.reportType, day.text, {std::string(kLedgerEveryApp)});
            }
        }
        if (walking == reports.size()) frame.raiseCursor(day.text);
    }
}

}  // namespace qelt
