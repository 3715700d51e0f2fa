#pragma once
// A headless app model for tests: a throw-away home folder (HOME and the XDG
// folders point into it), the warehouse key on the real keyring (as qelt-mcp
// reads it; run under scripts/with-keyring.sh), the API credentials item kept
// per test (parallel tests would otherwise share the one real item), a fake
// App Store Connect on loopback, a recording service manager, a wake monitor
// the test fires, and a probe port where nothing listens.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/AppModel.h"
#include "model/WakeMonitor.h"
#include "support/FakeAppStoreConnect.h"
#include "support/ScopedEnv.h"

namespace qelt::test {

// Records every systemctl call ("--user disable --now unit", ...) and answers
// with the status set for its verb (default 1: no user manager). An action
// set for a verb runs before the answer, on the caller's thread (a working
// manager starting the server on "restart").
class RecordingServiceManager {
public:
    [[nodiscard]] ServerInstaller::Systemctl systemctl();
    [[nodiscard]] std::vector<std::string> calls() const;
    void setStatus(const std::string& verb, int status);
    void setAction(const std::string& verb, std::function<void()> action);
    // Every verb answering 0: a user manager that works.
    void answerAll(int status);
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::map<std::string, int> m_status;
    std::map<std::string, std::function<void()>> m_actions;
    std::optional<int> m_defaultStatus;
};

class ManualWakeMonitor final : public WakeMonitor {
public:
    void fire() { Q_EMIT didWake(); }
};

// A free loopback port with nothing listening on it (bound, then released).
[[nodiscard]] std::uint16_t freeLoopbackPort();

struct ModelHome {
    ModelHome();
    ~ModelHome();
    ModelHome(const ModelHome&) = delete;
    ModelHome& operator=(const ModelHome&) = delete;

    // Dependencies on this home; build the model with them.
    [[nodiscard]] AppModelDependencies dependencies();
    [[nodiscard]] std::filesystem::path warehousePath() const;
    // Opens this home's warehouse with the model's secret store (for seeding
    // before the model starts, or reading after); skips the caller's test
    // when no keyring is reachable (returns null).
    [[nodiscard]] std::unique_ptr<Warehouse> openWarehouse();
    // Stores the fake server's credentials as the app's API credentials.
    void storeCredentials();

    std::filesystem::path dir;
    std::optional<ScopedEnv> home, dataHome, configHome;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<UserDefaults> defaults;
    FakeAppStoreConnect fake;
    RecordingServiceManager serviceManager;
    std::optional<std::string> clipboard;
    ManualWakeMonitor* wake = nullptr;  // owned by the model once made
    std::uint16_t port;
};

// The warehouse key through the system keyring, everything else in memory.
[[nodiscard]] std::shared_ptr<SecretStore> makeSplitSecretStore();
// Whether the system keyring answers (tests that need it skip otherwise).
[[nodiscard]] bool systemKeyringReachable(std::string* why = nullptr);

// Two apps whose names sort differently from their ids.
[[nodiscard]] QeltAppSummary appAlpha();
[[nodiscard]] QeltAppSummary appBeta();
[[nodiscard]] QeltAppSummary appGamma();

}  // namespace qelt::test
