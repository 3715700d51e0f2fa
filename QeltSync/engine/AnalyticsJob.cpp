// The analytics reports job: finds (or creates) the app's analytics report
// requests, walks their reports, daily instances and segments, and stores the
// segment files' values in analytics_metrics.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/FirstFailure.h"
#include "core/HttpURL.h"
#include "core/QeltAPIError.h"
#include "core/QeltClient.h"
#include "engine/AnalyticsMetricMapping.h"
#include "engine/SyncEngine.h"
#include "warehouse/Warehouse.h"

namespace qelt {
namespace {

constexpr std::string_view kSnapshot = "ONE_TIME_SNAPSHOT";
constexpr std::string_view kOngoing = "ONGOING";
constexpr std::string_view kDeniedText = "Could not create analytics report requests. Admin role is required.";
constexpr std::string_view kPreparingHint =
    "Your setup is complete. Apple is compiling your first analytics report — this is normal and takes 24–48 "
    "hours (sometimes a bit longer for brand-new apps). Korvani will pick it up automatically. No action needed.";

// The "data" array of a list answer; an empty array when missing or malformed.
const nlohmann::json& listData(const JSONObject& answer) {
    // Static because a reference is returned. Normally the reference points into the answer
    // itself, so the caller must keep that answer in a named variable while it loops, as
    // syncAnalytics does; a temporary could be gone before the first element is read.
    static const nlohmann::json kEmpty = nlohmann::json::array();
    const nlohmann::json* data = answer["data"];
    return data && data->is_array() ? *data : kEmpty;
}

std::optional<std::string> textMember(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

const nlohmann::json& attributesOf(const nlohmann::json& resource) {
    static const nlohmann::json kEmpty = nlohmann::json::object();
    if (!resource.is_object()) return kEmpty;
    auto it = resource.find("attributes");
    return it != resource.end() && it->is_object() ? *it : kEmpty;
}

bool isAnalyticsCategory(std::string_view category) {
    return category == "APP_STORE_ENGAGEMENT" || category == "APP_STORE_COMMERCE";
}

// Segment files are fetched without the bearer token from the address Apple
// hands out: only https, or http to this computer (tests).
bool isDownloadableAddress(const std::string& url) {
    // An address without a parsed origin or with an empty host is refused before
    // isAllowedTransport is asked; the caller then skips that segment and goes on with the next.
    const auto origin = urlOrigin(url);
    return origin && !origin->host.empty() && isAllowedTransport(*origin);
}

std::string createReportRequest(QeltClient& client, const std::string& appId, std::string_view accessType,
                                std::stop_token stop) {
    // The doubled braces matter: nlohmann reads a list whose elements are all name/value pairs as
    // an object, and other lists as an array. With one pair fewer, {"accessType", x} would be sent
    // as a two-element array.
    const nlohmann::json body = {
        {"data",
         {{"type", "analyticsReportRequests"},
          {"attributes", {{"accessType", std::string(accessType)}}},
          {"relationships", {{"app", {{"data", {{"type", "apps"}, {"id", appId}}}}}}}}}};
    const JSONObject answer = client.postJSON("v1/analyticsReportRequests", body, stop);
    const nlohmann::json* data = answer["data"];
    if (data && data->is_object())
        if (auto id = textMember(*data, "id")) return *id;
    throw QeltAPIError::decoding("Missing analytics report request id");
}

}  // namespace

// Works in four steps: find or create the two requests, read the stored cursor, walk requests,
// reports, instances and segments, then settle state and run. Exceptions that escape a step land
// in the last catch, which closes the job through the frame; the other endings write the state,
// close the run and publish, in that order.
void SyncEngine::syncAnalytics(const std::string& appId) {
    constexpr DataSourceKind kind = DataSourceKind::analytics;
    JobFrame frame(*this, kind, appId);
    if (!frame.acquired()) return;
    frame.openRun();
    publishSyncing(kind, "Checking analytics report requests…", false);
    frame.writeSyncing();

    auto writeState = [&](const std::optional<std::string>& cursor, SyncSourceState status,
                          const std::optional<std::string>& error) {
        warehouse().setSyncState(appId, kind, nowText(), cursor, std::string(rawValue(status)), error);
    };
    auto closeRun = [&](std::int64_t rows, const std::optional<std::string>& error) {
        if (!frame.runId()) return;
        retryClosingWrite(*this, [&] { warehouse().finishSyncRun(*frame.runId(), rows, error); });
    };

    try {
        // Requests: the first listed one of each access type that has an id.
        std::optional<std::string> snapshotId;
        std::optional<std::string> ongoingId;
        const JSONObject requests =
            client().getJSON(appResourcePath(appId, "analyticsReportRequests"), {{"limit", "50"}}, stopToken());
        for (const nlohmann::json& request : listData(requests)) {
            const auto accessType = textMember(attributesOf(request), "accessType");
            if (!accessType) continue;
            // An entry without an id leaves the optional empty, so a later entry of the same type
            // can still fill it; once filled it stays.
            if (*accessType == kSnapshot && !snapshotId) snapshotId = textMember(request, "id");
            if (*accessType == kOngoing && !ongoingId) ongoingId = textMember(request, "id");
        }

        // Reports exist only under a request: create the missing ones. A key
        // without the Admin role cannot (403); that shows only when both are
        // missing. Any other failure is the job's error, as it is.
        bool denied = false;
        std::exception_ptr otherFailure;
        auto create = [&](std::string_view accessType, std::optional<std::string>& id) {
            try {
                id = createReportRequest(client(), appId, accessType, stopToken());
            } catch (const std::exception& error) {
                if (httpStatusOf(error) == 403) {
                    denied = true;
                } else if (!otherFailure) {
                    otherFailure = std::current_exception();
                }
            }
        };
        if (!snapshotId) create(kSnapshot, snapshotId);
        if (!ongoingId) create(kOngoing, ongoingId);
        // One id is enough to go on, and a failure of the other create is then dropped. With
        // neither, a 403 outweighs the other failure: 403 for the snapshot and 500 for the ongoing
        // request end as denied, while 500 for both rethrows the snapshot's error, the first one
        // caught.
        if (!snapshotId && !ongoingId && !denied && otherFailure) std::rethrow_exception(otherFailure);
        if (!snapshotId && !ongoingId) {
            writeState(std::nullopt, SyncSourceState::waitingOnApple, std::string(kDeniedText));
            closeRun(0, std::string(kDeniedText));
            publishAnalyticsRequestDenied(kind);
            return;
        }

        std::optional<std::string> storedCursor;
        bool hasStoredRow = false;
        // An unreadable state reads as none: the walk starts over.
        FirstFailure stateRead;
        stateRead.attempt([&] {
            if (auto row = warehouse().getSyncState(appId, kind)) {
                hasStoredRow = true;
                // A cursor that is no day (left by an older build) would
                // pass every real day: start over instead.
                if (row->lastCursor && isDayText(*row->lastCursor)) storedCursor = row->lastCursor;
            }
        });
        logFailure("sync: analytics state unreadable", stateRead);
        // Two cursors from here on: storedCursor stays fixed and decides which instances are
        // skipped, while cursor rises with the rows read and is saved at the end. Testing against
        // the rising one would lose data: if one report moved it from 2024-05-01 to 2024-05-03,
        // the next report's instance of 2024-05-02 would be passed over.
        std::optional<std::string> cursor = storedCursor;
        std::int64_t rowsWritten = 0;
        std::int64_t foreignRows = 0;  // rows of another app in this app's files

        std::string windowStart;
        try {
            // The offset is 1 minus the cap so that today counts as one of the days: a cap of 30
            // gives -29.
            windowStart = dayText(localDayStart(clock(), 1 - historyDaysCap()));
        } catch (const std::exception&) {
            windowStart = dayText(clock().now());
        }

        std::vector<std::string> requestOrder;
        // The snapshot comes second, so where both requests yield the same stored key, its value
        // is upserted last.
        if (ongoingId) requestOrder.push_back(*ongoingId);
        if (snapshotId) requestOrder.push_back(*snapshotId);

        for (const std::string& requestId : requestOrder) {
            const JSONObject reports =
                client().getJSON("v1/analyticsReportRequests/" + requestId + "/reports", {{"limit", "200"}}, stopToken());
            for (const nlohmann::json& report : listData(reports)) {
                const nlohmann::json& attributes = attributesOf(report);
                if (auto category = textMember(attributes, "category"); category && !isAnalyticsCategory(*category))
                    continue;
                if (containsIgnoringCase(textMember(attributes, "name").value_or(""), "Detailed")) continue;
                const auto reportId = textMember(report, "id");
                if (!reportId) continue;

                const JSONObject instances =
                    client().getJSON("v1/analyticsReports/" + *reportId + "/instances",
                                     {{"limit", "200"}, {"filter[granularity]", "DAILY"}}, stopToken());
                for (const nlohmann::json& instance : listData(instances)) {
                    const auto instanceId = textMember(instance, "id");
                    if (!instanceId) continue;
                    // Stays empty when the date is missing or unreadable. The instance is then
                    // fetched whatever the cursor says, and its rows need a day of their own to be
                    // kept.
                    std::optional<std::string> processingDay;
                    if (auto date = textMember(attributesOf(instance), "processingDate"))
                        processingDay = normalizedReportDate(std::string_view(*date));
                    // Days compare as text. The stored day itself is skipped too: with 2024-05-03
                    // stored, that day's instance is passed over and 2024-05-04 is read. The
                    // cursor holds the latest row day, not a processing day, so an instance whose
                    // rows all lie before its processing day can be fetched again; its rows then
                    // meet the same keys in the upsert.
                    if (hasStoredRow && storedCursor && processingDay && *processingDay <= *storedCursor) continue;

                    // One instance's segments are one report split by size:
                    // gather them all, then store each key once.
                    AnalyticsMetricMapping::MetricBatch batch(appId);
                    const JSONObject segments = client().getJSON(
                        "v1/analyticsReportInstances/" + *instanceId + "/segments", {{"limit", "200"}}, stopToken());
                    for (const nlohmann::json& segment : listData(segments)) {
                        const auto url = textMember(attributesOf(segment), "url");
                        if (!url || !isDownloadableAddress(*url)) continue;
                        // Checked before each file, so a stop takes effect between downloads and
                        // leaves through the catch below with this instance's batch unstored.
                        throwIfStopped();
                        const std::string text = client().downloadFromURL(*url, stopToken());
                        batch.addSegment(text, processingDay, windowStart, cursor);
                    }
                    // Added before the empty test, so an instance made up wholly of another app's
                    // rows still shows in the closing message.
                    foreignRows += batch.foreignRows();
                    if (batch.empty()) continue;
                    std::vector<AnalyticsMetricRow> rows;
                    rows.reserve(batch.values().size());
                    for (const auto& [key, value] : batch.values())
                        rows.push_back(AnalyticsMetricRow{appId, key.date, std::string(AnalyticsMetricMapping::kGranularity),
                                                          key.name, key.territory, key.sourceType, key.device,
                                                          key.pageType, key.engagementType, key.platformVersion, value});
                    // One upsert per instance: when a later one fails, the earlier ones have
                    // already been written, and a new run meets the same keys again.
                    warehouse().upsertAnalyticsMetrics(rows);
                    rowsWritten += static_cast<std::int64_t>(rows.size());
                }
            }
        }

        std::int64_t count = 0;
        try {
            // Counts what earlier runs stored as well. A failed count falls back to 0, which
            // leaves the choice below to rowsWritten alone.
            count = warehouse().analyticsMetricCount(appId);
        } catch (const std::exception&) {
            count = 0;
        }
        // A run that finds nothing new is still ok when older values exist: 1200 stored and 0
        // written gives ok, 0 and 0 gives waiting.
        if (count > 0 || rowsWritten > 0) {
            // The raised cursor is saved only after the whole walk, since a save midway could make
            // the next run skip instances of reports not yet visited.
            writeState(cursor, SyncSourceState::ok, std::nullopt);
            closeRun(rowsWritten, std::nullopt);
            refreshStatus(appId, kind,
                          foreignRows > 0 ? std::optional<std::string>(std::to_string(foreignRows) +
                                                                        " report row(s) named another app and were skipped.")
                                          : std::nullopt);
        } else {
            writeState(cursor, SyncSourceState::waitingOnApple, std::string(kPreparingHint));
            closeRun(0, std::nullopt);
            publishAnalyticsPreparing(kind, std::string(kPreparingHint));
        }
    } catch (...) {
        // Neither the cursor nor the rows reached are kept: the next run
        // fetches the same instances again.
        frame.fail(std::current_exception(), 0, false);
    }
}

}  // namespace qelt
