// Tool calls: pick the app, read and bound the arguments, run the one query
// behind the tool and return its result record as JSON text. Only the
// sync-status tool writes (a sync request for the desktop app).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "queries/QueryHelpers.h"
#include "server/QeltMCPRuntime.h"
#include "warehouse/Warehouse.h"

#include "queries/ConversionFunnelQuery.h"
#include "queries/DataCatalogQuery.h"
#include "queries/DownloadsQuery.h"
#include "queries/FinanceReportsQuery.h"
#include "queries/IAPCatalogQuery.h"
#include "queries/ReviewAnalysisQuery.h"
#include "queries/SubscriptionHealthQuery.h"
#include "queries/SyncStatusQuery.h"

namespace qelt {

using nlohmann::json;

namespace {

// A JSON number as a whole number, cut toward zero; none for any other value.
// Throws when the whole part does not fit a signed 64-bit integer.
std::optional<std::int64_t> wholeNumber(const json& arguments, const char* key) {
    const auto it = arguments.find(key);
    if (it == arguments.end()) return std::nullopt;
    const json& v = *it;
    const auto outOfRange = [key] {
        return ArgumentRangeError(std::string(key) + " is out of range.");
    };
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw outOfRange();
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_float()) {
        const double whole = std::trunc(v.get<double>());
        // 2^63 is the first double past the range; -2^63 is still inside it.
        constexpr double kLimit = 9223372036854775808.0;
        if (!std::isfinite(whole) || whole >= kLimit || whole < -kLimit) throw outOfRange();
        return static_cast<std::int64_t>(whole);
    }
    return std::nullopt;
}

std::optional<std::string> text(const json& arguments, const char* key) {
    const auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string QeltMCPRuntime::resolveAppId(const json& arguments) {
    if (auto appId = text(arguments, "appId"); appId && !appId->empty()) return *appId;
    // Read afresh on every call: apps tracked after start-up count.
    const auto tracked = m_warehouse.trackedApps();
    if (!tracked.empty()) return tracked.front().id;
    if (m_defaultAppId && !m_defaultAppId->empty()) return *m_defaultAppId;
    throw BrantwellError(BrantwellError::AppIdMissing, "appId is required (no tracked app configured).");
}

std::string QeltMCPRuntime::callTool(const std::string& name, const json& arguments) {
    const std::string appId = resolveAppId(arguments);
    // Read for every tool, so an unreadable number fails every call alike.
    const int periodDays = static_cast<int>(
        std::clamp<std::int64_t>(wholeNumber(arguments, "periodDays").value_or(kDefaultPeriodDays), 1, kMaxPeriodDays));

    if (name == "qelt_review_analysis") {
        const auto minRating = wholeNumber(arguments, "minRating");
        const auto maxRating = wholeNumber(arguments, "maxRating");
        return QueryHelpers::jsonString(ReviewAnalysis::run(m_warehouse, appId, periodDays, minRating, maxRating,
                                                             text(arguments, "territory"), kReviewSampleLimit));
    }
    if (name == "qelt_subscription_health")
        return QueryHelpers::jsonString(SubscriptionHealth::run(m_warehouse, appId, periodDays));
    if (name == "qelt_conversion_funnel")
        return QueryHelpers::jsonString(
            ConversionFunnel::run(m_warehouse, appId, periodDays, text(arguments, "territory")));
    if (name == "qelt_sync_status") {
        const auto force = arguments.find("forceSync");
        if (force != arguments.end() && force->is_boolean() && force->get<bool>()) {
            m_warehouse.enqueueSyncRequest(appId, std::nullopt);
            if (m_waker) m_waker->wakeApp();
        }
        return QueryHelpers::jsonString(SyncStatusQuery::run(m_warehouse, appId));
    }
    if (name == "qelt_data_catalog") return QueryHelpers::jsonString(DataCatalog::run(m_warehouse, appId));
    if (name == "qelt_downloads")
        return QueryHelpers::jsonString(SalesMetrics::run(m_warehouse, appId, periodDays, text(arguments, "territory")));
    if (name == "qelt_iap_catalog") return QueryHelpers::jsonString(IAPCatalog::run(m_warehouse, appId));
    if (name == "qelt_finance_reports")
        return QueryHelpers::jsonString(FinanceReports::run(m_warehouse, appId, periodDays));
    throw BrantwellError(BrantwellError::NoSuchTool, "Unknown tool: " + name);
}

}  // namespace qelt
