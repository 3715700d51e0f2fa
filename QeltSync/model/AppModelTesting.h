#pragma once
// Puts an AppModel into a given state without network, keyring or warehouse,
// for widget and view tests. Each setter stores the value and emits the
// field's signal and changed(), exactly as the model's own changes do.
//
// Typical use:
//   auto deps = AppModelTesting::inertDependencies(tempDir);
//   AppModel model(std::move(deps));          // no start-up ran
//   AppModelTesting::setTrackedApps(model, {a, b});
//   AppModelTesting::setSelectedApp(model, a);
//   AppModelTesting::setMcpStatus(model, MCPServerStatus::listening, "http://127.0.0.1:18742/mcp");
//   model.statusStore().update(row);          // status rows: the store's own API
//
// Operations called on such a model behave as the real ones with what it
// holds: without a warehouse they throw "Warehouse not ready", without an
// engine the sync triggers do nothing, the MCP control runs the recording
// service manager and probes a port where nothing listens.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/AppModel.h"

namespace qelt {

class AppModelTesting final {
public:
    // In-memory secret store and defaults, the warehouse at <folder>/warehouse.sqlite
    // (not opened: bootstrapOnCreate is false), a client pointed at an unused
    // loopback address, a service manager that records and fails, an install
    // step that fails with "server executable not found", a clipboard
    // function that keeps the text (see clipboardText()), no wake monitor,
    // port 9 for the probe (nothing listens there).
    [[nodiscard]] static AppModelDependencies inertDependencies(const std::filesystem::path& folder);
    // The text the inert clipboard function last received.
    [[nodiscard]] static std::optional<std::string> clipboardText();

    static void setHasCompletedOnboarding(AppModel& model, bool value);
    static void setCredentialsPresent(AppModel& model, bool value);
    static void setTrackedApps(AppModel& model, std::vector<QeltAppSummary> apps);
    // Stores the app as selected without checking that it is tracked.
    static void setSelectedApp(AppModel& model, std::optional<QeltAppSummary> app);
    static void setBootstrapError(AppModel& model, std::optional<std::string> error,
                                  StartupErrorKind kind = StartupErrorKind::other);
    static void setWarehouseFault(AppModel& model, std::optional<WarehouseFault> fault);
    static void setKeyringError(AppModel& model, std::optional<std::string> error);
    static void setMcpEnabled(AppModel& model, bool value);
    static void setMcpStatus(AppModel& model, MCPServerStatus status, std::optional<std::string> detail,
                             std::optional<std::string> wholeDetail = std::nullopt);
    static void setOutcomes(AppModel& model, std::optional<OutcomesSnapshot> outcomes,
                            std::optional<DataCatalogResult> catalog = std::nullopt);
    static void setInsightsPeriodDays(AppModel& model, int days);
    // Opens (creating) the warehouse at the dependencies' path with their
    // secret store, as start-up would, without any other start-up step.
    static void openWarehouse(AppModel& model);
};

}  // namespace qelt
