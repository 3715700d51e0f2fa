#pragma once
// AppModel: the desktop app's one state object. It holds everything the views
// show or change that is not a per-source status row (those live in the
// SyncStatusStore it owns): onboarding and credential flags, tracked apps and
// the selection, outcome cards and dataset catalogue, the insights period,
// the MCP switch and the local MCP server's state. It owns the warehouse, the
// sync engine, the pending-request poll loop and the wake monitor. Views read
// its getters, listen to its signals and call its operations; they never set
// a field.
//
// Thread contract: a QObject living on the app's main (UI) thread. Every
// getter and operation is called there. Work that waits on the network, the
// engine or a warehouse close runs on worker threads and comes back as queued
// calls; a result for a destroyed context object is dropped. Start-up's
// blocking half (the credential item and the warehouse key from the keyring,
// the key derivation, migrations and start-up repair) runs on a worker when
// the dependencies ask for it (the app does: its window shows first), and so
// does a reset's reopening; the rest of start-up then runs here in the same
// order. The synchronous steps the model does keep on the UI thread are
// short: warehouse reads and writes of settings and tracked apps. The MCP
// server control (install, systemctl, probes, the stop's wait) runs on a
// worker, one step at a time in the order asked (MCPServerControl.h);
// mcpActivity() tells which step runs.
//
// Signals: each published field has its own "...Changed" signal, emitted
// after the new value is stored. changed() is emitted after any of them, and
// also one event-loop turn after any change of the status store, so a view
// that only observes the model still redraws when a status row changes.
//
// Testing: the model is built from AppModelDependencies, so tests pass an
// in-memory secret store and defaults, a temporary warehouse path, a loopback
// App Store Connect address, a recording service manager and a clipboard
// function. Widget tests put the model into given states without network or
// keyring through model/AppModelTesting.h.

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "core/Clock.h"
#include "core/QeltClient.h"
#include "core/QeltCredentials.h"
#include "core/Vocabulary.h"
#include "core/ServerInstaller.h"
#include "engine/SyncStatusStore.h"
#include "platform/SecretStore.h"
#include "queries/DataCatalogQuery.h"
#include "queries/OutcomesSnapshotQuery.h"
#include "model/UserDefaults.h"

class QTimer;

