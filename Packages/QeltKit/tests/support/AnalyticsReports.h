#pragma once
// App Store analytics for tests: segment files shaped like Apple's standard
// reports (tab-separated, Apple's column names) and a stand-in for the
// analytics resources on a FakeAppStoreConnect: report requests, reports,
// daily instances, segments and the gzip files the segments point at.
//
//   FakeAppStoreConnect fake;
//   AnalyticsServer analytics(fake);
//   analytics.addRequest("111", "req-1", "ONGOING");
//   analytics.addReport("req-1", "rep-1", "APP_STORE_ENGAGEMENT", "App Store Discovery and Engagement Standard");
//   analytics.addInstance("rep-1", "inst-1", "2026-03-14");
//   analytics.addSegment("inst-1", engagementText({...}));

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/AppleReports.h"
#include "support/FakeAppStoreConnect.h"

namespace qelt::test {

// "App Store Discovery and Engagement Standard": one row per event and slice.
struct EngagementRow {
    std::string date = "2026-03-14";
    std::string appName = "Example App";
    std::string appAppleId = "111";  // the app the job tests sync
    std::string event = "Impression";  // "Impression", "Page view", "Tap"
    std::string pageType = "Product page";
    std::string sourceType = "App Store search";
    std::string engagementType;
    std::string device = "iPhone";
    std::string platformVersion = "iOS 18.3";
    std::string territory = "US";
    std::string counts = "1";
    std::string uniqueCounts = "1";
};

// "App Downloads Standard": one row per download type and slice.
struct DownloadsRow {
    std::string date = "2026-03-14";
    std::string appName = "Example App";
    std::string appAppleId = "111";  // the app the job tests sync
    std::string downloadType = "First-time download";
    std::string appVersion = "1.0";
    std::string device = "iPhone";
    std::string platformVersion = "iOS 18.3";
    std::string pageType = "Product page";
    std::string sourceType = "App Store search";
    std::string preOrder;
    std::string territory = "US";
    std::string counts = "1";
};

[[nodiscard]] const std::vector<std::string>& engagementColumns();
[[nodiscard]] const std::vector<std::string>& downloadsColumns();
[[nodiscard]] std::string engagementText(const std::vector<EngagementRow>& rows);
[[nodiscard]] std::string downloadsText(const std::vector<DownloadsRow>& rows);

class AnalyticsServer final {
public:
    explicit AnalyticsServer(FakeAppStoreConnect& fake);

    // A request listed for the app. The first call for an app installs its
    // listing route (an app without requests lists none).
    void addRequest(const std::string& appId, const std::string& requestId, const std::string& accessType);
    void listApp(const std::string& appId);
    // The answer to a creation of this access type. Default: 201 with a new
    // id ("created-<accessType>"), which is then listed for the app.
    void setCreateResponse(const std::string& accessType, FakeResponse response);
    // The answer to any listing of an app's requests (an error, say).
    void setRequestListResponse(const std::string& appId, FakeResponse response);

    void addReport(const std::string& requestId, const std::string& reportId, const std::optional<std::string>& category,
                   const std::string& name);
    void addInstance(const std::string& reportId, const std::string& instanceId,
                     const std::optional<std::string>& processingDate);
    // A segment whose file (this text, gzip) is served by the file host;
    // returns its address.
    std::string addSegment(const std::string& instanceId, const std::string& text);
    // A segment pointing at any address (served or not).
    void addSegmentURL(const std::string& instanceId, const nlohmann::json& url);
    // Replaces the answer of a served segment file.
    void setFileResponse(const std::string& url, FakeResponse response);

    // The access types of the creation posts, in order, and their bodies.
    [[nodiscard]] std::vector<std::string> createdAccessTypes() const;
    [[nodiscard]] std::vector<nlohmann::json> createBodies() const;

    // The host that serves the segment files: like Apple's download host it
    // is not the API's host and wants no bearer token.
    [[nodiscard]] FakeAppStoreConnect& fileHost() { return *m_files; }

    struct State;

private:
    FakeAppStoreConnect& m_fake;
    std::unique_ptr<FakeAppStoreConnect> m_files;
    std::shared_ptr<State> m_state;
};

}  // namespace qelt::test
