/*
 * Builds the surroundings an app model needs in a test and keeps them apart from the user's own
 * files. The ModelHome constructor makes a folder and points the environment into it;
 * dependencies() then hands the model callbacks that read and write that ModelHome. Those
 * callbacks hold its address, so it must outlive the model. Calls to systemctl end in the
 * recording manager, which guards its state with a mutex.
 */
#include "ModelTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SyncHarness.h"
#include "core/CredentialStore.h"
#include "support/TempWarehouse.h"
#include "warehouse/Warehouse.h"
#include "warehouse/WarehouseKeyStore.h"

namespace qelt::test {
namespace {

// Sends each item to one of two stores by the service in its key. Adding, reading, updating and
// removing an item use the same choice, so they meet in the same store. Cancelling prompts has no
// key and goes to the system store alone.
class SplitSecretStore final : public SecretStore {
public:
    SecretResult add(const SecretItemKey& key, const SecretBytes& value) override { return pick(key).add(key, value); }
    SecretResult copy(const SecretItemKey& key, SecretBytes* out) override { return pick(key).copy(key, out); }
    SecretResult update(const SecretItemKey& key, const SecretBytes& value) override {
        return pick(key).update(key, value);
    }
    SecretResult remove(const SecretItemKey& key) override { return pick(key).remove(key); }
    void cancelPrompts() override { m_system->cancelPrompts(); }

private:
    SecretStore& pick(const SecretItemKey& key) {
        return key.service == WarehouseKeyStore::kService ? *m_system : *m_memory;
    }
    std::shared_ptr<SecretStore> m_system = makeSystemSecretStore();
    std::shared_ptr<SecretStore> m_memory = makeInMemorySecretStore();
};

}  // namespace

ServerInstaller::Systemctl RecordingServiceManager::systemctl() {
    ServerInstaller::Systemctl s;
    s.program = "/usr/bin/systemctl";
    // The runner holds the manager's address, so the manager must outlive every copy of the
    // returned object.
    s.runner = [this](const std::filesystem::path&, const std::vector<std::string>& args) {
        std::string line;
        for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
        // The first argument is expected to be "--user", so the verb is the second. The arguments
        // --user, restart, unit are recorded as "--user restart unit" and looked up as "restart".
        const std::string verb = args.size() > 1 ? args[1] : std::string();
        std::function<void()> action;
        ProcessResult result;
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(line);
            const auto it = m_status.find(verb);
            // A status set for the verb wins over answerAll, and without either the answer is 1.
            // After answerAll(0) and setStatus("restart", 1), only restart fails.
            result.exitStatus = it != m_status.end() ? it->second : m_defaultStatus.value_or(1);
            if (const auto a = m_actions.find(verb); a != m_actions.end()) action = a->second;
        }
        // Runs on a copy after the lock is released, because the mutex isn't recursive and an
        // action may call back into this manager. The status is already chosen, so an action that
        // changes it affects the next call.
        if (action) action();
        return result;
    };
    return s;
}

std::vector<std::string> RecordingServiceManager::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void RecordingServiceManager::setStatus(const std::string& verb, int status) {
    std::lock_guard lock(m_mutex);
    m_status[verb] = status;
}

void RecordingServiceManager::setAction(const std::string& verb, std::function<void()> action) {
    std::lock_guard lock(m_mutex);
    m_actions[verb] = std::move(action);
}

void RecordingServiceManager::answerAll(int status) {
    std::lock_guard lock(m_mutex);
    m_defaultStatus = status;
}

// Forgets the recorded calls only; statuses and actions stay in force.
void RecordingServiceManager::clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port. getsockname then overwrites this address with the
    // real number, in network byte order.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::shared_ptr<SecretStore> makeSplitSecretStore() { return std::make_shared<SplitSecretStore>(); }