namespace qelt {

class MCPServerControl;
struct MCPServerOutcome;
class SyncEngine;
class Warehouse;
struct SamplePrompt;
class WakeMonitor;

// ---- MCPServerStatus ----------------------------------------------------------

// The local MCP server's state as the app shows it.
enum class MCPServerStatus {
    listening,
    stopped,
    error,
};
// "listening", "stopped", "error".
[[nodiscard]] std::string_view rawValue(MCPServerStatus status) noexcept;
// "Listening", "Stopped", "Error".
[[nodiscard]] std::string_view label(MCPServerStatus status) noexcept;
// Exactly the three raw values; none for any other text.
[[nodiscard]] std::optional<MCPServerStatus> mcpServerStatusFromRawValue(std::string_view text) noexcept;

// Who keeps the server running: the systemd user unit, or (where no user
// manager answers) the app itself, only while it runs.
enum class MCPSupervisor {
    serviceManager,
    app,
};

// The server control step under way on the model's worker.
enum class MCPActivity {
    idle,
    starting,
    stopping,
};

// ---- Errors made by the model --------------------------------------------------
//
// Thrown as BrantwellError (domain "Brantwell") with these codes; the text is
// the error's description.
namespace AppModelError {
inline constexpr int kWarehouseNotReady = 1;     // "Warehouse not ready"
inline constexpr int kKeepOneTrackedApp = 2;     // "Keep at least one tracked app."
inline constexpr int kResetAlreadyRunning = 3;   // "A warehouse reset is already running."
inline constexpr int kFilesNotDeleted = 4;       // "Could not delete the warehouse files. Quit Korvani and try again."
inline constexpr int kKeptNotSaved = 5;          // kKeptNotSavedText
inline constexpr const char* kWarehouseNotReadyText = "Warehouse not ready";
inline constexpr const char* kKeepOneTrackedAppText = "Keep at least one tracked app.";
inline constexpr const char* kResetAlreadyRunningText = "A warehouse reset is already running.";
inline constexpr const char* kFilesNotDeletedText = "Could not delete the warehouse files. Quit Korvani and try again.";
// The settings file could not take what a reset keeps, so the old file stays.
inline constexpr const char* kKeptNotSavedText =
    "Could not save the tracked apps before the reset, so nothing was deleted.";
}  // namespace AppModelError

// The user-facing description of any failure the model reports (what() of
// a std::exception, a generic text otherwise); empty for a null pointer.
[[nodiscard]] std::string describeError(const std::exception_ptr& error);
// The Brantwell code of a model-made failure, none for every other error.
[[nodiscard]] std::optional<int> brantwellCode(const std::exception_ptr& error);

// What kind of failure kept start-up from opening the warehouse, so the
// views say the way out that fits it.
enum class StartupErrorKind {
    keyring,   // the keyring (the warehouse key's item) could not be read or written
    damaged,   // the file is damaged, or the key does not open it
    diskFull,  // no room for what the opening writes
    other,
};
[[nodiscard]] StartupErrorKind startupErrorKind(const std::exception_ptr& error);

// ---- Faults of the open warehouse ----------------------------------------------

// A fault of the open warehouse met while the app runs (bootstrapError holds
// an opening that failed).
struct WarehouseFault {
    enum class Kind {
        fileGone,      // the file was deleted from its folder
        fileReplaced,  // another file stands at its path now
        repairFailed,  // sources left "syncing" by an ended sync could not be repaired
    };
    Kind kind = Kind::fileGone;
    std::string detail;  // the file's path, or the repair's error
    bool operator==(const WarehouseFault&) const = default;
};

// ---- Why a sync did not start -----------------------------------------------------

// Why a sync asked for started nothing, so the view that asked can say so.
enum class SyncRefusal {
    opening,           // start-up or a reset is opening the warehouse
    warehouseNotOpen,  // start-up could not open it (bootstrapError)
    fileGone,          // the warehouse's file was deleted while the app ran
    fileReplaced,      // another file stands at its path now
    noTrackedApps,
    noSelectedApp,     // a single source's sync needs the app it is for
    noCredentials,     // no App Store Connect client to sync with
};

// ---- Dependencies ---------------------------------------------------------------

struct AppModelDependencies {
    // The secret store of the warehouse key and of the API credentials.
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<UserDefaults> defaults;
    // Where the warehouse lives; QeltPaths::warehousePath() in the app.
    std::function<std::filesystem::path()> warehousePath;
    std::shared_ptr<const Clock> clock = systemClock();
    // The App Store Connect client's settings (tests point baseURL at the
    // fake server on loopback).
    QeltClientOptions clientOptions;

    // ---- The local MCP server ----
    // Installs the server executable and returns the installed path
    // (ServerInstaller::installMCPHelper() in the app). Throws on failure.
    std::function<std::filesystem::path()> installServer;
    // Where the installed server lives (QeltPaths::mcpHelperPath()); a stop
    // ends this user's processes of exactly this file started with "--http".
    std::function<std::filesystem::path()> installedServerPath;
    // Writes the service manager's unit (ServerInstaller::writeMCPLaunchAgentUnit()).
    std::function<void()> writeServiceUnit;
    // Where the server the app starts itself writes its output
    // (QeltPaths::mcpServerLogPath() when empty), and where the unit sends
    // its standard error (ServerInstaller::launchAgentErrorLogPath() when
    // empty): a failed start shows the first line written there.
    std::function<std::filesystem::path()> serverLogPath;
    std::function<std::filesystem::path()> serviceUnitLogPath;
    // `systemctl --user`; tests give it a recording runner.
    ServerInstaller::Systemctl systemctl;
    // The loopback port the server listens on (18742 in the app).
    std::uint16_t mcpPort = 18742;
    // Replaces the clipboard's content with the text (QClipboard in the app).
    std::function<void(const std::string&)> setClipboardText;

    // ---- Wake ----
    // Builds the wake monitor the first startPolling() registers; none makes
    // no monitor (a model without wake events).
    std::function<std::unique_ptr<WakeMonitor>(QObject* parent)> makeWakeMonitor;

    // ---- Timing ----
    std::chrono::milliseconds pollInterval{30000};     // between poll passes
    std::chrono::milliseconds startWaitLimit{5000};    // how long a start waits for the server to answer
    std::chrono::milliseconds stopWaitLimit{2000};     // how long a stop waits for the server to exit
    std::chrono::milliseconds stopWaitStep{50};

