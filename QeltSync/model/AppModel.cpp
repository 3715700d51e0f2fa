#include "model/AppModel.h"
#include "model/MCPServerControl.h"
#include "model/ModelWorkers.h"

#include <utility>

#include <QMetaObject>
#include <QTimer>

#include "base/Errors.h"
#include "core/CredentialStore.h"
#include "core/QeltPaths.h"
#include "engine/SyncEngine.h"
#include "model/WakeMonitor.h"
#include "warehouse/Warehouse.h"
#include "warehouse/WarehouseKeyStore.h"

namespace qelt {

namespace {
// How long the destructor waits for a cancelled server control step; the
// step holds what it uses and may end after the model.
constexpr std::chrono::milliseconds kServerStepWaitOnExit{2000};
}  // namespace

// ---- Free functions ------------------------------------------------------------

std::string_view rawValue(MCPServerStatus status) noexcept {
    switch (status) {
    case MCPServerStatus::listening: return "listening";
    case MCPServerStatus::stopped: return "stopped";
    case MCPServerStatus::error: return "error";
    }
    return "stopped";
}

std::string_view label(MCPServerStatus status) noexcept {
    switch (status) {
    case MCPServerStatus::listening: return "Listening";
    case MCPServerStatus::stopped: return "Stopped";
    case MCPServerStatus::error: return "Error";
    }
    return "Stopped";
}

std::optional<MCPServerStatus> mcpServerStatusFromRawValue(std::string_view text) noexcept {
    for (auto status : {MCPServerStatus::listening, MCPServerStatus::stopped, MCPServerStatus::error}) {
        if (rawValue(status) == text) return status;
    }
    return std::nullopt;
}

std::string describeError(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error.";
    }
}

