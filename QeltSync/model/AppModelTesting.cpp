/*
 * Builds a set of dependencies that keeps a test's AppModel off the real keyring, settings and
 * services, then puts such a model into a chosen state through AppModel's own setters and members.
 * A test takes the dependencies first, constructs the model from them, and then calls the setters;
 * openWarehouse() is needed only where a real file matters. The copied text is shared by the whole
 * process, not held per model.
 */
#include "model/AppModelTesting.h"

#include <mutex>

#include "base/Errors.h"
#include "warehouse/Warehouse.h"

namespace qelt {
namespace {

std::mutex& clipboardMutex() {
    static std::mutex mutex;
    return mutex;
}
// Hold clipboardMutex() for as long as the returned reference is used. Empty until the first copy;
// nothing here clears it, so text from one test is still there in the next.
std::optional<std::string>& clipboard() {
    static std::optional<std::string> text;
    return text;
}

}  // namespace

AppModelDependencies AppModelTesting::inertDependencies(const std::filesystem::path& folder) {
    AppModelDependencies deps;
    deps.secrets = makeInMemorySecretStore();
    deps.defaults = makeInMemoryUserDefaults();
    // The folder is captured by value because the model calls this later, also from a worker, when
    // the caller's path may be gone.
    deps.warehousePath = [folder] { return folder / "warehouse.sqlite"; };
    deps.clientOptions.baseURL = "http://127.0.0.1:9/";
    // The return type is spelled out because a body that only throws would deduce void.
    deps.installServer = []() -> std::filesystem::path {
        throw BrantwellError(BrantwellError::ServerExecutableNotFound, "qelt-mcp binary not found.");
    };
    deps.installedServerPath = [folder] { return folder / "qelt-mcp"; };
    deps.writeServiceUnit = [] {};
    deps.systemctl.program = "/bin/false";
    deps.systemctl.runner = [](const std::filesystem::path&, const std::vector<std::string>&) {
        ProcessResult result;
        result.exitStatus = 1;
        return result;
    };
    deps.mcpPort = 9;
    deps.setClipboardText = [](const std::string& text) {
        std::lock_guard lock(clipboardMutex());
        clipboard() = text;
    };
    deps.stopWaitLimit = std::chrono::milliseconds(0);
    deps.bootstrapOnCreate = false;
    return deps;
}

std::optional<std::string> AppModelTesting::clipboardText() {
    std::lock_guard lock(clipboardMutex());
    return clipboard();
}

void AppModelTesting::setHasCompletedOnboarding(AppModel& model, bool value) { model.setHasCompletedOnboarding(value); }
// Does not install an engine: with a tracked app and no warehouse refusal, syncAll() still returns
// noCredentials.
void AppModelTesting::setCredentialsPresent(AppModel& model, bool value) { model.setCredentialsPresent(value); }
void AppModelTesting::setTrackedApps(AppModel& model, std::vector<QeltAppSummary> apps) {
    model.setTrackedAppsValue(std::move(apps));
}
void AppModelTesting::setSelectedApp(AppModel& model, std::optional<QeltAppSummary> app) {
    model.setSelectedAppValue(std::move(app));
}
void AppModelTesting::setBootstrapError(AppModel& model, std::optional<std::string> error, StartupErrorKind kind) {
    model.setBootstrapError(std::move(error), kind);
}
void AppModelTesting::setWarehouseFault(AppModel& model, std::optional<WarehouseFault> fault) {
    model.setWarehouseFault(std::move(fault));
}
void AppModelTesting::setKeyringError(AppModel& model, std::optional<std::string> error) {
    model.setKeyringError(std::move(error));
}
void AppModelTesting::setMcpEnabled(AppModel& model, bool value) { model.setMcpEnabledValue(value); }
void AppModelTesting::setMcpStatus(AppModel& model, MCPServerStatus status, std::optional<std::string> detail,
                                   std::optional<std::string> wholeDetail) {
    model.setMcpStatusValue(status, std::move(detail), std::move(wholeDetail));
}
void AppModelTesting::setOutcomes(AppModel& model, std::optional<OutcomesSnapshot> outcomes,
                                  std::optional<DataCatalogResult> catalog) {
    model.setOutcomesValue(std::move(outcomes), std::move(catalog));
}
void AppModelTesting::setInsightsPeriodDays(AppModel& model, int days) { model.setInsightsPeriodValue(days); }

// If opening throws, the error reaches the caller and the model keeps the warehouse it had. A
// later bootstrap() reuses this one instead of opening the file again.
void AppModelTesting::openWarehouse(AppModel& model) {
    model.m_warehouse = std::shared_ptr<Warehouse>(
        Warehouse::open(model.m_deps.warehousePath(), model.m_deps.secrets, model.m_deps.clock));
}

}  // namespace qelt