    // False builds the model without running start-up (widget tests then set
    // its state through AppModelTesting.h).
    bool bootstrapOnCreate = true;
    // With bootstrapOnCreate: true runs start-up's keyring and warehouse
    // steps on a worker (isStartingUp() until its result is published), so
    // the constructor returns at once; false runs all of start-up before the
    // constructor returns.
    bool startUpInBackground = false;

    // The app's own: the system secret store, QSettings, the standard paths,
    // the installer, systemctl, the logind/clock wake monitor. The clipboard
    // function is left empty: the desktop app sets it (QtGui is not linked here).
    [[nodiscard]] static AppModelDependencies system();
};

// ---- The model --------------------------------------------------------------------

class AppModel final : public QObject {
    Q_OBJECT

public:
    // Builds a model and, unless dependencies.bootstrapOnCreate is false,
    // runs start-up (to the end, or in the background: startUpInBackground).
    // Never throws for a warehouse that cannot be opened (that only sets
    // bootstrapError()). The app's main owns its one model; tests build their
    // own. The destructor stops the engines and joins every worker thread.
    explicit AppModel(AppModelDependencies dependencies, QObject* parent = nullptr);
    ~AppModel() override;
    Q_DISABLE_COPY_MOVE(AppModel)

    // Warehouse settings keys (the user defaults' are in kUserFlags).
    static constexpr const char* kMcpEnabledKey = "mcp_enabled";
    static constexpr const char* kSelectedAppKey = "selected_app_id";
    // User-defaults key of what a reset keeps while no warehouse holds it
    // (a JSON text; absent otherwise), so a quit in between loses nothing.
    static constexpr const char* kResetKeptDefaultsKey = "resetKeptValues";
    // "Off — Cursor and VS Code tools unavailable until you turn MCP on."
    static constexpr const char* kMcpOffDetail =
        "Off \u2014 Cursor and VS Code tools unavailable until you turn MCP on.";
    // The insights periods the cards offer; 30 is the default and fallback.
    static constexpr int kInsightsPeriods[] = {7, 30, 90, 365};

    // ---- Published state ----
    [[nodiscard]] bool hasCompletedOnboarding() const noexcept { return m_hasCompletedOnboarding; }
    [[nodiscard]] bool credentialsPresent() const noexcept { return m_credentialsPresent; }
    [[nodiscard]] const std::vector<QeltAppSummary>& trackedApps() const noexcept { return m_trackedApps; }
    [[nodiscard]] const std::optional<QeltAppSummary>& selectedApp() const noexcept { return m_selectedApp; }
    [[nodiscard]] const std::optional<std::string>& bootstrapError() const noexcept { return m_bootstrapError; }
    // The kind of bootstrapError (other while there is none).
    [[nodiscard]] StartupErrorKind bootstrapErrorKind() const noexcept { return m_bootstrapErrorKind; }
    // Set when the opening could not repair interrupted syncs, or when the
    // warehouse's file is found deleted or replaced (looked at before each
    // poll pass and each sync; nothing is then synced or written until a
    // reset). Cleared by a warehouse reset.
    [[nodiscard]] const std::optional<WarehouseFault>& warehouseFault() const noexcept { return m_warehouseFault; }
    [[nodiscard]] bool mcpEnabled() const noexcept { return m_mcpEnabled; }
    [[nodiscard]] MCPServerStatus mcpStatus() const noexcept { return m_mcpStatus; }
    [[nodiscard]] const std::optional<std::string>& mcpStatusDetail() const noexcept { return m_mcpStatusDetail; }
    // mcpStatusDetail() with nothing cut, when that shows the server's line
    // cut short (none otherwise).
    [[nodiscard]] const std::optional<std::string>& mcpStatusWholeDetail() const noexcept {
        return m_mcpStatusWholeDetail;
    }
    // Who keeps the server running, once a start found out (with mcpStatus).
    [[nodiscard]] std::optional<MCPSupervisor> mcpSupervisor() const noexcept { return m_mcpSupervisor; }
    [[nodiscard]] MCPActivity mcpActivity() const noexcept { return m_mcpActivity; }
    // A control step runs or waits (status refreshes included), or the
    // switch's last change is still being stored.
    [[nodiscard]] bool isMCPControlBusy() const noexcept {
        return m_mcpStepRunning || !m_mcpQueue.empty() || m_mcpSwitchWrites > 0;
    }
    [[nodiscard]] const std::optional<OutcomesSnapshot>& outcomes() const noexcept { return m_outcomes; }
    [[nodiscard]] const std::optional<DataCatalogResult>& catalog() const noexcept { return m_catalog; }
    [[nodiscard]] int insightsPeriodDays() const noexcept { return m_insightsPeriodDays; }
    // The same store for the model's whole life.
    [[nodiscard]] SyncStatusStore& statusStore() noexcept { return *m_statusStore; }
    // True while resetWarehouse() runs.
    [[nodiscard]] bool isResettingWarehouse() const noexcept { return m_resetting; }
    // True while a background start-up (or its retry) reads the keyring and
    // opens the warehouse; the other published fields then keep their values
    // at creation until it ends.
    [[nodiscard]] bool isStartingUp() const noexcept { return m_startingUp; }
    // Why the keyring could not be read at start-up (locked, unreachable,
    // failing), so the credentials are unknown rather than absent; none when
    // it was read, whatever it held.
    [[nodiscard]] const std::optional<std::string>& keyringError() const noexcept { return m_keyringError; }
    // The App Store Connect client settings the model's clients use (the
    // onboarding checks use the same).
    [[nodiscard]] const QeltClientOptions& clientOptions() const noexcept { return m_deps.clientOptions; }

