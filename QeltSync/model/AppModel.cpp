#include "model/AppModel.h"
#include "model/MCPServerControl.h"
#include "model/ModelWorkers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <sqlite3.h>

#include <QMetaObject>
#include <QSettings>
#include <QTimer>

#include "core/CredentialStore.h"
#include "base/Errors.h"
#include "core/QeltPaths.h"
#include "core/SamplePrompts.h"
#include "engine/SyncEngine.h"
#include "model/WakeMonitor.h"
#include "platform/HttpProbe.h"
#include "platform/Process.h"
#include "platform/ProcessScan.h"
#include "warehouse/Warehouse.h"

namespace fs = std::filesystem;

namespace qelt {

namespace {

// ---- User defaults ----

class SettingsUserDefaults final : public UserDefaults {
public:
    std::optional<bool> boolValue(const std::string& key) const override {
        const QString k = QString::fromStdString(key);
        if (!m_settings.contains(k)) return std::nullopt;
        return m_settings.value(k).toBool();
    }
    void setBool(const std::string& key, bool value) override {
        m_settings.setValue(QString::fromStdString(key), value);
        m_settings.sync();
    }

private:
    mutable QSettings m_settings{QStringLiteral("Brantwell"), QString::fromUtf8(QeltPaths::productName.data(),
                                                                                 QeltPaths::productName.size())};
};

class MemoryUserDefaults final : public UserDefaults {
public:
    std::optional<bool> boolValue(const std::string& key) const override {
        std::lock_guard lock(m_mutex);
        const auto it = m_values.find(key);
        if (it == m_values.end()) return std::nullopt;
        return it->second;
    }
    void setBool(const std::string& key, bool value) override {
        std::lock_guard lock(m_mutex);
        m_values[key] = value;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, bool> m_values;
};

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

std::shared_ptr<UserDefaults> makeSystemUserDefaults() { return std::make_shared<SettingsUserDefaults>(); }
std::shared_ptr<UserDefaults> makeInMemoryUserDefaults() { return std::make_shared<MemoryUserDefaults>(); }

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

