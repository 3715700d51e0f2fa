// Tool calls: pick the app, read and bound the arguments, run the one query
// behind the tool and return its result record as JSON text. Only the
// sync-status tool writes (a sync request for the desktop app).
//
// An argument of the wrong type is an error that names it, never silently
// replaced by a default: an agent that sent "periodDays": "abc" must not be
// told about 30 days as if it had asked for them.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/EscapedText.h"
#include "core/QeltPaths.h"
#include "queries/AppLookup.h"
#include "queries/QueryHelpers.h"
#include "server/QeltMCPRuntime.h"
#include "warehouse/Warehouse.h"

#include "queries/ConversionFunnelQuery.h"
#include "queries/DataCatalogQuery.h"
#include "queries/SalesMetricsQuery.h"
#include "queries/FinanceReportsQuery.h"
#include "queries/IAPCatalogQuery.h"
#include "queries/ReviewAnalysisQuery.h"
#include "queries/SubscriptionHealthQuery.h"
#include "queries/SyncStatusQuery.h"

namespace qelt {

using nlohmann::json;

namespace {

// Longest piece of a caller's text repeated in an error.
constexpr std::size_t kQuotedTextLimit = 60;
constexpr std::string_view kNumberWanted = "a number (or a decimal number written as text, such as \"7\")";
// Doubles hold every whole number up to 2^53 exactly.
constexpr double kExactWholeLimit = 9007199254740992.0;

// A caller's text in double quotes, cut to a readable length.
std::string quoted(const std::string& text) {
    const std::string cut = text.size() > kQuotedTextLimit ? text.substr(0, kQuotedTextLimit) + "..." : text;
    return json(cut).dump(-1, ' ', false, json::error_handler_t::replace);
}

// What a JSON value is, in words for an error text.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return v.get<bool>() ? "the boolean true" : "the boolean false";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return "the number " + v.dump();
        case json::value_t::string: return "the text " + quoted(v.get<std::string>());
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        default: return "a value of another type";
    }
}

[[noreturn]] void wrongType(std::string_view key, std::string_view wanted, const json& value) {
    throw ArgumentTypeError(std::string(key) + " must be " + std::string(wanted) + ", not " + describe(value) + ".");
}

ArgumentRangeError outOfRange(std::string_view key) {
    return ArgumentRangeError(std::string(key) + " is out of range.");
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number written as text ("7", "-2", "7.9"): its whole part, cut
// toward zero, like a JSON number. None for any other text.
std::optional<std::int64_t> decimalText(std::string_view text, std::string_view key) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    if (!allDigits(whole)) return std::nullopt;
    if (dot != std::string_view::npos && !allDigits(text.substr(dot + 1))) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), magnitude);
    (void)end;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (ec != std::errc{} || magnitude > kMax + (negative ? 1 : 0)) throw outOfRange(key);
    if (negative) return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// A number argument as a whole number, cut toward zero; a decimal text is
// read the same way. None when absent; any other type is an error, and so is
// a whole part outside the signed 64-bit range.
std::optional<std::int64_t> wholeNumber(const json& arguments, const char* key) {
    const auto it = arguments.find(key);
    if (it == arguments.end()) return std::nullopt;
    const json& v = *it;
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw outOfRange(key);
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_float()) {
        const double whole = std::trunc(v.get<double>());
        // 2^63 is the first double past the range; -2^63 is still inside it.
        constexpr double kLimit = 9223372036854775808.0;
        if (!std::isfinite(whole) || whole >= kLimit || whole < -kLimit) throw outOfRange(key);
        return static_cast<std::int64_t>(whole);
    }
    if (v.is_string()) {
        if (auto n = decimalText(v.get_ref<const std::string&>(), key)) return n;
    }
    wrongType(key, kNumberWanted, v);
}

// A text argument: none when absent, an error for any other type.
std::optional<std::string> text(const json& arguments, const char* key) {
    const auto it = arguments.find(key);
    if (it == arguments.end()) return std::nullopt;
    if (!it->is_string()) wrongType(key, "a text", *it);
    return it->get<std::string>();
}

