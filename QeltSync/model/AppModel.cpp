#include "model/AppModel.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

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

// Threads the model starts, and the one guarded way their results come back
// to the main thread: a result is posted only while the model lives, under
// the same lock its destructor takes, so nothing is ever posted to a model
// being destroyed. The destructor waits for the threads (none of them waits
// on the main thread), so none outlives what it uses.
class ModelWorkers final : public std::enable_shared_from_this<ModelWorkers> {
public:
    explicit ModelWorkers(AppModel* model) : m_model(model) {}

    void run(std::function<void()> work) {
        {
            std::lock_guard lock(m_mutex);
            ++m_running;
        }
        std::thread([self = shared_from_this(), work = std::move(work)]() mutable {
            try {
                work();
            } catch (...) {
                // Each work item reports its own failures; nothing may escape a thread.
            }
            // What the work holds (an engine, the warehouse) goes before the
            // thread counts as done: the destructor's wait must cover it, or
            // it would be torn down after the model, even during exit.
            try {
                work = nullptr;
            } catch (...) {
                // A destructor that throws has nowhere to report to here.
            }
            std::lock_guard lock(self->m_mutex);
            --self->m_running;
            self->m_idle.notify_all();
        }).detach();
    }

    // Runs `fn` on the model's thread, unless the model is gone by then.
    void post(std::function<void()> fn) {
        std::lock_guard lock(m_mutex);
        if (m_model) QMetaObject::invokeMethod(m_model, std::move(fn), Qt::QueuedConnection);
    }