    // ---- What the model holds (read by tests and the app shell) ----
    [[nodiscard]] std::shared_ptr<Warehouse> warehouse() const noexcept { return m_warehouse; }
    [[nodiscard]] std::shared_ptr<SyncEngine> syncEngine() const noexcept { return m_syncEngine; }
    [[nodiscard]] bool isPolling() const noexcept { return m_pollActive; }
    [[nodiscard]] bool hasWakeMonitor() const noexcept { return m_wakeMonitor != nullptr; }
    // The endpoint the server answers on: "http://127.0.0.1:<port>/mcp".
    [[nodiscard]] std::string mcpEndpoint() const;

    // ---- User defaults ----
    // A flag of the user defaults (its default when unset). These read and
    // write the store only and emit nothing; the flags the model publishes
    // (hasCompletedOnboarding, mcpEnabled) change through its operations.
    [[nodiscard]] bool userFlag(UserFlag flag) const;
    // Stores the value at once.
    void setUserFlag(UserFlag flag, bool value);

    // ---- Tracked apps, selection and outcomes ----
    // Starts a new outcome computation for the selected app and period on a
    // worker; a newer computation supersedes it (only the latest publishes).
    void refreshOutcomes();
    // Whether a sample question can be answered from the current catalogue
    // ("unknown" while there is none).
    [[nodiscard]] PromptReadiness readiness(const SamplePrompt& prompt) const;
    // 7, 30, 90 or 365; anything else means 30. An unchanged value does nothing.
    void setInsightsPeriod(int days);
    // Does nothing unless an app with the same id is tracked.
    void selectApp(const QeltAppSummary& app);
    void selectApp(const std::string& id);
    // Replaces the tracked apps. Throws BrantwellError 1 (no warehouse), 2
    // (empty list) or the warehouse's error.
    void saveTrackedApps(const std::vector<QeltAppSummary>& apps);
    // Single-app changes (the views use saveTrackedApps). Throw as above; removing
    // checks "at least one" before "warehouse ready".
    void addTrackedApp(const QeltAppSummary& app);
    void removeTrackedApp(const std::string& id);
    // The account's apps from App Store Connect, listed on a worker with a
    // client of its own. `done` runs on `context`'s thread (dropped when the
    // context is gone) with the apps, or with the credential store's or the
    // client's error.
    using AppsCallback = std::function<void(std::vector<QeltAppSummary> apps, std::exception_ptr error)>;
    void fetchAccountApps(QObject* context, AppsCallback done);

    // ---- Onboarding, credentials, reset ----
    // Stores the credentials and apps, raises the flags, builds client and
    // engine, starts polling and a sync of every app. Throws the credential
    // store's error, BrantwellError 1, or the warehouse's error; a throw leaves
    // the steps before it done.
    void completeOnboarding(const QeltCredentials& credentials, const std::vector<QeltAppSummary>& apps);
    // Forgets the API credentials (a missing item is no error) and lowers both
    // flags. Throws the credential store's error.
    void clearCredentials();
    // Wipes and recreates the warehouse, keeping tracked apps, selection and
    // the MCP switch, then starts everything again. Returns at once; `done`
    // runs on `context`'s thread with null on success or the first failure
    // (after the recovery ran). A reset asked for while one runs is refused
    // with BrantwellError 3 and changes nothing; so is one whose kept values
    // the settings file does not take, with BrantwellError 5: the model goes
    // on as it was, nothing stopped or reopened. When it fails (a full disk),
    // what it keeps stays with the model and goes into the warehouse the
    // next start-up opens (the recovery's, or a retryStartUp()).
    using DoneCallback = std::function<void(std::exception_ptr error)>;
    void resetWarehouse(QObject* context, DoneCallback done);