// A boolean argument: false when absent, an error for any other type.
bool flag(const json& arguments, const char* key) {
    const auto it = arguments.find(key);
    if (it == arguments.end()) return false;
    if (!it->is_boolean()) wrongType(key, "true or false", *it);
    return it->get<bool>();
}

// `appId` as given: a text as it is, a whole number as its decimal text (App
// Store ids are numbers, and agents often send them so). None when absent.
std::optional<std::string> appIdArgument(const json& arguments) {
    constexpr const char* kKey = "appId";
    constexpr std::string_view kWanted = "a text or a whole number";
    const auto it = arguments.find(kKey);
    if (it == arguments.end()) return std::nullopt;
    const json& v = *it;
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kExactWholeLimit) {
            return std::to_string(static_cast<std::int64_t>(d));
        }
    }
    wrongType(kKey, kWanted, v);
}

// An id the caller named must be one the warehouse knows: tracked, or with
// synced rows. Otherwise every tool would answer an ordinary empty result
// (and the sync status would say Apple is being waited on) for a typo.
void requireKnownApp(Warehouse& warehouse, const std::string& appId) {
    const auto tracked = warehouse.trackedApps();
    for (const auto& app : tracked) {
        if (app.id == appId) return;
    }
    if (AppLookup::hasRows(warehouse, appId)) return;
    std::string message =
        "No app with the id " + quotedName(appId) + " is tracked or has data in the warehouse.";
    if (tracked.empty()) {
        message += " No app is tracked yet: add the app in " + std::string(QeltPaths::productName) +
                   " and sync it first.";
    } else {
        message += " Tracked apps: ";
        for (std::size_t i = 0; i < tracked.size(); ++i) {
            if (i > 0) message += ", ";
            message += escapedControls(tracked[i].id);
            if (!tracked[i].name.empty()) message += " (" + escapedControls(tracked[i].name) + ")";
        }
        message += ". Pass one of these ids as appId.";
    }
    throw UnknownAppError(message);
}

std::string productName() { return std::string(QeltPaths::productName); }

}  // namespace

std::shared_ptr<Warehouse> QeltMCPRuntime::warehouseForCall() {
    std::lock_guard lock(m_warehouseMutex);
    const WarehouseFileState state = m_warehouse->fileState();
    if (state == WarehouseFileState::inPlace) return m_warehouse;

    // The file this server opened is no longer at its path: answering from
    // it would show data the user has deleted (a reset, say), and it takes
    // no sync request.
    const std::filesystem::path path = m_warehouse->path();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) {
        throw WarehouseUnavailableError(
            "The warehouse file " + path.string() + " was deleted while this server was running, so there is no " +
            "data to answer from. Open " + productName() + " to set up a new warehouse and sync it, then call " +
            "the tool again: this server opens the new file by itself.");
    }
    if (!m_reopen) {
        throw WarehouseUnavailableError("The warehouse file " + path.string() +
                                        " was replaced while this server was running. Restart the server to read "
                                        "the new file.");
    }
    // Closed first: its last commits go into the file it opened, wherever
    // that file now is, and the server holds no file it no longer serves. A
    // call still running on it fails its next block with
    // WarehouseClosedError and is answered again.
    try {
        m_warehouse->close();
    } catch (const SqliteError&) {
        // SQLite closes the connection all the same once its last statement goes.
    }
    try {
        m_warehouse = m_reopen(path);
    } catch (const std::exception& e) {
        throw WarehouseUnavailableError("The warehouse file " + path.string() +
                                        " was replaced while this server was running, and the new file cannot be "
                                        "opened: " + e.what() + " Call the tool again in a moment; if this keeps "
                                        "failing, open " + productName() + " to check the warehouse.");
    }
    return m_warehouse;
}

std::string QeltMCPRuntime::resolveAppId(const json& arguments) { return resolveAppId(*warehouseForCall(), arguments); }