// Tests the keyring by opening a real warehouse in a scratch folder, which needs its key. The text
// in why is the last failure seen, and it may be set even when a later attempt succeeds, so it
// means something only with a false result.
bool systemKeyringReachable(std::string* why) {
    const auto dir = makeUniqueTempDir("qelt-model-probe");
    bool ok = false;
    for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
        try {
            auto w = Warehouse::open(dir / "probe.sqlite", makeSystemSecretStore());
            w->close();
            ok = true;
        } catch (const std::exception& e) {
            if (why) *why = e.what();
            // Waits 100 ms after the first failure and 100 ms longer after each further one, 1.5
            // seconds in all when the five attempts fail.
            std::this_thread::sleep_for(std::chrono::milliseconds(100 * (attempt + 1)));
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok;
}

// The comma expression makes the core application exist before the folder is created. The
// variables are set in the body, as they need the folder's path; the secret store is built before
// HOME changes.
ModelHome::ModelHome()
    : dir((coreApplication(), makeUniqueTempDir("qelt-model"))),
      secrets(makeSplitSecretStore()),
      defaults(makeInMemoryUserDefaults()),
      port(freeLoopbackPort()) {
    home.emplace("HOME", dir.string());
    dataHome.emplace("XDG_DATA_HOME", (dir / "data").string());
    configHome.emplace("XDG_CONFIG_HOME", (dir / "config").string());
}

// The folder goes while the environment still points into it, since members are destroyed after
// this body. The error code overload keeps a failed removal from throwing out of a destructor.
ModelHome::~ModelHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::filesystem::path ModelHome::warehousePath() const { return dir / "data" / "Brantwell" / "warehouse.sqlite"; }

AppModelDependencies ModelHome::dependencies() {
    AppModelDependencies deps;
    deps.secrets = secrets;
    deps.defaults = defaults;
    // The folder is created when the model asks for the path, so a new home starts without one.
    deps.warehousePath = [this] {
        std::filesystem::create_directories(warehousePath().parent_path());
        return warehousePath();
    };
    deps.clientOptions = fake.clientOptions();
    deps.installServer = []() -> std::filesystem::path {
        throw BrantwellError(BrantwellError::ServerExecutableNotFound, "qelt-mcp binary not found.");
    };
    deps.installedServerPath = [this] { return dir / ".brantwell" / "qelt-mcp"; };
    deps.writeServiceUnit = [] {};
    deps.systemctl = serviceManager.systemctl();
    deps.mcpPort = port;
    deps.setClipboardText = [this](const std::string& text) { clipboard = text; };
    deps.makeWakeMonitor = [this](QObject*) {
        auto monitor = std::make_unique<ManualWakeMonitor>();
        // The model owns the monitor and the test keeps a bare pointer to fire it. It is null
        // until the model asks for a monitor and must not be used once the model is gone.
        wake = monitor.get();
        return monitor;
    };
    deps.pollInterval = std::chrono::hours(1);  // passes run only when a test asks
    deps.serverLogPath = [this] { return dir / "state" / "Brantwell" / "qelt-mcp-http.log"; };
    return deps;
}

// Uses the same secret store object as the model, so both find the same key. It creates the folder
// itself because a test may seed data before a model exists.
std::unique_ptr<Warehouse> ModelHome::openWarehouse() {
    std::filesystem::create_directories(warehousePath().parent_path());
    return Warehouse::open(warehousePath(), secrets);
}

void ModelHome::storeCredentials() { CredentialStore(secrets).save(fake.credentials()); }

// Compared byte by byte, the lower-case name sorts after the other two; ignoring case, it comes
// first.
QeltAppSummary appAlpha() { return {"100", "alpha app", "com.example.alpha", std::nullopt}; }
QeltAppSummary appBeta() { return {"200", "Beta App", "com.example.beta", std::nullopt}; }
QeltAppSummary appGamma() { return {"300", "Gamma", "com.example.gamma", std::nullopt}; }

}  // namespace qelt::test