    // Runs start-up again, its blocking half on a worker, after the keyring
    // could not be read or the warehouse could not be opened (a locked
    // keyring is asked to unlock once per attempt). An open warehouse is
    // kept. Does nothing otherwise, or while start-up or a reset runs.
    void retryStartUp();

    // ---- Sync triggers ----
    // Every tracked app, one after another. Starts nothing without an engine
    // or apps, or with the warehouse not open or no longer at its path, and
    // then returns why (none when the sync started or will). One pass runs at
    // a time: asked for while one runs (or a single source syncs), it runs
    // once after it, however often it was asked for; the status store says
    // syncing until the last one ended.
    std::optional<SyncRefusal> syncAll();
    // One data source of the selected app; returns as syncAll() does. Asked
    // for during a pass, it runs after that pass (or is part of the next).
    std::optional<SyncRefusal> sync(DataSourceKind source);
    // Why syncAll() would start nothing now, from what the model knows
    // without looking at the file (syncAll() also checks that it is still
    // the one opened); none when it would start.
    [[nodiscard]] std::optional<SyncRefusal> syncAllRefusal() const;
    // (Re)starts the pending-request poll loop (first pass at once) and
    // registers the wake monitor once.
    void startPolling();
    // Runs a poll pass now when the loop runs and no pass is under way (a
    // second start of the app hands over to this one, e.g. after an agent
    // queued a sync request); the loop's next pass follows the usual
    // interval after it.
    void pollNow();
    // A second start of the app handed its arguments to this instance.
    void handleSecondStart(const QStringList& arguments);

    // ---- Local MCP server ----
    // Each returns at once: the step is queued for the model's worker, runs
    // after the steps asked before it, and its outcome is published on the
    // UI thread (mcpStatusChanged). A refresh asked while other steps run
    // or wait runs once after them (refreshes waiting together are one), so
    // what it shows is read after them; a switch change while one runs is
    // queued, never lost, and a refresh started before it does not publish.
    //
    // A probe; when the switch is on and the app supervises the server
    // (no user manager), a server found gone is started again.
    void refreshMCPStatus();
    // The same (kept for views that poll every few seconds).
    void refreshMCPStatusInBackground();
    // Publishes the switch at once and stores it on a worker (busy until
    // stored), then queues a start or a stop.
    void setMCPEnabled(bool on);
    // Puts the endpoint on the clipboard through the injected function.
    void copyMCPURL();
    void startMCPServer();
    void stopMCPServer();

Q_SIGNALS:
    void hasCompletedOnboardingChanged();
    void credentialsPresentChanged();
    void trackedAppsChanged();
    void selectedAppChanged();
    void bootstrapErrorChanged();
    void warehouseFaultChanged();
    void mcpEnabledChanged();
    void mcpStatusChanged();  // mcpStatus, mcpStatusDetail or mcpSupervisor
    void mcpActivityChanged();
    void outcomesChanged();   // outcomes and catalog, always together
    void insightsPeriodDaysChanged();
    void resettingWarehouseChanged();
    void startingUpChanged();
    void keyringErrorChanged();
    // Any change of the model, or (one turn later) of the status store.
    void changed();

    // ---- Progress signals (tests, the benchmark, the app shell) ----
    void pollPassFinished();
    // A syncTrackedApps run ended; `completed` is false when a reset stopped it.
    void syncRunFinished(bool completed);

private:
    friend class AppModelTesting;

