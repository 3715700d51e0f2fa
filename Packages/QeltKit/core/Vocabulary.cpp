/*
 * Converts the vocabulary enums to their stored words and captions and back, and reads and writes
 * them and the app record as JSON. Each rawValue switch holds the one spelling of its words; the
 * FromRaw functions search the list of values through it, so both directions agree. The JSON
 * readers build on those functions and throw DataCorruptedError for a wrong type, an unknown word
 * or a missing key. They assign their output last, so a failed read leaves the caller's object as
 * it was.
 */
#include "core/Vocabulary.h"

#include <utility>

namespace qelt {

namespace {

// Compares exactly, case included. A value left out of the given array is not found, even if
// rawValue has a word for it, so a new enumerator has to be added in both places.
template <class Enum, std::size_t N>
std::optional<Enum> fromRaw(std::string_view raw, const std::array<Enum, N>& all) noexcept {
    for (Enum e : all) {
        if (rawValue(e) == raw) return e;
    }
    return std::nullopt;
}

// Shared by the enum readers; typeName serves the error messages alone.
template <class Enum, class FromRaw>
void decodeWord(const nlohmann::json& j, Enum& out, FromRaw fromRawFn, std::string_view typeName) {
    if (!j.is_string()) {
        throw DataCorruptedError("Expected a " + std::string(typeName) + " text.");
    }
    // A reference instead of a copy, which the string check above makes valid.
    const auto& text = j.get_ref<const std::string&>();
    auto value = fromRawFn(text);
    if (!value) {
        throw DataCorruptedError("Cannot initialize " + std::string(typeName) + " from invalid value \"" + text +
                                 "\".");
    }
    out = *value;
}

// One body for both JSON types: ordered_json keeps the order of insertion below, plain json sorts
// its keys.
template <class Json>
void encodeApp(Json& j, const QeltAppSummary& app) {
    j = Json::object();
    j["id"] = app.id;
    j["name"] = app.name;
    j["bundleId"] = app.bundleId;
    // Without a sku the key is left out, not written as null.
    if (app.sku) j["sku"] = *app.sku;
}

// Expects an object, which decodeApp checks first. An empty text is accepted; just a missing key
// or another type throws.
template <class Json>
std::string requiredText(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) throw DataCorruptedError(std::string("Missing key \"") + key + "\" in app record.");
    if (!it->is_string()) throw DataCorruptedError(std::string("Key \"") + key + "\" of app record is not a text.");
    return it->template get<std::string>();
}

template <class Json>
void decodeApp(const Json& j, QeltAppSummary& app) {
    if (!j.is_object()) throw DataCorruptedError("Expected an app record object.");
    // Filled separately and moved into app at the end, so a bad later key cannot leave a half-read
    // record.
    QeltAppSummary out;
    out.id = requiredText(j, "id");
    out.name = requiredText(j, "name");
    out.bundleId = requiredText(j, "bundleId");
    auto sku = j.find("sku");
    // A null sku counts as absent, though encodeApp never writes one. Other unknown keys are
    // ignored.
    if (sku != j.end() && !sku->is_null()) {
        if (!sku->is_string()) throw DataCorruptedError("Key \"sku\" of app record is not a text.");
        out.sku = sku->template get<std::string>();
    }
    app = std::move(out);
}

}  // namespace