std::string QeltMCPRuntime::resolveAppId(Warehouse& warehouse, const json& arguments) {
    if (auto appId = appIdArgument(arguments)) {
        requireKnownApp(warehouse, *appId);
        return *appId;
    }
    // Read afresh on every call: apps tracked after start-up count.
    const auto tracked = warehouse.trackedApps();
    if (!tracked.empty()) return tracked.front().id;
    if (m_defaultAppId && !m_defaultAppId->empty()) return *m_defaultAppId;
    throw BrantwellError(BrantwellError::AppIdMissing, "appId is required (no tracked app configured).");
}

std::string QeltMCPRuntime::callTool(const std::string& name, const json& arguments) {
    // The tool first: an unknown name is the caller's first mistake, whatever the app id says.
    const json tools = toolsManifest();
    if (std::none_of(tools.begin(), tools.end(), [&](const json& tool) { return tool.value("name", "") == name; }))
        throw BrantwellError(BrantwellError::NoSuchTool, "Unknown tool: " + escapedName(name));
    // Arguments that are no object (a JSON text, say) are not taken for none:
    // the answer would be the default app's.
    if (!arguments.is_object()) wrongType("arguments", "an object", arguments);
    // A call running when the file is replaced may have its write (a sync
    // request) refused, or its warehouse closed under it for the new one
    // (a query that leaves out a failing nicety would then answer short):
    // it is answered again from the file now there.
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        const std::shared_ptr<Warehouse> warehouse = warehouseForCall();
        try {
            std::string text = runTool(*warehouse, name, arguments);
            if (!warehouse->isClosed() || attempt == kAttempts) return text;
        } catch (const WarehouseFileGoneError&) {
            if (attempt == kAttempts) throw;
        } catch (const WarehouseClosedError&) {
            if (attempt == kAttempts) throw;
        }
    }
}

std::string QeltMCPRuntime::runTool(Warehouse& warehouse, const std::string& name, const json& arguments) {
    const std::string appId = resolveAppId(warehouse, arguments);
    // Read for every tool, so an unreadable number fails every call alike.
    const int periodDays = static_cast<int>(
        std::clamp<std::int64_t>(wholeNumber(arguments, "periodDays").value_or(kDefaultPeriodDays), 1, kMaxPeriodDays));

    if (name == "qelt_review_analysis") {
        const auto minRating = wholeNumber(arguments, "minRating");
        const auto maxRating = wholeNumber(arguments, "maxRating");
        if (minRating && maxRating && *minRating > *maxRating) {
            throw ArgumentTypeError("minRating (" + std::to_string(*minRating) + ") must not be greater than maxRating (" +
                                    std::to_string(*maxRating) + ").");
        }
        return QueryHelpers::jsonString(ReviewAnalysis::run(warehouse, appId, periodDays, minRating, maxRating,
                                                             text(arguments, "territory"), kReviewSampleLimit));
    }
    if (name == "qelt_subscription_health")
        return QueryHelpers::jsonString(SubscriptionHealth::run(warehouse, appId, periodDays));
    if (name == "qelt_conversion_funnel")
        return QueryHelpers::jsonString(
            ConversionFunnel::run(warehouse, appId, periodDays, text(arguments, "territory")));
    if (name == "qelt_sync_status") {
        if (flag(arguments, "forceSync")) {
            warehouse.enqueueSyncRequest(appId, std::nullopt);
            if (m_waker) m_waker->wakeApp();
        }
        return QueryHelpers::jsonString(SyncStatusQuery::run(warehouse, appId));
    }
    if (name == "qelt_data_catalog") return QueryHelpers::jsonString(DataCatalog::run(warehouse, appId));
    if (name == "qelt_downloads")
        return QueryHelpers::jsonString(SalesMetrics::run(warehouse, appId, periodDays, text(arguments, "territory")));
    if (name == "qelt_iap_catalog") return QueryHelpers::jsonString(IAPCatalog::run(warehouse, appId));
    if (name == "qelt_finance_reports")
        return QueryHelpers::jsonString(FinanceReports::run(warehouse, appId, periodDays));
    throw BrantwellError(BrantwellError::NoSuchTool, "Unknown tool: " + escapedName(name));
}

}  // namespace qelt
