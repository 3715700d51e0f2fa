// The subscription reports job: walks the days of the history window, oldest
// first, and for every day not yet settled downloads the vendor's
// subscription event report and subscription report, storing the rows of
// every tracked app.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/QeltAPIError.h"
#include "core/QeltClient.h"
#include "core/TSVParser.h"
#include "engine/SubscriptionRows.h"
#include "engine/SyncEngine.h"
#include "warehouse/Warehouse.h"

namespace qelt {
namespace {

constexpr std::string_view kSource = "subscriptions";
constexpr std::string_view kEventReport = "SUBSCRIPTION_EVENT";
constexpr std::string_view kSubscriptionReport = "SUBSCRIPTION";

QueryItems reportQuery(std::string_view reportType, const std::string& day, const std::string& vendor) {
    return {{"filter[frequency]", "DAILY"},
            {"filter[reportDate]", day},
            {"filter[reportType]", std::string(reportType)},
            {"filter[reportSubType]", "SUMMARY"},
            {"filter[vendorNumber]", vendor},
            {"filter[version]", "1_3"}};
}

}  // namespace

void SyncEngine::syncSubscriptionEvents(const std::string& appId, int days) {
    constexpr DataSourceKind kind = DataSourceKind::subscriptionEvents;
    JobFrame frame(*this, kind, appId);
    if (!frame.acquired()) return;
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

    std::int64_t rowsWritten = 0;
    std::int64_t fetched = 0;
    std::int64_t withoutApp = 0;  // report rows that name no app: stored nowhere
    const std::string source(kSource);
    try {
        const std::vector<ImportTarget> targets = importTargets(appId, std::nullopt);
        std::vector<std::string> targetIds;
        for (const auto& t : targets) targetIds.push_back(t.appId);
        const std::set<std::string> imported = importedReportDays(kSource, kEventReport, appId);

        const std::vector<ReportDay> walk = reportWindow(clock(), window);
        walkDailyReport(frame, kSource, kEventReport, walk, imported, [&](const ReportDay& day, bool settled) {
            const std::string eventText =
                client().downloadReport(reportQuery(kEventReport, day.text, vendor), stopToken());
            const std::vector<TSVRow> eventRows = TSVParser::parse(eventText);
            withoutApp += SubscriptionRows::rowsWithoutApp(eventRows);
            // Every app's rows first: a report with a value out of range
            // stores nothing at all.
            std::vector<SubscriptionEventRow> dayEvents;
            for (const ImportTarget& target : targets) {
                auto rows = SubscriptionRows::eventRows(eventRows, target.appId, day.text);
                dayEvents.insert(dayEvents.end(), rows.begin(), rows.end());
            }
            if (!dayEvents.empty()) warehouse().upsertSubscriptionEvents(dayEvents);
            rowsWritten += static_cast<std::int64_t>(dayEvents.size());
            if (!settled)
                warehouse().setReportDay(source, std::string(kEventReport), day.text, ReportDayStatus::ok, std::nullopt);
            ++fetched;

            // The subscription report of the day. Apple may hold none (404)
            // or none any more (410): the day's events still stand.
            try {
                const std::string text =
                    client().downloadReport(reportQuery(kSubscriptionReport, day.text, vendor), stopToken());
                const std::vector<TSVRow> rows = TSVParser::parse(text);
                withoutApp += SubscriptionRows::rowsWithoutApp(rows);
                std::vector<SubscriptionRows::SubscriptionDay> perApp;
                for (const ImportTarget& target : targets)
                    perApp.push_back(SubscriptionRows::subscriptionDay(rows, target.appId, day.text));
                for (const SubscriptionRows::SubscriptionDay& subs : perApp) {
                    if (!subs.summaries.empty()) warehouse().upsertSubscriptionSummaries(subs.summaries);
                    if (!subs.snapshots.empty()) warehouse().upsertSubscriberSnapshots(subs.snapshots);
                }
                warehouse().setReportDay(source, std::string(kSubscriptionReport), day.text, ReportDayStatus::ok,
                                         std::nullopt);
                markReportImported(kSource, kSubscriptionReport, day.text, targetIds);
            } catch (const std::exception& error) {
                if (!isNotFound(error) && !isGone(error)) throw;
            }

            // Only now is the whole day in place for these apps: a failure
            // above leaves the day to be fetched again for them.
            markReportImported(kSource, kEventReport, day.text, targetIds);
        });

        std::string note = fetched > 0 ? "Fetched " + std::to_string(fetched) + " new day(s). Older than ~" +
                                             std::to_string(days) + " days is no longer available from Apple."
                                       : "Up to date within Apple’s ~" + std::to_string(days) +
                                             "-day window (no new days to fetch).";
        if (withoutApp > 0) note += " " + std::to_string(withoutApp) + " report row(s) named no app and were skipped.";
        frame.succeed(rowsWritten, note);
    } catch (const std::exception& error) {
        frame.fail(error, rowsWritten);
    } catch (...) {
        frame.fail(std::current_exception(), rowsWritten);
    }
}

}  // namespace qelt
