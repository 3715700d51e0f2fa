#pragma once
// The system's fixed words: the six data sources, the state of a source, the
// state of a downloaded report day, the settings keys and the readiness of a
// sample question; plus the one record that names an App Store app.
//
// Every raw value below is stored in the warehouse and travels on the wire
// (the MCP tools' JSON), so the texts are a file format: case and underscores
// matter, and construction from text is exact (no trimming, no case folding).

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/Errors.h"

namespace qelt {

// A JSON value that does not decode to the expected record or word.
class DataCorruptedError : public QeltError {
public:
    explicit DataCorruptedError(const std::string& description) : QeltError(description) {}
};

// ---- DataSourceKind ------------------------------------------------------

enum class DataSourceKind {
    reviews,
    subscriptionEvents,
    analytics,
    salesReports,
    iapCatalog,
    financeReports,
};

// Every source, in the order the status rows and the sync-status result walk them.
inline constexpr std::array<DataSourceKind, 6> kAllDataSourceKinds = {
    DataSourceKind::reviews,      DataSourceKind::subscriptionEvents, DataSourceKind::analytics,
    DataSourceKind::salesReports, DataSourceKind::iapCatalog,         DataSourceKind::financeReports,
};

[[nodiscard]] std::string_view rawValue(DataSourceKind kind) noexcept;
// The identity of a source: its raw value.
[[nodiscard]] inline std::string_view id(DataSourceKind kind) noexcept { return rawValue(kind); }
[[nodiscard]] std::string_view displayName(DataSourceKind kind) noexcept;
[[nodiscard]] std::optional<DataSourceKind> dataSourceKindFromRaw(std::string_view raw) noexcept;

// ---- SyncSourceState -----------------------------------------------------

enum class SyncSourceState {
    neverSynced,
    idle,
    syncing,
    waitingOnApple,
    error,
    ok,
};

inline constexpr std::array<SyncSourceState, 6> kAllSyncSourceStates = {
    SyncSourceState::neverSynced,    SyncSourceState::idle,  SyncSourceState::syncing,
    SyncSourceState::waitingOnApple, SyncSourceState::error, SyncSourceState::ok,
};

[[nodiscard]] std::string_view rawValue(SyncSourceState state) noexcept;
[[nodiscard]] std::optional<SyncSourceState> syncSourceStateFromRaw(std::string_view raw) noexcept;

// ---- ReportDayStatus -----------------------------------------------------

enum class ReportDayStatus {
    ok,
    empty,
    gone,
    pending,
    error,
};

inline constexpr std::array<ReportDayStatus, 5> kAllReportDayStatuses = {
    ReportDayStatus::ok, ReportDayStatus::empty, ReportDayStatus::gone,
    ReportDayStatus::pending, ReportDayStatus::error,
};

[[nodiscard]] std::string_view rawValue(ReportDayStatus status) noexcept;
[[nodiscard]] std::optional<ReportDayStatus> reportDayStatusFromRaw(std::string_view raw) noexcept;

// ---- PromptReadiness (never stored, no JSON form) ------------------------

enum class PromptReadiness {
    ready,
    waitingOnApple,
    empty,
    unknown,
};

inline constexpr std::array<PromptReadiness, 4> kAllPromptReadinesses = {
    PromptReadiness::ready, PromptReadiness::waitingOnApple, PromptReadiness::empty,
    PromptReadiness::unknown,
};

// Lower camel case ("waitingOnApple"), unlike the stored snake_case words.
[[nodiscard]] std::string_view rawValue(PromptReadiness readiness) noexcept;
[[nodiscard]] std::string_view label(PromptReadiness readiness) noexcept;
[[nodiscard]] std::optional<PromptReadiness> promptReadinessFromRaw(std::string_view raw) noexcept;

// ---- Settings keys of the warehouse's app_settings table -----------------

namespace WarehouseSettingKey {
inline constexpr std::string_view selectedAppId = "selected_app_id";
inline constexpr std::string_view mcpEnabled = "mcp_enabled";
}  // namespace WarehouseSettingKey

// ---- JSON: the three stored enumerations are one JSON string each --------
// Decoding a string that is no raw value (or a non-string) throws DataCorruptedError.

void to_json(nlohmann::json& j, DataSourceKind v);
void from_json(const nlohmann::json& j, DataSourceKind& v);
void to_json(nlohmann::json& j, SyncSourceState v);
void from_json(const nlohmann::json& j, SyncSourceState& v);
void to_json(nlohmann::json& j, ReportDayStatus v);
void from_json(const nlohmann::json& j, ReportDayStatus& v);

// ---- QeltAppSummary ------------------------------------------------------

// One App Store app of the account, identified by its App Store Connect id.
struct QeltAppSummary {
    std::string id;
    std::string name;
    std::string bundleId;
    std::optional<std::string> sku;  // absent differs from empty

    friend bool operator==(const QeltAppSummary&, const QeltAppSummary&) = default;
};

// Keys "id", "name", "bundleId", "sku" in that order; "sku" only when present.
void to_json(nlohmann::json& j, const QeltAppSummary& app);
void to_json(nlohmann::ordered_json& j, const QeltAppSummary& app);
// "id", "name" and "bundleId" are required strings; a missing or null "sku" reads as absent.
// Anything else throws DataCorruptedError.
void from_json(const nlohmann::json& j, QeltAppSummary& app);
void from_json(const nlohmann::ordered_json& j, QeltAppSummary& app);

}  // namespace qelt

template <>
struct std::hash<qelt::QeltAppSummary> {
    std::size_t operator()(const qelt::QeltAppSummary& app) const noexcept;
};