    struct StartupRead;
    // What a warehouse reset keeps, taken when it starts.
    struct ResetKept {
        std::vector<QeltAppSummary> apps;
        std::optional<std::string> selectedId;
        bool mcpEnabled = false;
    };
    // Writes what a reset keeps into the warehouse; throws its error.
    static void writeKept(Warehouse& warehouse, const ResetKept& kept);
    // What a reset keeps in the user defaults (kResetKeptDefaultsKey): stored
    // (none clears it; false when the store did not take it) and read back
    // (none when absent or unreadable).
    static bool storeKept(UserDefaults& defaults, const std::optional<ResetKept>& kept);
    [[nodiscard]] static std::optional<ResetKept> storedKept(const UserDefaults& defaults);
    // Start-up's blocking half, safe on any thread: the credentials, then the
    // warehouse (none opened when `open` is set), given what a failed reset
    // still owes it (`owed`; a failure to write it fails the opening; once
    // written, the copy in `defaults` is cleared).
    [[nodiscard]] static StartupRead readForStartup(const std::shared_ptr<SecretStore>& secrets,
                                                    const std::shared_ptr<UserDefaults>& defaults,
                                                    const std::function<std::filesystem::path()>& warehousePath,
                                                    const std::shared_ptr<const Clock>& clock,
                                                    std::shared_ptr<Warehouse> open,
                                                    const std::optional<ResetKept>& owed);
    // Runs start-up with readForStartup on a worker; `then` runs after it.
    // `announce` publishes isStartingUp() meanwhile (the window then shows
    // "Opening…"); a reset's recovery runs without it.
    void startUpInBackground(std::function<void()> then, bool announce = true);
    // A reset's second half, once the settings file holds `kept`: stops what
    // uses the old file, deletes it, opens the new one and brings the model
    // up again (or runs the recovery), then reports to `report`.
    void replaceWarehouse(const std::shared_ptr<const ResetKept>& kept, DoneCallback report);
    // Start-up to the end on this thread (the constructor's synchronous form).
    void bootstrap();
    // Start-up's rest, on the UI thread, with what readForStartup found.
    void finishStartup(StartupRead read);
    // Start-up from an open warehouse: tracked apps and selection, the MCP
    // switch and server, then (with credentials) engine, polling and the
    // first sync. Shared by start-up and a reset's rebuild.
    void bringUp(const std::optional<QeltCredentials>& credentials, const std::optional<std::string>& preferredAppId);
    void reloadTrackedApps(const std::optional<std::string>& preferredAppId);
    void refreshStatusRows(const std::string& appId);
    void syncTrackedApps(std::shared_ptr<SyncEngine> engine);
    void markStarting(DataSourceKind kind, const std::string& detail);
    // A sync's work ended by `error`, past every job's own failure handling:
    // of `kinds`, the rows still "syncing" show it.
    void showSyncFailure(std::span<const DataSourceKind> kinds, std::exception_ptr error);
    // The model's syncs of the store epoch noted: a pass of every tracked app
    // runs (from the moment it is asked for), another is due after it, single
    // sources asked for during a pass are due after it, and how many
    // single-source syncs run (a pass waits for them).
    struct SyncTurns {
        std::uint64_t epoch = 0;
        bool passRunning = false;
        bool passDue = false;
        std::vector<std::pair<DataSourceKind, QeltAppSummary>> sourcesDue;
        int sourcesRunning = 0;
    };
    // One pass of every tracked app at a time: asked for while a pass or a
    // single source runs, it follows them once (m_syncTurns).
    void requestSyncPass(bool markRowsStarting);
    void endSyncPass(std::uint64_t epoch);
    void startSourceSync(DataSourceKind source, const QeltAppSummary& app);
    void endSourceSync(std::uint64_t epoch);
    // m_syncTurns of the store's epoch (emptied after a reset), and the
    // store told whether a sync is under way.
    SyncTurns& currentSyncTurns();
    void publishSyncUnderWay();
    // Whether the warehouse's file is still the one opened; when not, sets
    // warehouseFault and ends the poll loop. False without a warehouse.
    bool warehouseFileInPlace();
    // What keeps any sync from starting, before the apps are looked at.
    [[nodiscard]] std::optional<SyncRefusal> warehouseRefusal() const;
    // warehouseRefusal(), then the file itself looked at.
    std::optional<SyncRefusal> checkedWarehouseRefusal();
    void schedulePollPass(std::chrono::milliseconds delay);
    void runPollPass(std::uint64_t pollGeneration);
    void installEngine(const QeltCredentials& credentials);
    bool isMCPEnabled(Warehouse& warehouse);
    struct MCPSwitchWrite;
    void persistMCPEnabled(bool on);
    enum class MCPStep { start, stop, refresh };
    void enqueueMCPStep(MCPStep step);
    void runNextMCPStep();
    void finishMCPStep(MCPStep step, const MCPServerOutcome& outcome, std::uint64_t generation);
    void setMcpActivityValue(MCPActivity activity);
    void finishReset(std::exception_ptr error);