// These words are what to_json writes and from_json accepts, so changing one makes JSON written
// earlier fail to decode.
std::string_view rawValue(DataSourceKind kind) noexcept {
    switch (kind) {
        case DataSourceKind::reviews: return "reviews";
        case DataSourceKind::subscriptionEvents: return "subscription_events";
        case DataSourceKind::analytics: return "analytics";
        case DataSourceKind::salesReports: return "sales_reports";
        case DataSourceKind::iapCatalog: return "iap_catalog";
        case DataSourceKind::financeReports: return "finance_reports";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn about an enumerator without a case.
    return {};
}

// Captions for people, not read back here, and free to differ from the raw word: salesReports is
// "sales_reports" but shows as "Downloads / Sales".
std::string_view displayName(DataSourceKind kind) noexcept {
    switch (kind) {
        case DataSourceKind::reviews: return "Reviews";
        case DataSourceKind::subscriptionEvents: return "Subscriptions";
        case DataSourceKind::analytics: return "Analytics";
        case DataSourceKind::salesReports: return "Downloads / Sales";
        case DataSourceKind::iapCatalog: return "IAP Catalog";
        case DataSourceKind::financeReports: return "Finance";
    }
    return {};
}

std::optional<DataSourceKind> dataSourceKindFromRaw(std::string_view raw) noexcept {
    return fromRaw(raw, kAllDataSourceKinds);
}

// Words with an underscore, unlike those of PromptReadiness: "waiting_on_apple" here is
// "waitingOnApple" there, so a word of one is not always readable as the other.
std::string_view rawValue(SyncSourceState state) noexcept {
    switch (state) {
        case SyncSourceState::neverSynced: return "never_synced";
        case SyncSourceState::idle: return "idle";
        case SyncSourceState::syncing: return "syncing";
        case SyncSourceState::waitingOnApple: return "waiting_on_apple";
        case SyncSourceState::error: return "error";
        case SyncSourceState::ok: return "ok";
    }
    return {};
}

std::optional<SyncSourceState> syncSourceStateFromRaw(std::string_view raw) noexcept {
    return fromRaw(raw, kAllSyncSourceStates);
}

// "ok" and "error" are also SyncSourceState words, so a word alone does not tell which enum it
// belongs to.
std::string_view rawValue(ReportDayStatus status) noexcept {
    switch (status) {
        case ReportDayStatus::ok: return "ok";
        case ReportDayStatus::empty: return "empty";
        case ReportDayStatus::gone: return "gone";
        case ReportDayStatus::pending: return "pending";
        case ReportDayStatus::error: return "error";
    }
    return {};
}

std::optional<ReportDayStatus> reportDayStatusFromRaw(std::string_view raw) noexcept {
    return fromRaw(raw, kAllReportDayStatuses);
}

std::string_view rawValue(PromptReadiness readiness) noexcept {
    switch (readiness) {
        case PromptReadiness::ready: return "ready";
        case PromptReadiness::waitingOnApple: return "waitingOnApple";
        case PromptReadiness::empty: return "empty";
        case PromptReadiness::unknown: return "unknown";
    }
    return {};
}

// The caption for empty is "Not synced yet", so it cannot stand in for the raw word "empty".
std::string_view label(PromptReadiness readiness) noexcept {
    switch (readiness) {
        case PromptReadiness::ready: return "Ready";
        case PromptReadiness::waitingOnApple: return "Waiting on Apple";
        case PromptReadiness::empty: return "Not synced yet";
        case PromptReadiness::unknown: return "Unknown";
    }
    return {};
}

std::optional<PromptReadiness> promptReadinessFromRaw(std::string_view raw) noexcept {
    return fromRaw(raw, kAllPromptReadinesses);
}

// Copied into a std::string so that the JSON value owns its text.
void to_json(nlohmann::json& j, DataSourceKind v) { j = std::string(rawValue(v)); }
void from_json(const nlohmann::json& j, DataSourceKind& v) {
    decodeWord(j, v, dataSourceKindFromRaw, "DataSourceKind");
}
void to_json(nlohmann::json& j, SyncSourceState v) { j = std::string(rawValue(v)); }
void from_json(const nlohmann::json& j, SyncSourceState& v) {
    decodeWord(j, v, syncSourceStateFromRaw, "SyncSourceState");
}
void to_json(nlohmann::json& j, ReportDayStatus v) { j = std::string(rawValue(v)); }
void from_json(const nlohmann::json& j, ReportDayStatus& v) {
    decodeWord(j, v, reportDayStatusFromRaw, "ReportDayStatus");
}

// Overloads for both JSON types, so the caller's choice of type decides the key order.
void to_json(nlohmann::json& j, const QeltAppSummary& app) { encodeApp(j, app); }
void to_json(nlohmann::ordered_json& j, const QeltAppSummary& app) { encodeApp(j, app); }
void from_json(const nlohmann::json& j, QeltAppSummary& app) { decodeApp(j, app); }
void from_json(const nlohmann::ordered_json& j, QeltAppSummary& app) { decodeApp(j, app); }

}  // namespace qelt

std::size_t std::hash<qelt::QeltAppSummary>::operator()(const qelt::QeltAppSummary& app) const noexcept {
    std::size_t h = 1469598103934665603ULL;
    // Each step folds the running hash into itself, so the order of the fields counts: the same
    // text as name or as bundleId contributes differently.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    std::hash<std::string> hs;
    mix(hs(app.id));
    mix(hs(app.name));
    mix(hs(app.bundleId));
    // Whether there is a sku is mixed in first, which separates a missing sku from an empty one.
    mix(app.sku.has_value() ? 1 : 0);
    if (app.sku) mix(hs(*app.sku));
    return h;
}
