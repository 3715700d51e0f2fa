/*
 * Renders engagement and download rows as tab-separated text, and answers the analytics routes of
 * a fake App Store Connect from tables the test fills. A client walks from an app's requests to
 * reports, instances and segments, each looked up by its parent's id, and then fetches the
 * segment's file from a second fake host. Setters and route handlers share one State under one
 * mutex. The handlers hold it by shared pointer, so it lives as long as any route does. An app's
 * request listing is answered only once listApp has installed its route, which addRequest and
 * setRequestListResponse do themselves.
 */
#include "support/AnalyticsReports.h"

namespace qelt::test {

// The order here is a contract with engagementText, which pushes its cells by position. A column
// moved or added in only one of the two puts values under the wrong heading. downloadsColumns and
// downloadsText are tied in the same way.
const std::vector<std::string>& engagementColumns() {
    static const std::vector<std::string> columns = {
        "Date",   "App Name",         "App Apple Identifier", "Event",  "Page Type",    "Source Type",
        "Engagement Type", "Device",  "Platform Version",     "Territory", "Counts",    "Unique Counts",
    };
    return columns;
}

const std::vector<std::string>& downloadsColumns() {
    static const std::vector<std::string> columns = {
        "Date",        "App Name",  "App Apple Identifier", "Download Type", "App Version", "Device",
        "Platform Version", "Page Type", "Source Type",     "Pre-Order",     "Territory",   "Counts",
    };
    return columns;
}

std::string engagementText(const std::vector<EngagementRow>& rows) {
    TsvReport report;
    report.columns = engagementColumns();
    for (const auto& r : rows)
        report.rows.push_back({r.date, r.appName, r.appAppleId, r.event, r.pageType, r.sourceType, r.engagementType,
                               r.device, r.platformVersion, r.territory, r.counts, r.uniqueCounts});
    return report.text();
}

std::string downloadsText(const std::vector<DownloadsRow>& rows) {
    TsvReport report;
    report.columns = downloadsColumns();
    for (const auto& r : rows)
        report.rows.push_back({r.date, r.appName, r.appAppleId, r.downloadType, r.appVersion, r.device,
                               r.platformVersion, r.pageType, r.sourceType, r.preOrder, r.territory, r.counts});
    return report.text();
}

// ---- AnalyticsServer ----------------------------------------------------------

struct AnalyticsServer::State {
    // Guards all the fields below. It is not recursive, so a method must not call another locking
    // method while it holds the lock.
    mutable std::mutex mutex;
    std::map<std::string, nlohmann::json> requestsByApp;  // app id -> array
    // An entry here, keyed by app id, takes precedence over the app's list in requestsByApp, which
    // is kept but not shown.
    std::map<std::string, FakeResponse> requestListResponses;
    std::map<std::string, FakeResponse> createResponses;  // access type -> answer
    std::map<std::string, nlohmann::json> reports;       // request id -> array
    std::map<std::string, nlohmann::json> instances;     // report id -> array
    std::map<std::string, nlohmann::json> segments;      // instance id -> array
    std::map<std::string, FakeResponse> files;           // path -> answer
    std::vector<std::string> createdTypes;
    std::vector<nlohmann::json> createBodies;
    // Counts files across all instances, so that no two segments get the same path.
    int fileCount = 0;
};

namespace {

// An unknown key gives an empty data array rather than an error, so a parent without children
// needs no setup. The caller must hold the state's lock.
FakeResponse listOf(const std::map<std::string, nlohmann::json>& table, const std::string& key) {
    auto it = table.find(key);
    return FakeResponse::json({{"data", it == table.end() ? nlohmann::json::array() : it->second}});
}

// The id in "/v1/<collection>/<id>/<tail>".
std::string idIn(const std::string& path, const std::string& prefix) {
    // With the prefix "/v1/analyticsReports/", the path "/v1/analyticsReports/rep-1/instances"
    // leaves "rep-1/instances" and then "rep-1". Without a further slash, find returns npos and
    // the whole rest is the id. The path must start with the prefix, which the prefix routes see
    // to.
    std::string rest = path.substr(prefix.size());
    return rest.substr(0, rest.find('/'));
}

}  // namespace

AnalyticsServer::AnalyticsServer(FakeAppStoreConnect& fake)
    : m_fake(fake), m_files(std::make_unique<FakeAppStoreConnect>()), m_state(std::make_shared<State>()) {
    m_files->setRequireToken(false);
    // The handlers capture this copy of the pointer and not the object itself, so they stay valid
    // if the fake outlives the AnalyticsServer.
    auto state = m_state;
    fake.route("POST", "/v1/analyticsReportRequests", [state](const FakeRequest& request) {
        // Parsing with exceptions turned off gives a discarded value for bad JSON. That is not an
        // object, so type and app id stay empty and the post is still recorded.
        nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        std::string type;
        std::string appId;
        if (body.is_object()) {
            type = body["data"]["attributes"].value("accessType", "");
            appId = body["data"]["relationships"]["app"]["data"].value("id", "");
        }
        std::lock_guard lock(state->mutex);
        state->createdTypes.push_back(type);
        state->createBodies.push_back(body);
        // The post is recorded before this check, so a creation that is answered with an error
        // still appears in createdAccessTypes. It is not added to the app's list.
        if (auto it = state->createResponses.find(type); it != state->createResponses.end()) return it->second;
        // The id depends on the access type alone: "ONGOING" gives "created-ONGOING". A test can
        // therefore attach reports to a request before the code under test creates it.
        const std::string id = "created-" + type;
        nlohmann::json resource = {{"type", "analyticsReportRequests"},
                                   {"id", id},
                                   {"attributes", {{"accessType", type}, {"stoppedDueToInactivity", false}}}};
        state->requestsByApp[appId].push_back(resource);
        return FakeResponse::json({{"data", resource}}, 201);
    });
    fake.routePrefix("GET", "/v1/analyticsReportRequests/", [state](const FakeRequest& request) {
        std::lock_guard lock(state->mutex);
        return listOf(state->reports, idIn(request.path, "/v1/analyticsReportRequests/"));
    });
    fake.routePrefix("GET", "/v1/analyticsReports/", [state](const FakeRequest& request) {
        std::lock_guard lock(state->mutex);
        return listOf(state->instances, idIn(request.path, "/v1/analyticsReports/"));
    });
    fake.routePrefix("GET", "/v1/analyticsReportInstances/", [state](const FakeRequest& request) {
        std::lock_guard lock(state->mutex);
        return listOf(state->segments, idIn(request.path, "/v1/analyticsReportInstances/"));
    });
    m_files->routePrefix("GET", "/analytics-files/", [state](const FakeRequest& request) {
        std::lock_guard lock(state->mutex);
        // Files are keyed by the full path, prefix included, so addSegment and setFileResponse
        // must store them in that form.
        if (auto it = state->files.find(request.path); it != state->files.end()) return it->second;
        return FakeResponse::appleError(404);
    });
}

void AnalyticsServer::listApp(const std::string& appId) {
    {
        // The inner block releases the lock before the route is installed, so the fake is not
        // called with the state locked.
        std::lock_guard lock(m_state->mutex);
        // An app that already has an entry is left alone; otherwise a repeated call would wipe its
        // requests and install the route again.
        if (m_state->requestsByApp.count(appId) > 0) return;
        m_state->requestsByApp[appId] = nlohmann::json::array();
    }
    auto state = m_state;
    m_fake.route("GET", "/v1/apps/" + appId + "/analyticsReportRequests", [state, appId](const FakeRequest&) {
        std::lock_guard lock(state->mutex);
        // Looked up on each request, so an answer set after the route was installed still takes
        // effect.
        if (auto it = state->requestListResponses.find(appId); it != state->requestListResponses.end())
            return it->second;
        return listOf(state->requestsByApp, appId);
    });
}

void AnalyticsServer::addRequest(const std::string& appId, const std::string& requestId, const std::string& accessType) {
    // Has to come before the lock, because listApp takes the same mutex.
    listApp(appId);
    std::lock_guard lock(m_state->mutex);
    m_state->requestsByApp[appId].push_back(
        {{"type", "analyticsReportRequests"},
         {"id", requestId},
         {"attributes", {{"accessType", accessType}, {"stoppedDueToInactivity", false}}}});
}

void AnalyticsServer::setCreateResponse(const std::string& accessType, FakeResponse response) {
    std::lock_guard lock(m_state->mutex);
    m_state->createResponses[accessType] = std::move(response);
}

void AnalyticsServer::setRequestListResponse(const std::string& appId, FakeResponse response) {
    listApp(appId);
    std::lock_guard lock(m_state->mutex);
    m_state->requestListResponses[appId] = std::move(response);
}

void AnalyticsServer::addReport(const std::string& requestId, const std::string& reportId,
                                const std::optional<std::string>& category, const std::string& name) {
    nlohmann::json attributes = {{"name", name}};
    // Without a category the key is left out altogether, not sent as null. addInstance treats a
    // missing processing date the same way.
    if (category) attributes["category"] = *category;
    std::lock_guard lock(m_state->mutex);
    m_state->reports[requestId].push_back({{"type", "analyticsReports"}, {"id", reportId}, {"attributes", attributes}});
}

void AnalyticsServer::addInstance(const std::string& reportId, const std::string& instanceId,
                                  const std::optional<std::string>& processingDate) {
    nlohmann::json attributes = {{"granularity", "DAILY"}};
    if (processingDate) attributes["processingDate"] = *processingDate;
    std::lock_guard lock(m_state->mutex);
    m_state->instances[reportId].push_back(
        {{"type", "analyticsReportInstances"}, {"id", instanceId}, {"attributes", attributes}});
}

std::string AnalyticsServer::addSegment(const std::string& instanceId, const std::string& text) {
    std::string path;
    {
        std::lock_guard lock(m_state->mutex);
        // The counter is raised first, so the first file is "/analytics-files/segment-1.csv.gz".
        path = "/analytics-files/segment-" + std::to_string(++m_state->fileCount) + ".csv.gz";
        m_state->files[path] = FakeResponse::gzip(text);
    }
    const std::string url = m_files->url(path);
    // Called after the block above has released the mutex, since addSegmentURL locks it again.
    addSegmentURL(instanceId, url);
    return url;
}

void AnalyticsServer::addSegmentURL(const std::string& instanceId, const nlohmann::json& url) {
    std::lock_guard lock(m_state->mutex);
    // The segment's number is taken from the list's size before the push: the first one of
    // "inst-1" becomes "inst-1-seg-1". The url is any JSON value, so a test can also give one that
    // is not a string.
    auto& list = m_state->segments[instanceId];
    list.push_back({{"type", "analyticsReportSegments"},
                    {"id", instanceId + "-seg-" + std::to_string(list.size() + 1)},
                    {"attributes", {{"checksum", "0"}, {"sizeInBytes", 100}, {"url", url}}}});
}

void AnalyticsServer::setFileResponse(const std::string& url, FakeResponse response) {
    const std::string base = m_files->url("/");
    // An address on the file host is reduced to its path. The base ends in a slash, which is cut
    // off with it and put back in front. Anything else is taken to be a path already.
    std::string path = url.rfind(base, 0) == 0 ? "/" + url.substr(base.size()) : url;
    std::lock_guard lock(m_state->mutex);
    m_state->files[path] = std::move(response);
}

// Returns a copy, so the caller can read it without the lock. Types and bodies are appended
// together, so the same index in createBodies belongs to the same post.
std::vector<std::string> AnalyticsServer::createdAccessTypes() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->createdTypes;
}

std::vector<nlohmann::json> AnalyticsServer::createBodies() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->createBodies;
}

}  // namespace qelt::test