    // Setters that emit the field's signal and changed() on a real change.
    void setHasCompletedOnboarding(bool value);
    void setCredentialsPresent(bool value);
    void setTrackedAppsValue(std::vector<QeltAppSummary> apps);
    void setSelectedAppValue(std::optional<QeltAppSummary> app);
    void setBootstrapError(std::optional<std::string> error, StartupErrorKind kind = StartupErrorKind::other);
    void setWarehouseFault(std::optional<WarehouseFault> fault);
    void setMcpEnabledValue(bool value);
    void setMcpStatusValue(MCPServerStatus status, std::optional<std::string> detail,
                           std::optional<std::string> wholeDetail = std::nullopt);
    void setOutcomesValue(std::optional<OutcomesSnapshot> outcomes, std::optional<DataCatalogResult> catalog);
    void setInsightsPeriodValue(int days);
    void setResetting(bool value);
    void setStartingUp(bool value);
    void setKeyringError(std::optional<std::string> error);

    AppModelDependencies m_deps;
    std::unique_ptr<SyncStatusStore> m_statusStore;

    bool m_hasCompletedOnboarding = false;
    bool m_credentialsPresent = false;
    std::vector<QeltAppSummary> m_trackedApps;
    std::optional<QeltAppSummary> m_selectedApp;
    std::optional<std::string> m_bootstrapError;
    StartupErrorKind m_bootstrapErrorKind = StartupErrorKind::other;
    std::optional<WarehouseFault> m_warehouseFault;
    bool m_mcpEnabled = false;
    MCPServerStatus m_mcpStatus = MCPServerStatus::stopped;
    std::optional<std::string> m_mcpStatusDetail;
    std::optional<std::string> m_mcpStatusWholeDetail;
    std::optional<MCPSupervisor> m_mcpSupervisor;
    MCPActivity m_mcpActivity = MCPActivity::idle;
    // The control steps asked for and not yet started, oldest first, and
    // whether one runs on the worker now.
    std::deque<MCPStep> m_mcpQueue;
    bool m_mcpStepRunning = false;
    // Runs the steps; shared with the worker running one.
    std::shared_ptr<MCPServerControl> m_mcpControl;
    // The switch's value being stored, and how many writes are under way.
    std::shared_ptr<MCPSwitchWrite> m_mcpSwitchWrite;
    int m_mcpSwitchWrites = 0;
    std::optional<OutcomesSnapshot> m_outcomes;
    std::optional<DataCatalogResult> m_catalog;
    int m_insightsPeriodDays = 30;
    // Each status refresh or switch change takes the next number; a
    // background probe publishes only while its number is the latest.
    std::uint64_t m_mcpProbeGeneration = 0;

    std::shared_ptr<Warehouse> m_warehouse;
    std::shared_ptr<SyncEngine> m_syncEngine;
    // Every engine this model built (replaced ones may still run jobs); all
    // are asked to stop when the model goes away.
    std::vector<std::weak_ptr<SyncEngine>> m_engines;
    // Each refreshOutcomes() takes the next number; only the latest publishes.
    std::uint64_t m_outcomesGeneration = 0;
    // Each startPolling() (or reset) takes the next number; a pass or timer of
    // an older loop ends it.
    std::uint64_t m_pollGeneration = 0;
    bool m_pollActive = false;
    bool m_pollPassRunning = false;
    QTimer* m_pollTimer = nullptr;
    bool m_pollAgain = false;  // a pass was asked for while one ran
    SyncTurns m_syncTurns;
    std::unique_ptr<WakeMonitor> m_wakeMonitor;
    bool m_resetting = false;
    bool m_startingUp = false;
    std::optional<std::string> m_keyringError;
    // What a failed reset kept and no warehouse holds yet (the model then
    // has none): the next start-up that opens one writes it there. Also in
    // the user defaults from before the old file goes until a file holds it,
    // so a model built after a quit owes it too.
    std::optional<ResetKept> m_resetOwed;
    // Worker threads the model started, and the guarded way back to it.
    std::shared_ptr<class ModelWorkers> m_workers;
};

}  // namespace qelt