std::optional<int> brantwellCode(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const BrantwellError& e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

StartupErrorKind startupErrorKind(const std::exception_ptr& error) {
    if (!error) return StartupErrorKind::other;
    try {
        std::rethrow_exception(error);
    } catch (const WarehouseKeyStoreError&) {
        return StartupErrorKind::keyring;
    } catch (const CredentialStoreError&) {
        return StartupErrorKind::keyring;
    } catch (const SecretStoreError&) {
        return StartupErrorKind::keyring;
    } catch (const WarehouseFullError&) {
        return StartupErrorKind::diskFull;
    } catch (const SqliteError& e) {
        // Damage, or a key that does not open the file (26): either way the
        // file as it is cannot be read.
        return Warehouse::isDamage(e) ? StartupErrorKind::damaged : StartupErrorKind::other;
    } catch (...) {
        return StartupErrorKind::other;
    }
}

AppModelDependencies AppModelDependencies::system() {
    AppModelDependencies deps;
    deps.secrets = makeSystemSecretStore();
    deps.defaults = makeSystemUserDefaults();
    deps.warehousePath = [] { return QeltPaths::warehousePath(); };
    deps.installServer = [] { return ServerInstaller::installMCPHelper(); };
    deps.installedServerPath = [] { return QeltPaths::mcpHelperPath(); };
    deps.writeServiceUnit = [] { ServerInstaller::writeMCPLaunchAgentUnit(); };
    deps.mcpPort = QeltPaths::mcpHTTPPort;
    deps.makeWakeMonitor = [](QObject* parent) { return makeSystemWakeMonitor(parent); };
    return deps;
}

// ---- Creation ---------------------------------------------------------------------

AppModel::AppModel(AppModelDependencies dependencies, QObject* parent)
    : QObject(parent),
      m_deps(std::move(dependencies)),
      m_statusStore(std::make_unique<SyncStatusStore>()),
      m_workers(std::make_shared<ModelWorkers>(this)) {
    // Never a silent second store: it would mint a second warehouse key.
    if (!m_deps.secrets) m_deps.secrets = makeSystemSecretStore();
    if (!m_deps.defaults) m_deps.defaults = makeSystemUserDefaults();
    if (!m_deps.warehousePath) m_deps.warehousePath = [] { return QeltPaths::warehousePath(); };
    if (!m_deps.clock) m_deps.clock = systemClock();
    if (!m_deps.installedServerPath) m_deps.installedServerPath = [] { return QeltPaths::mcpHelperPath(); };
    if (!m_deps.serverLogPath) m_deps.serverLogPath = [] { return QeltPaths::mcpServerLogPath(); };
    if (!m_deps.serviceUnitLogPath) m_deps.serviceUnitLogPath = [] { return ServerInstaller::launchAgentErrorLogPath(); };
    m_mcpControl = std::make_shared<MCPServerControl>(MCPServerControlSettings{
        m_deps.installServer, m_deps.installedServerPath, m_deps.writeServiceUnit, m_deps.systemctl, m_deps.mcpPort,
        m_deps.serverLogPath(), m_deps.serviceUnitLogPath(), m_deps.startWaitLimit, m_deps.stopWaitLimit,
        m_deps.stopWaitStep});

    m_pollTimer = new QTimer(this);
    m_pollTimer->setSingleShot(true);
    connect(m_pollTimer, &QTimer::timeout, this, [this] { runPollPass(m_pollGeneration); });

    m_hasCompletedOnboarding = readUserFlag(*m_deps.defaults, UserFlag::completedOnboarding);
    // A reset that ended (or was quit) before a new file held what it keeps.
    m_resetOwed = storedKept(*m_deps.defaults);
    // In the background, the credentials are read with the rest of
    // start-up's keyring steps, on the worker.
    const bool background = m_deps.bootstrapOnCreate && m_deps.startUpInBackground;
    if (!background) m_credentialsPresent = CredentialStore(m_deps.secrets).hasCredentials();

    // Status rows redraw views that observe only the model, one turn later.
    // A sync publishes many rows in a turn: they are announced as one change.
    auto* store = m_statusStore.get();
    auto announced = std::make_shared<bool>(false);
    auto announce = [this, announced] {
        if (*announced) return;
        *announced = true;
        QMetaObject::invokeMethod(
            this,
            [this, announced] {
                *announced = false;
                Q_EMIT changed();
            },
            Qt::QueuedConnection);
    };
    connect(store, &SyncStatusStore::statusesChanged, this, announce);
    connect(store, &SyncStatusStore::isAnySyncingChanged, this, announce);
    connect(store, &SyncStatusStore::globalMessageChanged, this, announce);

    if (background) {
        startUpInBackground(nullptr);
    } else if (m_deps.bootstrapOnCreate) {
        bootstrap();
    }
}

AppModel::~AppModel() {
    // Jobs of our engines stop at their next request; then wait for every
    // thread we started, so none outlives the warehouse or the store.
    for (const auto& weak : m_engines) {
        if (auto engine = weak.lock()) engine->requestStop();
    }
    // A server control step ends at once (its service manager call with it);
    // whatever it still waits on (a probe's second) is not waited for long.
    m_mcpControl->cancel();
    // A start-up read waiting for the answer to the keyring's unlock prompt
    // ends now, as cancelled (no key is made for it): nobody may be there to
    // answer, and the process would linger without a window until someone did.
    m_deps.secrets->cancelPrompts();
    m_workers->shutdown(kServerStepWaitOnExit);
    m_wakeMonitor.reset();
}

std::string AppModel::mcpEndpoint() const {
    return "http://127.0.0.1:" + std::to_string(m_deps.mcpPort) + "/mcp";
}

bool AppModel::userFlag(UserFlag flag) const { return readUserFlag(*m_deps.defaults, flag); }

void AppModel::setUserFlag(UserFlag flag, bool value) { writeUserFlag(*m_deps.defaults, flag, value); }

// ---- Setters -------------------------------------------------------------------------

void AppModel::setHasCompletedOnboarding(bool value) {
    if (m_hasCompletedOnboarding == value) return;
    m_hasCompletedOnboarding = value;
    Q_EMIT hasCompletedOnboardingChanged();
    Q_EMIT changed();
}

void AppModel::setCredentialsPresent(bool value) {
    if (m_credentialsPresent == value) return;
    m_credentialsPresent = value;
    Q_EMIT credentialsPresentChanged();
    Q_EMIT changed();
}

void AppModel::setTrackedAppsValue(std::vector<QeltAppSummary> apps) {
    if (m_trackedApps == apps) return;
    m_trackedApps = std::move(apps);
    Q_EMIT trackedAppsChanged();
    Q_EMIT changed();
}

void AppModel::setSelectedAppValue(std::optional<QeltAppSummary> app) {
    if (m_selectedApp == app) return;
    m_selectedApp = std::move(app);
    Q_EMIT selectedAppChanged();
    Q_EMIT changed();
}

void AppModel::setBootstrapError(std::optional<std::string> error, StartupErrorKind kind) {
    if (!error) kind = StartupErrorKind::other;
    if (m_bootstrapError == error && m_bootstrapErrorKind == kind) return;
    m_bootstrapError = std::move(error);
    m_bootstrapErrorKind = kind;
    Q_EMIT bootstrapErrorChanged();
    Q_EMIT changed();
}

void AppModel::setWarehouseFault(std::optional<WarehouseFault> fault) {
    if (m_warehouseFault == fault) return;
    m_warehouseFault = std::move(fault);
    Q_EMIT warehouseFaultChanged();
    Q_EMIT changed();
}

void AppModel::setMcpEnabledValue(bool value) {
    if (m_mcpEnabled == value) return;
    m_mcpEnabled = value;
    Q_EMIT mcpEnabledChanged();
    Q_EMIT changed();
}

void AppModel::setMcpStatusValue(MCPServerStatus status, std::optional<std::string> detail,
                                 std::optional<std::string> wholeDetail) {
    if (m_mcpStatus == status && m_mcpStatusDetail == detail && m_mcpStatusWholeDetail == wholeDetail) return;
    m_mcpStatus = status;
    m_mcpStatusDetail = std::move(detail);
    m_mcpStatusWholeDetail = std::move(wholeDetail);
    Q_EMIT mcpStatusChanged();
    Q_EMIT changed();
}

void AppModel::setOutcomesValue(std::optional<OutcomesSnapshot> outcomes, std::optional<DataCatalogResult> catalog) {
    if (m_outcomes == outcomes && m_catalog == catalog) return;
    m_outcomes = std::move(outcomes);
    m_catalog = std::move(catalog);
    Q_EMIT outcomesChanged();
    Q_EMIT changed();
}

void AppModel::setInsightsPeriodValue(int days) {
    if (m_insightsPeriodDays == days) return;
    m_insightsPeriodDays = days;
    Q_EMIT insightsPeriodDaysChanged();
    Q_EMIT changed();
}

void AppModel::setStartingUp(bool value) {
    if (m_startingUp == value) return;
    m_startingUp = value;
    Q_EMIT startingUpChanged();
    Q_EMIT changed();
}

void AppModel::setKeyringError(std::optional<std::string> error) {
    if (m_keyringError == error) return;
    m_keyringError = std::move(error);
    Q_EMIT keyringErrorChanged();
    Q_EMIT changed();
}

void AppModel::setResetting(bool value) {
    if (m_resetting == value) return;
    m_resetting = value;
    Q_EMIT resettingWarehouseChanged();
    Q_EMIT changed();
}

// ---- Onboarding and credentials ------------------------------------------------------------

void AppModel::completeOnboarding(const QeltCredentials& credentials, const std::vector<QeltAppSummary>& apps) {
    CredentialStore(m_deps.secrets).save(credentials);
    if (!m_warehouse) throw BrantwellError(AppModelError::kWarehouseNotReady, AppModelError::kWarehouseNotReadyText);
    m_warehouse->setTrackedApps(apps);
    setTrackedAppsValue(apps);
    setSelectedAppValue(apps.empty() ? std::nullopt : std::optional<QeltAppSummary>(apps.front()));
    if (m_selectedApp) setSettingIgnoringFailure(*m_warehouse, kSelectedAppKey, m_selectedApp->id);
    setCredentialsPresent(true);
    setHasCompletedOnboarding(true);
    writeUserFlag(*m_deps.defaults, UserFlag::completedOnboarding, true);
    // The old engine (if any) is not stopped; with the epoch unchanged its
    // status changes still reach the store.
    installEngine(credentials);
    startPolling();
    requestSyncPass(false);
}

void AppModel::clearCredentials() {
    CredentialStore(m_deps.secrets).remove();
    setCredentialsPresent(false);
    setHasCompletedOnboarding(false);
    writeUserFlag(*m_deps.defaults, UserFlag::completedOnboarding, false);
}

}  // namespace qelt
