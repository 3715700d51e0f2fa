#include "model/AppModel.h"
#include "model/ModelWorkers.h"

#include <filesystem>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include "base/Errors.h"
#include "core/CredentialStore.h"
#include "engine/SyncEngine.h"
#include "warehouse/Warehouse.h"
#include "warehouse/WarehouseKeyStore.h"

namespace fs = std::filesystem;

namespace qelt {

// ---- Start-up ---------------------------------------------------------------------------

struct AppModel::StartupRead {
    // The credentials when they loaded (credentialsPresent).
    std::optional<QeltCredentials> credentials;
    // Set when the keyring could not be read: the credentials are unknown.
    std::optional<std::string> keyringError;
    std::shared_ptr<Warehouse> warehouse;
    std::exception_ptr openError;  // why there is no warehouse
    bool wroteOwed = false;        // the warehouse holds what a failed reset kept
};

void AppModel::writeKept(Warehouse& warehouse, const ResetKept& kept) {
    if (!kept.apps.empty()) warehouse.setTrackedApps(kept.apps);
    if (kept.selectedId) warehouse.setSetting(kSelectedAppKey, *kept.selectedId);
    warehouse.setSetting(kMcpEnabledKey, kept.mcpEnabled ? "true" : "false");
}

bool AppModel::storeKept(UserDefaults& defaults, const std::optional<ResetKept>& kept) {
    if (!kept) return defaults.setText(kResetKeptDefaultsKey, std::nullopt);
    nlohmann::json apps = nlohmann::json::array();
    for (const auto& app : kept->apps) apps.push_back(app);
    nlohmann::json text = {{"apps", std::move(apps)}, {"mcpEnabled", kept->mcpEnabled}};
    if (kept->selectedId) text["selectedAppId"] = *kept->selectedId;
    return defaults.setText(kResetKeptDefaultsKey, text.dump());
}

std::optional<AppModel::ResetKept> AppModel::storedKept(const UserDefaults& defaults) {
    const auto text = defaults.textValue(kResetKeptDefaultsKey);
    if (!text) return std::nullopt;
    try {
        const auto json = nlohmann::json::parse(*text);
        ResetKept kept;
        for (const auto& app : json.at("apps")) kept.apps.push_back(app.get<QeltAppSummary>());
        if (const auto it = json.find("selectedAppId"); it != json.end()) kept.selectedId = it->get<std::string>();
        kept.mcpEnabled = json.at("mcpEnabled").get<bool>();
        return kept;
    } catch (const std::exception&) {
        // Not ours to read: as if nothing were owed.
        return std::nullopt;
    }
}

AppModel::StartupRead AppModel::readForStartup(const std::shared_ptr<SecretStore>& secrets,
                                               const std::shared_ptr<UserDefaults>& defaults,
                                               const std::function<std::filesystem::path()>& warehousePath,
                                               const std::shared_ptr<const Clock>& clock,
                                               std::shared_ptr<Warehouse> open,
                                               const std::optional<ResetKept>& owed) {
    StartupRead read;
    bool keyringLocked = false;
    try {
        read.credentials = CredentialStore(secrets).load();
    } catch (const CredentialStoreError& e) {
        if (e.kind() == CredentialStoreError::Kind::Unreadable) {
            read.keyringError = e.description();
            keyringLocked = e.status() == static_cast<std::int32_t>(SecretStatus::InteractionNotAllowed);
        }
    } catch (...) {
        // Stored but not loadable: as absent (onboarding stores new ones).
    }
    read.warehouse = std::move(open);
    if (!read.warehouse && keyringLocked) {
        // The warehouse key is in the same keyring, which the user just
        // declined to unlock: asking again would bring a second, identical
        // unlock prompt. "Try again" asks once more.
        read.openError = std::make_exception_ptr(WarehouseKeyStoreError::locked());
        return read;
    }
    if (!read.warehouse) {
        try {
            read.warehouse = std::shared_ptr<Warehouse>(Warehouse::open(warehousePath(), secrets, clock));
        } catch (...) {
            read.openError = std::current_exception();
        }
    }
    if (read.warehouse && owed) {
        // Until the kept apps are in a file the model does not take one: a
        // start-up that cannot write them fails as the opening would, and
        // the next attempt writes them.
        try {
            writeKept(*read.warehouse, *owed);
            read.wroteOwed = true;
        } catch (...) {
            read.openError = std::current_exception();
            read.warehouse.reset();
        }
        // A copy left behind would be written over later changes at the next
        // start: cleared now the file holds it (a failure to clear is not).
        if (read.wroteOwed) (void)storeKept(*defaults, std::nullopt);
    }
    return read;
}

void AppModel::bootstrap() {
    finishStartup(readForStartup(m_deps.secrets, m_deps.defaults, m_deps.warehousePath, m_deps.clock, m_warehouse,
                                 m_resetOwed));
}

void AppModel::startUpInBackground(std::function<void()> then, bool announce) {
    if (announce) setStartingUp(true);
    auto workers = m_workers;
    m_workers->run([this, workers, secrets = m_deps.secrets, defaults = m_deps.defaults, path = m_deps.warehousePath,
                    clock = m_deps.clock, open = m_warehouse, owed = m_resetOwed, then = std::move(then)]() mutable {
        auto read =
            std::make_shared<StartupRead>(readForStartup(secrets, defaults, path, clock, std::move(open), owed));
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
        setBootstrapError(describeError(read.openError), startupErrorKind(read.openError));
        setStartingUp(false);
        return;
    }
    setBootstrapError(std::nullopt);
    std::optional<std::string> preferredAppId;
    if (read.wroteOwed && m_resetOwed) {
        writeUserFlag(*m_deps.defaults, UserFlag::mcpEnabled, m_resetOwed->mcpEnabled);
        preferredAppId = m_resetOwed->selectedId;
        m_resetOwed.reset();
    }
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
    if (opened || !m_syncEngine) bringUp(read.credentials, preferredAppId);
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
        requestSyncPass(false);
    }
}

void AppModel::installEngine(const QeltCredentials& credentials) {
    auto client = std::make_shared<QeltClient>(credentials, m_deps.clientOptions);
    m_syncEngine = std::make_shared<SyncEngine>(std::move(client), m_warehouse, m_statusStore.get(),
                                                m_statusStore->epoch(), m_deps.clock);
    std::erase_if(m_engines, [](const std::weak_ptr<SyncEngine>& e) { return e.expired(); });
    m_engines.push_back(m_syncEngine);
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

    // A reset after one that failed still owes the kept values (the model
    // shows no apps meanwhile): those are what it keeps.
    auto kept = std::make_shared<ResetKept>();
    if (m_resetOwed) {
        *kept = *m_resetOwed;
    } else {
        kept->apps = m_trackedApps;
        if (m_selectedApp) kept->selectedId = m_selectedApp->id;
        kept->mcpEnabled = m_mcpEnabled;
    }

    // The settings file takes the kept values before anything stops: from
    // the old file's deletion until a new file holds them, it is the only
    // copy, whatever ends this process in between. A settings file that
    // does not take them (a full or read-only folder) refuses the reset
    // while the model still runs as it was: nothing is closed, reopened or
    // synced, and the error goes to the caller.
    auto workers = m_workers;
    m_workers->run([this, workers, kept, defaults = m_deps.defaults, report = std::move(report)]() mutable {
        const bool stored = storeKept(*defaults, *kept);
        workers->post([this, kept, stored, report = std::move(report)]() mutable {
            if (stored) return replaceWarehouse(kept, std::move(report));
            setResetting(false);
            report(std::make_exception_ptr(
                BrantwellError(AppModelError::kKeptNotSaved, AppModelError::kKeptNotSavedText)));
        });
    });
}

void AppModel::replaceWarehouse(const std::shared_ptr<const ResetKept>& kept, DoneCallback report) {
    const fs::path oldPath = m_warehouse ? m_warehouse->path() : m_deps.warehousePath();
    // Kept by the model until a new file holds them, whatever fails below.
    m_resetOwed = *kept;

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
        // Not announced as a start-up: the window stays where the reset was
        // asked for, which then shows its failure.
        startUpInBackground(finish, false);
    };