    m_hasCompletedOnboarding = m_deps.defaults->boolValue(kDefaultsKey).value_or(false);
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
    m_mcpControl->cancel();  // a server control step ends its waits
    m_workers->shutdown();
    m_wakeMonitor.reset();
}

std::string AppModel::mcpEndpoint() const {
    return "http://127.0.0.1:" + std::to_string(m_deps.mcpPort) + "/mcp";
}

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

void AppModel::setBootstrapError(std::optional<std::string> error) {
    if (m_bootstrapError == error) return;
    m_bootstrapError = std::move(error);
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

void AppModel::setMcpStatusValue(MCPServerStatus status, std::optional<std::string> detail) {
    if (m_mcpStatus == status && m_mcpStatusDetail == detail) return;
    m_mcpStatus = status;
    m_mcpStatusDetail = std::move(detail);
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

// ---- Start-up ---------------------------------------------------------------------------

struct AppModel::StartupRead {
    // The credentials when they loaded (credentialsPresent).
    std::optional<QeltCredentials> credentials;
    // Set when the keyring could not be read: the credentials are unknown.
    std::optional<std::string> keyringError;
    std::shared_ptr<Warehouse> warehouse;
    std::exception_ptr openError;  // why there is no warehouse
};

AppModel::StartupRead AppModel::readForStartup(const std::shared_ptr<SecretStore>& secrets,
                                               const std::function<std::filesystem::path()>& warehousePath,
                                               const std::shared_ptr<const Clock>& clock,
                                               std::shared_ptr<Warehouse> open) {
    StartupRead read;
    try {
        read.credentials = CredentialStore(secrets).load();
    } catch (const CredentialStoreError& e) {
        if (e.kind() == CredentialStoreError::Kind::Unreadable) read.keyringError = e.description();
    } catch (...) {
        // Stored but not loadable: as absent (onboarding stores new ones).
    }
    read.warehouse = std::move(open);
    if (!read.warehouse) {
        try {
            read.warehouse = std::shared_ptr<Warehouse>(Warehouse::open(warehousePath(), secrets, clock));
        } catch (...) {
            read.openError = std::current_exception();
        }
    }
    return read;
}

void AppModel::bootstrap() {
    finishStartup(readForStartup(m_deps.secrets, m_deps.warehousePath, m_deps.clock, m_warehouse));
}

void AppModel::startUpInBackground(std::function<void()> then) {
    setStartingUp(true);
    auto workers = m_workers;
    m_workers->run([this, workers, secrets = m_deps.secrets, path = m_deps.warehousePath, clock = m_deps.clock,
                    open = m_warehouse, then = std::move(then)]() mutable {
        auto read = std::make_shared<StartupRead>(readForStartup(secrets, path, clock, std::move(open)));
        workers->post([this, read, then = std::move(then)] {
            finishStartup(std::move(*read));
            if (then) then();
        });
    });
}

void AppModel::retryStartUp() {
    if (m_startingUp || m_resetting) return;
    if (!m_keyringError && !m_bootstrapError) return;
    startUpInBackground(nullptr);
}

void AppModel::finishStartup(StartupRead read) {
    setCredentialsPresent(read.credentials.has_value());
    setKeyringError(std::move(read.keyringError));
    if (!read.warehouse) {
        setBootstrapError(describeError(read.openError));
        setStartingUp(false);
        return;
    }
    setBootstrapError(std::nullopt);
    const bool opened = m_warehouse != read.warehouse;
    m_warehouse = std::move(read.warehouse);
    // Sources left "syncing" by a process that died: the warehouse's opening
    // repairs them (Warehouse::repairInterruptedSyncs), before anything here
    // reads the sync state. Should the opening stop doing so, call it here.
    if (opened) {
        if (const auto& repair = m_warehouse->repairFailure()) {
            setWarehouseFault(WarehouseFault{WarehouseFault::Kind::repairFailed, *repair});
        }
    }
    if (opened || !m_syncEngine) bringUp(read.credentials, std::nullopt);
    setStartingUp(false);
}

void AppModel::bringUp(const std::optional<QeltCredentials>& credentials,
                       const std::optional<std::string>& preferredAppId) {
    reloadTrackedApps(preferredAppId);
    setMcpEnabledValue(isMCPEnabled(*m_warehouse));
    if (m_mcpEnabled) {
        startMCPServer();
    } else {
        refreshMCPStatus();
    }
    // Credentials that do not load: no engine, no sync.
    if (!credentials) return;
    installEngine(*credentials);
    startPolling();
    if (!m_trackedApps.empty()) {
        QMetaObject::invokeMethod(this, [this, engine = m_syncEngine] { syncTrackedApps(engine); },
                                  Qt::QueuedConnection);
    }
}

void AppModel::installEngine(const QeltCredentials& credentials) {
    auto client = std::make_shared<QeltClient>(credentials, m_deps.clientOptions);
    m_syncEngine = std::make_shared<SyncEngine>(std::move(client), m_warehouse, m_statusStore.get(),
                                                m_statusStore->epoch(), m_deps.clock);
    std::erase_if(m_engines, [](const std::weak_ptr<SyncEngine>& e) { return e.expired(); });
    m_engines.push_back(m_syncEngine);
}

// ---- Tracked apps, selection and outcomes ---------------------------------------------------

void AppModel::reloadTrackedApps(const std::optional<std::string>& preferredAppId) {
    if (!m_warehouse) {
        setTrackedAppsValue({});
        setSelectedAppValue(std::nullopt);
        return;
    }
    std::vector<QeltAppSummary> apps;
    try {
        apps = m_warehouse->trackedApps();
    } catch (...) {
        apps.clear();
    }
    setTrackedAppsValue(std::move(apps));
    std::optional<std::string> wanted = settingOrNone(*m_warehouse, kSelectedAppKey);
    if (!wanted) wanted = preferredAppId;
    std::optional<QeltAppSummary> selected;
    if (wanted) {
        const auto it = std::find_if(m_trackedApps.begin(), m_trackedApps.end(),
                                     [&](const QeltAppSummary& app) { return app.id == *wanted; });
        if (it != m_trackedApps.end()) selected = *it;
    }
    if (!selected && !m_trackedApps.empty()) selected = m_trackedApps.front();
    setSelectedAppValue(selected);
    if (m_selectedApp) setSettingIgnoringFailure(*m_warehouse, kSelectedAppKey, m_selectedApp->id);
    refreshOutcomes();
}

void AppModel::refreshOutcomes() {
    const std::uint64_t generation = ++m_outcomesGeneration;
    if (!m_warehouse || !m_selectedApp) {
        setOutcomesValue(std::nullopt, std::nullopt);
        return;
    }
    auto workers = m_workers;
    m_workers->run([this, workers, generation, warehouse = m_warehouse, appId = m_selectedApp->id,
                    period = m_insightsPeriodDays] {
        OutcomesSnapshot snapshot = OutcomesSnapshotQuery::run(*warehouse, appId, period);
        std::optional<DataCatalogResult> catalog;
        try {
            catalog = DataCatalog::run(*warehouse, appId);
        } catch (...) {
            catalog.reset();
        }
        // The pages these reads cached would stay with the idle app (up to
        // the connection's 64 MiB): give them back; the next burst reads
        // them again.
        try {
            warehouse->read([](Db& db) { sqlite3_db_release_memory(db.handle()); });
        } catch (...) {
            // A closed or busy warehouse keeps its pages until the next time.
        }
        workers->post([this, generation, snapshot = std::move(snapshot), catalog = std::move(catalog)]() mutable {
            // Only the latest computation publishes; superseded ones drop their result.
            if (generation != m_outcomesGeneration) return;
            setOutcomesValue(std::move(snapshot), std::move(catalog));
        });
    });
}

PromptReadiness AppModel::readiness(const SamplePrompt& prompt) const {
    if (!m_catalog) return PromptReadiness::unknown;
    return OutcomesSnapshotQuery::readiness(prompt, *m_catalog);
}

void AppModel::setInsightsPeriod(int days) {
    const bool known = std::find(std::begin(kInsightsPeriods), std::end(kInsightsPeriods), days) !=
                       std::end(kInsightsPeriods);
    const int value = known ? days : 30;
    if (value == m_insightsPeriodDays) return;
    setInsightsPeriodValue(value);
    refreshOutcomes();
}

void AppModel::selectApp(const QeltAppSummary& app) {
    const bool tracked = std::any_of(m_trackedApps.begin(), m_trackedApps.end(),
                                     [&](const QeltAppSummary& a) { return a.id == app.id; });
    if (!tracked) return;
    setSelectedAppValue(app);
    if (m_warehouse) setSettingIgnoringFailure(*m_warehouse, kSelectedAppKey, app.id);
    refreshOutcomes();
    if (m_syncEngine) refreshStatusRows(app.id);
}

void AppModel::selectApp(const std::string& id) {
    const auto it = std::find_if(m_trackedApps.begin(), m_trackedApps.end(),
                                 [&](const QeltAppSummary& app) { return app.id == id; });
    if (it == m_trackedApps.end()) return;
    const QeltAppSummary app = *it;  // selectApp may replace the list's storage
    selectApp(app);
}

void AppModel::refreshStatusRows(const std::string& appId) {
    // Rebuilds the six rows from the warehouse; nothing is downloaded.
    m_workers->run([engine = m_syncEngine, appId] { engine->refreshAllStatuses(appId); });
}

void AppModel::saveTrackedApps(const std::vector<QeltAppSummary>& apps) {
    if (!m_warehouse) throw BrantwellError(AppModelError::kWarehouseNotReady, AppModelError::kWarehouseNotReadyText);
    if (apps.empty()) throw BrantwellError(AppModelError::kKeepOneTrackedApp, AppModelError::kKeepOneTrackedAppText);
    m_warehouse->setTrackedApps(apps);
    const auto previous = m_selectedApp ? std::optional<std::string>(m_selectedApp->id) : std::nullopt;
    reloadTrackedApps(previous);
    if (m_syncEngine && m_selectedApp) refreshStatusRows(m_selectedApp->id);
}

void AppModel::addTrackedApp(const QeltAppSummary& app) {
    if (!m_warehouse) throw BrantwellError(AppModelError::kWarehouseNotReady, AppModelError::kWarehouseNotReadyText);
    if (std::any_of(m_trackedApps.begin(), m_trackedApps.end(),
                    [&](const QeltAppSummary& a) { return a.id == app.id; }))
        return;
    m_warehouse->addTrackedApp(app);
    m_warehouse->upsertApp(app.id, app.bundleId, app.name, app.sku, std::nullopt);
    reloadTrackedApps(m_selectedApp ? m_selectedApp->id : app.id);
}

void AppModel::removeTrackedApp(const std::string& id) {
    if (m_trackedApps.size() < 2)
        throw BrantwellError(AppModelError::kKeepOneTrackedApp, AppModelError::kKeepOneTrackedAppText);
    if (!m_warehouse) throw BrantwellError(AppModelError::kWarehouseNotReady, AppModelError::kWarehouseNotReadyText);
    m_warehouse->removeTrackedApp(id);
    std::optional<std::string> preferred;
    if (m_selectedApp && m_selectedApp->id != id) preferred = m_selectedApp->id;
    reloadTrackedApps(preferred);
    if (m_syncEngine && m_selectedApp) refreshStatusRows(m_selectedApp->id);
}

void AppModel::fetchAccountApps(QObject* context, AppsCallback done) {
    QPointer<QObject> receiver(context);
    const bool hadContext = context != nullptr;
    auto workers = m_workers;
    m_workers->run([workers, secrets = m_deps.secrets, options = m_deps.clientOptions, receiver, hadContext,
                    done = std::move(done)]() mutable {
        std::vector<QeltAppSummary> apps;
        std::exception_ptr error;
        try {
            const QeltCredentials credentials = CredentialStore(secrets).load();
            QeltClient client(credentials, options);  // this call's own client; the engine's is untouched
            apps = client.listApps();
        } catch (...) {
            error = std::current_exception();
        }
        workers->post([receiver, hadContext, done = std::move(done), apps = std::move(apps), error]() mutable {
            if (hadContext && !receiver) return;
            if (done) done(std::move(apps), error);
        });
    });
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
    m_deps.defaults->setBool(kDefaultsKey, true);
    // The old engine (if any) is not stopped; with the epoch unchanged its
    // status changes still reach the store.
    installEngine(credentials);
    startPolling();
    QMetaObject::invokeMethod(this, [this, engine = m_syncEngine] { syncTrackedApps(engine); }, Qt::QueuedConnection);
}

void AppModel::clearCredentials() {
    CredentialStore(m_deps.secrets).remove();
    setCredentialsPresent(false);
    setHasCompletedOnboarding(false);
    m_deps.defaults->setBool(kDefaultsKey, false);
}

// ---- Warehouse reset ------------------------------------------------------------------------

namespace {

void deleteWarehouseFiles(const fs::path& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const fs::path file = fs::path(path.string() + suffix);
        if (fs::exists(fs::symlink_status(file))) fs::remove(file);  // throws the file system's error
    }
    if (fs::exists(fs::symlink_status(path)) || fs::exists(fs::symlink_status(fs::path(path.string() + "-wal"))))
        throw BrantwellError(AppModelError::kFilesNotDeleted, AppModelError::kFilesNotDeletedText);
}

}  // namespace

void AppModel::resetWarehouse(QObject* context, DoneCallback done) {
    QPointer<QObject> receiver(context);
    const bool hadContext = context != nullptr;
    auto report = [receiver, hadContext, done = std::move(done)](std::exception_ptr error) {
        if (hadContext && !receiver) return;
        if (done) done(error);
    };
    if (m_resetting) {
        // A second reset would delete the file the first has just opened.
        auto error = std::make_exception_ptr(
            BrantwellError(AppModelError::kResetAlreadyRunning, AppModelError::kResetAlreadyRunningText));
        QMetaObject::invokeMethod(this, [report, error] { report(error); }, Qt::QueuedConnection);
        return;
    }
    setResetting(true);

    struct Kept {
        std::vector<QeltAppSummary> apps;
        std::optional<std::string> selectedId;
        bool mcpEnabled = false;
        fs::path path;
    };
    auto kept = std::make_shared<Kept>();
    kept->apps = m_trackedApps;
    if (m_selectedApp) kept->selectedId = m_selectedApp->id;
    kept->mcpEnabled = m_mcpEnabled;
    kept->path = m_warehouse ? m_warehouse->path() : m_deps.warehousePath();

    // Stop everything that uses the old warehouse.
    ++m_pollGeneration;
    m_pollActive = false;
    m_pollPassRunning = false;
    m_pollAgain = false;
    m_pollTimer->stop();
    m_statusStore->reset();  // the old engine's status changes are dropped from now on
    if (m_syncEngine) m_syncEngine->requestStop();
    m_syncEngine.reset();
    std::shared_ptr<Warehouse> old = std::move(m_warehouse);
    m_warehouse.reset();
    ++m_outcomesGeneration;  // a computation on the old file never lands
    setTrackedAppsValue({});
    setSelectedAppValue(std::nullopt);
    setBootstrapError(std::nullopt);
    setWarehouseFault(std::nullopt);
    stopMCPServer();

    auto fail = [this, report](std::exception_ptr error) {
        auto finish = [this, report, error] {
            if (m_syncEngine && m_selectedApp) refreshStatusRows(m_selectedApp->id);
            setResetting(false);
            report(error);
        };
        if (m_warehouse) return finish();
        startUpInBackground(finish);
    };

    // On a worker: the old file closed (waiting for the running block), its
    // files deleted, the new one opened (key derivation, migrations) and
    // given what the reset keeps; then start-up's rest on the UI thread.
    // Statements of the old engine's jobs stop at once, so the UI thread
    // keeps serving the status changes those jobs still post meanwhile.
    if (old) old->interrupt();
    auto workers = m_workers;
    m_workers->run([this, workers, old = std::move(old), kept, fail, report, secrets = m_deps.secrets,
                    path = m_deps.warehousePath, clock = m_deps.clock,
                    withCredentials = m_credentialsPresent]() mutable {
        std::shared_ptr<Warehouse> fresh;
        std::optional<QeltCredentials> credentials;
        std::exception_ptr error;
        try {
            if (old) {
                old->interrupt();
                old->close();
            }
        } catch (...) {
            error = std::current_exception();
        }
        old.reset();
        if (!error) {
            try {
                deleteWarehouseFiles(kept->path);
                fresh = std::shared_ptr<Warehouse>(Warehouse::open(path(), secrets, clock));
                if (!kept->apps.empty()) fresh->setTrackedApps(kept->apps);
                if (kept->selectedId) fresh->setSetting(kSelectedAppKey, *kept->selectedId);
                fresh->setSetting(kMcpEnabledKey, kept->mcpEnabled ? "true" : "false");
            } catch (...) {
                error = std::current_exception();  // a fresh file stays: the model holds it as it is
            }
        }
        if (!error && withCredentials) {
            try {
                credentials = CredentialStore(secrets).load();
            } catch (...) {
                credentials.reset();  // credentials that do not load: no engine, as at start-up
            }
        }
        workers->post([this, kept, fail, report, error, fresh = std::move(fresh),
                       credentials = std::move(credentials)]() mutable {
            if (fresh) m_warehouse = std::move(fresh);
            if (error) return fail(error);
            m_deps.defaults->setBool(kMcpEnabledDefaultsKey, kept->mcpEnabled);
            bringUp(credentials, kept->selectedId);
            setResetting(false);
            report(nullptr);
        });
    });
}

}  // namespace qelt