    void shutdown() {
        std::unique_lock lock(m_mutex);
        m_model = nullptr;
        m_idle.wait(lock, [this] { return m_running == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    AppModel* m_model;  // read and changed only with m_mutex held
    int m_running = 0;  // read and changed only with m_mutex held
};

namespace {

constexpr const char* kHTTPArgument = "--http";
constexpr const char* kEllipsis = "\u2026";

std::optional<std::string> settingOrNone(Warehouse& warehouse, const std::string& key) {
    try {
        return warehouse.setting(key);
    } catch (...) {
        return std::nullopt;
    }
}

void setSettingIgnoringFailure(Warehouse& warehouse, const std::string& key, const std::string& value) {
    try {
        warehouse.setSetting(key, value);
    } catch (...) {
        // The in-memory value stands; the next change writes it again.
    }
}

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

std::optional<AppModelDependencies>& sharedDependencies() {
    static std::optional<AppModelDependencies> deps;
    return deps;
}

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

AppModel& AppModel::shared() {
    // Lives as long as the process; never destroyed.
    static AppModel* const instance = [] {
        auto& pending = sharedDependencies();
        auto* model = new AppModel(pending ? std::move(*pending) : AppModelDependencies::system());
        pending.reset();
        return model;
    }();
    return *instance;
}

void AppModel::setSharedDependencies(AppModelDependencies dependencies) {
    sharedDependencies() = std::move(dependencies);
}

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

    m_pollTimer = new QTimer(this);
    m_pollTimer->setSingleShot(true);
    connect(m_pollTimer, &QTimer::timeout, this, [this] { runPollPass(m_pollGeneration); });

    m_hasCompletedOnboarding = m_deps.defaults->boolValue(kDefaultsKey).value_or(false);
    m_credentialsPresent = CredentialStore(m_deps.secrets).hasCredentials();

    // Status rows redraw views that observe only the model, one turn later.
    auto* store = m_statusStore.get();
    connect(store, &SyncStatusStore::statusesChanged, this, &AppModel::changed, Qt::QueuedConnection);
    connect(store, &SyncStatusStore::isAnySyncingChanged, this, &AppModel::changed, Qt::QueuedConnection);
    connect(store, &SyncStatusStore::globalMessageChanged, this, &AppModel::changed, Qt::QueuedConnection);

    if (m_deps.bootstrapOnCreate) bootstrap();
}

AppModel::~AppModel() {
    // Jobs of our engines stop at their next request; then wait for every
    // thread we started, so none outlives the warehouse or the store.
    for (const auto& weak : m_engines) {
        if (auto engine = weak.lock()) engine->requestStop();
    }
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

void AppModel::setResetting(bool value) {
    if (m_resetting == value) return;
    m_resetting = value;
    Q_EMIT resettingWarehouseChanged();
    Q_EMIT changed();
}

// ---- Start-up ---------------------------------------------------------------------------

void AppModel::bootstrap() {
    try {
        m_warehouse = std::shared_ptr<Warehouse>(Warehouse::open(m_deps.warehousePath(), m_deps.secrets, m_deps.clock));
    } catch (const std::exception& e) {
        setBootstrapError(std::string(e.what()));
        return;
    }
    // Sources left "syncing" by a process that died: the warehouse's opening
    // repairs them (Warehouse::repairInterruptedSyncs), before anything here
    // reads the sync state. Should the opening stop doing so, call it here.
    reloadTrackedApps(std::nullopt);
    setMcpEnabledValue(isMCPEnabled(*m_warehouse));
    if (m_mcpEnabled) {
        startMCPServer();
    } else {
        refreshMCPStatus();
    }
    if (!m_credentialsPresent) return;
    buildEngine();
    if (!m_syncEngine) return;
    startPolling();
    if (!m_trackedApps.empty()) {
        QMetaObject::invokeMethod(this, [this, engine = m_syncEngine] { syncTrackedApps(engine); },
                                  Qt::QueuedConnection);
    }
}

void AppModel::buildEngine() {
    QeltCredentials credentials;
    try {
        credentials = CredentialStore(m_deps.secrets).load();
    } catch (...) {
        return;  // credentials that do not load: no engine, no sync
    }
    installEngine(credentials);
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
    m_workers->run([engine = m_syncEngine, appId] {
        for (DataSourceKind kind : kAllDataSourceKinds) engine->refreshStatus(appId, kind, std::nullopt);
    });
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

void AppModel::deleteWarehouseFiles(const fs::path& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const fs::path file = fs::path(path.string() + suffix);
        if (fs::exists(fs::symlink_status(file))) fs::remove(file);  // throws the file system's error
    }
    if (fs::exists(fs::symlink_status(path)) || fs::exists(fs::symlink_status(fs::path(path.string() + "-wal"))))
        throw BrantwellError(AppModelError::kFilesNotDeleted, AppModelError::kFilesNotDeletedText);
}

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
    stopMCPServer();

    auto fail = [this, report](std::exception_ptr error) {
        if (!m_warehouse) bootstrap();
        if (m_syncEngine && m_selectedApp) refreshStatusRows(m_selectedApp->id);
        setResetting(false);
        report(error);
    };

    auto rebuild = [this, kept, report, fail](std::exception_ptr closeError) {
        if (closeError) return fail(closeError);
        try {
            deleteWarehouseFiles(kept->path);
            m_warehouse =
                std::shared_ptr<Warehouse>(Warehouse::open(m_deps.warehousePath(), m_deps.secrets, m_deps.clock));
        } catch (...) {
            return fail(std::current_exception());
        }
        try {
            if (!kept->apps.empty()) m_warehouse->setTrackedApps(kept->apps);
            if (kept->selectedId) m_warehouse->setSetting(kSelectedAppKey, *kept->selectedId);
            m_warehouse->setSetting(kMcpEnabledKey, kept->mcpEnabled ? "true" : "false");
        } catch (...) {
            return fail(std::current_exception());
        }
        m_deps.defaults->setBool(kMcpEnabledDefaultsKey, kept->mcpEnabled);
        reloadTrackedApps(kept->selectedId);
        setMcpEnabledValue(isMCPEnabled(*m_warehouse));
        if (m_mcpEnabled) {
            startMCPServer();
        } else {
            refreshMCPStatus();
        }
        if (m_credentialsPresent) {
            buildEngine();
            if (m_syncEngine) {
                startPolling();
                if (!m_trackedApps.empty()) {
                    QMetaObject::invokeMethod(this, [this, engine = m_syncEngine] { syncTrackedApps(engine); },
                                              Qt::QueuedConnection);
                }
            }
        }
        setResetting(false);
        report(nullptr);
    };

    if (!old) {
        rebuild(nullptr);
        return;
    }
    // Statements of the old engine's jobs stop at once; the close waits for
    // the running block on a worker, so the UI thread keeps serving the
    // status changes those jobs still post.
    old->interrupt();
    auto workers = m_workers;
    m_workers->run([workers, old, rebuild]() mutable {
        std::exception_ptr error;
        try {
            old->interrupt();
            old->close();
        } catch (...) {
            error = std::current_exception();
        }
        old.reset();
        workers->post([rebuild, error] { rebuild(error); });
    });
}

// ---- Sync triggers --------------------------------------------------------------------------

void AppModel::markStarting(DataSourceKind kind, const std::string& detail) {
    const auto& rows = m_statusStore->statuses();
    const auto it = rows.find(kind);
    SourceStatus row = it != rows.end() ? it->second : SourceStatus::defaultRow(kind);
    row.state = SyncSourceState::syncing;
    row.detail = detail;
    row.error.reset();
    m_statusStore->update(row);
}

void AppModel::syncAll() {
    if (!m_syncEngine || m_trackedApps.empty()) return;
    m_statusStore->setIsAnySyncing(true);
    for (DataSourceKind kind : kAllDataSourceKinds) markStarting(kind, "Starting\u2026");
    QMetaObject::invokeMethod(this, [this, engine = m_syncEngine] { syncTrackedApps(engine); }, Qt::QueuedConnection);
}

void AppModel::sync(DataSourceKind source) {
    if (!m_syncEngine || !m_selectedApp) return;
    markStarting(source, "Starting\u2026");
    auto workers = m_workers;
    m_workers->run([this, workers, engine = m_syncEngine, source, app = *m_selectedApp] {
        engine->syncSource(source, app.id, app.name, app.bundleId);
        workers->post([this] { refreshOutcomes(); });
    });
}

void AppModel::syncTrackedApps(std::shared_ptr<SyncEngine> engine) {
    struct Run {
        std::shared_ptr<SyncEngine> engine;
        std::vector<QeltAppSummary> apps;
        std::uint64_t epoch = 0;
    };
    auto run = std::make_shared<Run>(Run{std::move(engine), m_trackedApps, m_statusStore->epoch()});
    if (run->apps.empty()) return;
    auto workers = m_workers;

    auto finish = [this, run] {
        const bool current = m_statusStore->epoch() == run->epoch;
        if (current) {
            m_statusStore->setGlobalMessage(std::nullopt);
            m_statusStore->setIsAnySyncing(false);
            refreshOutcomes();
        }
        Q_EMIT syncRunFinished(current);
    };

    // One app after another; each step comes back to the main thread.
    auto step = std::make_shared<std::function<void(std::size_t)>>();
    *step = [this, run, workers, finish, weakStep = std::weak_ptr<std::function<void(std::size_t)>>(step)](
                std::size_t index) {
        auto self = weakStep.lock();
        if (m_statusStore->epoch() != run->epoch) {
            Q_EMIT syncRunFinished(false);  // the warehouse was reset meanwhile
            return;
        }
        const std::size_t n = run->apps.size();
        if (index < n) {
            const QeltAppSummary& app = run->apps[index];
            m_statusStore->setGlobalMessage("Syncing " + app.name + " (" + std::to_string(index + 1) + "/" +
                                            std::to_string(n) + ")" + kEllipsis);
            m_statusStore->setIsAnySyncing(true);
            for (DataSourceKind kind : kAllDataSourceKinds) markStarting(kind, app.name + kEllipsis);
            workers->run([run, workers, app, index, self] {
                run->engine->syncApp(app.id, app.name, app.bundleId);
                workers->post([self, index] { (*self)(index + 1); });
            });
            return;
        }
        if (!m_selectedApp) return finish();
        workers->run([run, workers, finish, appId = m_selectedApp->id] {  // rows end showing the selected app
            for (DataSourceKind kind : kAllDataSourceKinds) run->engine->refreshStatus(appId, kind, std::nullopt);
            workers->post(finish);
        });
    };
    (*step)(0);
}

void AppModel::startPolling() {
    ++m_pollGeneration;
    m_pollTimer->stop();
    m_pollActive = true;
    m_pollPassRunning = false;
    m_pollAgain = false;
    const std::uint64_t generation = m_pollGeneration;
    QMetaObject::invokeMethod(this, [this, generation] { runPollPass(generation); }, Qt::QueuedConnection);
    if (!m_wakeMonitor && m_deps.makeWakeMonitor) {
        m_wakeMonitor = m_deps.makeWakeMonitor(nullptr);
        if (m_wakeMonitor) {
            connect(m_wakeMonitor.get(), &WakeMonitor::didWake, this, [this] { syncAll(); }, Qt::QueuedConnection);
        }
    }
}

void AppModel::runPollPass(std::uint64_t generation) {
    if (generation != m_pollGeneration || !m_pollActive || m_pollPassRunning) return;
    if (!m_syncEngine) {
        m_pollActive = false;  // the loop ends until startPolling() runs again
        return;
    }
    m_pollPassRunning = true;
    m_pollAgain = false;
    std::optional<std::string> appId, name, bundleId;
    if (m_selectedApp) {
        appId = m_selectedApp->id;
        name = m_selectedApp->name;
        bundleId = m_selectedApp->bundleId;
    }
    auto workers = m_workers;
    m_workers->run([this, workers, generation, engine = m_syncEngine, appId, name, bundleId] {
        engine->processPendingSyncRequests(appId, name, bundleId);
        workers->post([this, generation] {
            if (generation != m_pollGeneration) return;
            m_pollPassRunning = false;
            Q_EMIT pollPassFinished();
            if (!m_pollActive) return;
            if (m_pollAgain) {
                runPollPass(generation);
            } else {
                m_pollTimer->start(m_deps.pollInterval);
            }
        });
    });
}

void AppModel::pollNow() {
    if (!m_pollActive) return;
    if (m_pollPassRunning) {
        m_pollAgain = true;  // the request may have come after this pass read the table
        return;
    }
    m_pollTimer->stop();
    runPollPass(m_pollGeneration);
}

void AppModel::handleSecondStart(const QStringList& arguments) {
    Q_UNUSED(arguments);
    // qelt-mcp starts the app after queuing a sync request: serve it now.
    pollNow();
}

// ---- Local MCP server ---------------------------------------------------------------------

bool AppModel::isMCPEnabled(Warehouse& warehouse) {
    if (const auto stored = settingOrNone(warehouse, kMcpEnabledKey)) return *stored == "true" || *stored == "1";
    return m_deps.defaults->boolValue(kMcpEnabledDefaultsKey).value_or(false);
}

void AppModel::persistMCPEnabled(bool on) {
    if (m_warehouse) setSettingIgnoringFailure(*m_warehouse, kMcpEnabledKey, on ? "true" : "false");
    m_deps.defaults->setBool(kMcpEnabledDefaultsKey, on);
}

void AppModel::setMCPEnabled(bool on) {
    ++m_mcpProbeGeneration;  // a probe started before the change tells an older state
    setMcpEnabledValue(on);
    persistMCPEnabled(on);
    if (on) {
        startMCPServer();
    } else {
        stopMCPServer();
        QTimer::singleShot(m_deps.stopRecheckDelay, this, [this] { refreshMCPStatus(); });
    }
}

namespace {

// Whether a probe of the endpoint found our server answering.
bool probeFindsServer(const std::string& endpoint) {
    const auto code = probeLocalHTTPStatus(endpoint, std::chrono::seconds(1));
    return code && (*code == 200 || *code == 202 || *code == 400 || *code == 405);
}

}  // namespace

bool AppModel::isMCPServerReachable() const {
    return probeFindsServer(mcpEndpoint());
}

void AppModel::refreshMCPStatus() {
    ++m_mcpProbeGeneration;
    applyMCPReachability(isMCPServerReachable());
}

void AppModel::refreshMCPStatusInBackground() {
    const std::uint64_t generation = ++m_mcpProbeGeneration;
    auto workers = m_workers;
    m_workers->run([this, workers, generation, endpoint = mcpEndpoint()] {
        const bool reachable = probeFindsServer(endpoint);
        workers->post([this, generation, reachable] {
            if (generation == m_mcpProbeGeneration) applyMCPReachability(reachable);
        });
    });
}

void AppModel::applyMCPReachability(bool reachable) {
    if (reachable) {
        setMcpStatusValue(MCPServerStatus::listening, mcpEndpoint());
    } else if (m_mcpEnabled) {
        setMcpStatusValue(MCPServerStatus::error,
                          "Enabled but not reachable on port " + std::to_string(m_deps.mcpPort) + ".");
    } else {
        setMcpStatusValue(MCPServerStatus::stopped, std::string(kMcpOffDetail));
    }
}

int AppModel::runSystemctl(const std::function<ProcessResult()>& command) const {
    try {
        const ProcessResult result = command();
        return result.timedOut ? -1 : result.exitStatus;
    } catch (...) {
        return -1;  // systemctl missing: the call counts as failed
    }
}

void AppModel::loadServiceUnit() {
    if (m_deps.writeServiceUnit) m_deps.writeServiceUnit();  // its error goes to the caller
    const auto& systemctl = m_deps.systemctl;
    runSystemctl([&] { return ServerInstaller::disableLaunchAgent(systemctl); });
    const int status = runSystemctl([&] { return ServerInstaller::loadLaunchAgent(systemctl); });
    if (status != 0) runSystemctl([&] { return ServerInstaller::restartLaunchAgent(systemctl); });
}

void AppModel::unloadServiceUnit() {
    const auto& systemctl = m_deps.systemctl;
    runSystemctl([&] { return ServerInstaller::disableLaunchAgent(systemctl); });
}

void AppModel::startMCPServer() {
    fs::path installed;
    try {
        if (!m_deps.installServer) throw BrantwellError(BrantwellError::ServerExecutableNotFound,
                                                        "qelt-mcp binary not found.");
        installed = m_deps.installServer();
    } catch (const std::exception& e) {
        setMcpStatusValue(MCPServerStatus::error, std::string(e.what()));
        return;
    }
    if (isMCPServerReachable()) {
        try {
            loadServiceUnit();
        } catch (...) {
            // The server answers already; the unit is only for restarts and logins.
        }
        setMcpStatusValue(MCPServerStatus::listening, mcpEndpoint());
        return;
    }
    try {
        spawnDetached(installed, {kHTTPArgument, "--port", std::to_string(m_deps.mcpPort)});
    } catch (const std::exception& e) {
        setMcpStatusValue(MCPServerStatus::error, std::string(e.what()));
        return;
    }
    try {
        loadServiceUnit();
    } catch (...) {
        // Without a unit the directly started server still serves.
    }
    QTimer::singleShot(m_deps.startRecheckDelay, this, [this] { refreshMCPStatus(); });
}

void AppModel::stopMCPServer() {
    unloadServiceUnit();
    const fs::path server = m_deps.installedServerPath();
    try {
        (void)killOwnProcesses(server, kHTTPArgument);
    } catch (...) {
        // A scan that cannot run kills nothing.
    }
    const auto deadline = std::chrono::steady_clock::now() + m_deps.stopWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        bool running = false;
        try {
            running = !findOwnProcesses(server, kHTTPArgument).empty();
        } catch (...) {
            running = false;
        }
        if (!running) break;
        std::this_thread::sleep_for(m_deps.stopWaitStep);
    }
}

void AppModel::copyMCPURL() {
    if (m_deps.setClipboardText) m_deps.setClipboardText(mcpEndpoint());
}

}  // namespace qelt