    // On a worker: the old file closed (waiting for the running block), its
    // files deleted, the new one opened (key derivation, migrations) and
    // given what the reset keeps; then start-up's rest on the UI thread.
    // Statements of the old engine's jobs stop at once, so the UI thread
    // keeps serving the status changes those jobs still post meanwhile.
    if (old) old->interrupt();
    auto workers = m_workers;
    m_workers->run([this, workers, old = std::move(old), kept, oldPath, fail, report, secrets = m_deps.secrets,
                    defaults = m_deps.defaults, path = m_deps.warehousePath, clock = m_deps.clock,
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
                deleteWarehouseFiles(oldPath);
                fresh = std::shared_ptr<Warehouse>(Warehouse::open(path(), secrets, clock));
                writeKept(*fresh, *kept);
                (void)storeKept(*defaults, std::nullopt);
            } catch (...) {
                // A new file without the kept values is not handed over: the
                // recovery's start-up opens it again and writes them.
                error = std::current_exception();
                fresh.reset();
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
            if (error) return fail(error);
            m_warehouse = std::move(fresh);
            m_resetOwed.reset();
            writeUserFlag(*m_deps.defaults, UserFlag::mcpEnabled, kept->mcpEnabled);
            bringUp(credentials, kept->selectedId);
            setResetting(false);
            report(nullptr);
        });
    });
}


}  // namespace qelt
