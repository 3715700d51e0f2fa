// The subscription reports job: walks the days of the history window, oldest
// first, and downloads the vendor's subscription event report and
// subscription report of every day where that report is not yet settled
// (each report type on its own), storing the rows of every tracked app.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/QeltAPIError.h"
#include "core/QeltClient.h"
#include "core/SubscriptionReports.h"
#include "core/TSVParser.h"
#include "engine/SubscriptionRows.h"
#include "engine/SyncEngine.h"
#include "warehouse/Warehouse.h"

namespace qelt {
namespace {

// Views of the shared ledger names; calls that take a std::string get a copy made from them.
constexpr std::string_view kSource = SubscriptionReports::ledgerSource;
constexpr std::string_view kEventReport = SubscriptionReports::eventReport;
constexpr std::string_view kSubscriptionReport = SubscriptionReports::subscriptionReport;

// The two reports differ only in the report type, so one query builder serves both.
QueryItems reportQuery(std::string_view reportType, const std::string& day, const std::string& vendor) {
    return {{"filter[frequency]", "DAILY"},
            {"filter[reportDate]", day},
            {"filter[reportType]", std::string(reportType)},
            {"filter[reportSubType]", "SUMMARY"},
            {"filter[vendorNumber]", vendor},
            {"filter[version]", "1_3"}};
}

}  // namespace

// Returns before anything is published if the frame isn't acquired. After that, each way out below
// ends the run through the frame: as a success, a failure or a missing vendor number.
void SyncEngine::syncSubscriptionEvents(const std::string& appId, int days) {
    constexpr DataSourceKind kind = DataSourceKind::subscriptionEvents;
    JobFrame frame(*this, kind, appId);
    if (!frame.acquired()) return;
    // The smaller limit wins: a cap of 90 with 365 days asked for walks 90.
    const int window = std::min(historyDaysCap(), days);
    frame.openRun();
    frame.readStoredState();
    publishSyncing(kind,
                   frame.backfill() ? "Backfilling up to " + std::to_string(window) + " day(s)…"
                                    : std::string("Updating subscriptions — only days not already downloaded…"),
                   false);
    frame.writeSyncing();

    const std::string vendor = vendorNumber();
    if (vendor.empty()) {
        frame.failVendorNumberMissing();
        return;
    }

    // Declared outside the try block so that a failure can still report the rows written before
    // it.
    std::int64_t rowsWritten = 0;
    std::int64_t withoutApp = 0;  // report rows that name no app: stored nowhere
    const std::string source(kSource);
    try {
        // No app name is passed, because rows are picked by app id alone. One download serves all
        // targets.
        const std::vector<ImportTarget> targets = importTargets(appId, std::nullopt);
        std::vector<std::string> targetIds;
        for (const auto& t : targets) targetIds.push_back(t.appId);
        // A set, so a day fetched for both reports counts as one day in the closing note.
        std::set<std::string> fetchedDays;

        // The event report: Apple answers 404 for a day without events.
        DailyReport events{kEventReport, importedReportDays(kSource, kEventReport, appId),
                           [&](const ReportDay& day, bool settled) {
            // A throw here leaves the callback before anything of the day is stored or marked.
            const std::string text = client().downloadReport(reportQuery(kEventReport, day.text, vendor), stopToken());
            const std::vector<TSVRow> rows = TSVParser::parse(text);
            withoutApp += SubscriptionRows::rowsWithoutApp(rows);
            // Every app's rows first: a report with a value out of range
            // stores nothing at all.
            std::vector<SubscriptionEventRow> dayEvents;
            for (const ImportTarget& target : targets) {
                auto appRows = SubscriptionRows::eventRows(rows, target.appId, day.text);
                dayEvents.insert(dayEvents.end(), appRows.begin(), appRows.end());
            }
            if (!dayEvents.empty()) warehouse().upsertSubscriptionEvents(dayEvents);
            // Counted after the upsert, so rows of a failed write aren't included.
            rowsWritten += static_cast<std::int64_t>(dayEvents.size());
            // A day that is already settled keeps its status; the marks per app below are still
            // made.
            if (!settled)
                warehouse().setReportDay(source, std::string(kEventReport), day.text, ReportDayStatus::ok, std::nullopt);
            // Marked only once the rows are stored, so a failed write leaves the day unmarked.
            // Unlike the sales job, this marks every target: matching by id doesn't depend on a
            // SKU that may still be unknown.
            markReportImported(kSource, kEventReport, day.text, targetIds);
            fetchedDays.insert(day.text);
        }};
        // The subscription report (active subscriptions) of every day, quiet
        // days included: its own settled days, apart from the events'.
        DailyReport subscriptions{kSubscriptionReport, importedReportDays(kSource, kSubscriptionReport, appId),
                                  [&](const ReportDay& day, bool settled) {
            const std::string text =
                client().downloadReport(reportQuery(kSubscriptionReport, day.text, vendor), stopToken());
            const std::vector<TSVRow> rows = TSVParser::parse(text);
            withoutApp += SubscriptionRows::rowsWithoutApp(rows);
            // All apps are worked out before the first write, so a value that makes one of them
            // throw keeps the whole report of that day out of the warehouse.
            std::vector<SubscriptionRows::SubscriptionDay> perApp;
            for (const ImportTarget& target : targets)
                perApp.push_back(SubscriptionRows::subscriptionDay(rows, target.appId, day.text));
            // Apps without rows cause no write. Summaries and snapshots aren't added to
            // rowsWritten, which counts event rows.
            for (const SubscriptionRows::SubscriptionDay& subs : perApp) {
                if (!subs.summaries.empty()) warehouse().upsertSubscriptionSummaries(subs.summaries);
                if (!subs.snapshots.empty()) warehouse().upsertSubscriberSnapshots(subs.snapshots);
            }
            if (!settled)
                warehouse().setReportDay(source, std::string(kSubscriptionReport), day.text, ReportDayStatus::ok,
                                         std::nullopt);
            markReportImported(kSource, kSubscriptionReport, day.text, targetIds);
            fetchedDays.insert(day.text);
        }};

        // The callbacks refer to locals of this block, and the totals read below are final only
        // once this walk has returned.
        walkDailyReports(frame, kSource, reportWindow(clock(), window), {std::move(events), std::move(subscriptions)});
        const auto fetched = static_cast<std::int64_t>(fetchedDays.size());

        std::string note = fetched > 0 ? "Fetched " + std::to_string(fetched) + " new day(s). Older than ~" +
                                             std::to_string(days) + " days is no longer available from Apple."
                                       : "Up to date within Apple’s ~" + std::to_string(days) +
                                             "-day window (no new days to fetch).";
        // The total covers both reports: 2 such rows in a day's event report and 3 in its
        // subscription report make 5.
        if (withoutApp > 0) note += " " + std::to_string(withoutApp) + " report row(s) named no app and were skipped.";
        frame.succeed(rowsWritten, note);
    } catch (const std::exception& error) {
        // Days finished before the failure keep their rows and marks, and their row count goes
        // into the failed run.
        frame.fail(error, rowsWritten);
    } catch (...) {
        // Catches what doesn't derive from std::exception, so such a throw also ends the run as
        // failed.
        frame.fail(std::current_exception(), rowsWritten);
    }
}

}  // namespace qelt
