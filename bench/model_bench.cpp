// App model benchmark.
//
// 1. Start-up to ready: building the model over the large generated account
//    (warehouse open, tracked apps and selection, the outcome cards of the
//    selected app published), against opening and closing the warehouse
//    alone. Rounds alternate between the two sides.
// 2. forceSync to sync start: from an agent's tool call (the server runtime
//    queues the request and hands a start of the app over to the running
//    instance) to the first status row of that app turning "syncing",
//    against the app's own sync button (syncAll) to the same moment. Rounds
//    alternate; the fake App Store Connect answers at once.
//
// Usage: model_bench [rounds=7]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "lib/BenchStats.h"
#include "core/CredentialStore.h"
#include "lib/LargeAccount.h"
#include "model/AppModel.h"
#include "model/SingleInstance.h"
#include "server/QeltMCPRuntime.h"
#include "support/FakeAppStoreConnect.h"
#include "support/TempWarehouse.h"

using namespace qelt;
using namespace qelt::test;

namespace {

using qelt::bench::median;

using SteadyClock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// Serves events until `done` holds (60 s at most).
bool serveUntil(const std::function<bool()>& done) {
    const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (SteadyClock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

AppModelDependencies dependencies(const TempWarehouse& tw, std::shared_ptr<UserDefaults> defaults) {
    AppModelDependencies deps;
    deps.secrets = tw.secrets();
    deps.defaults = std::move(defaults);
    const auto path = tw.path();
    deps.warehousePath = [path] { return path; };
    deps.installServer = []() -> std::filesystem::path { throw QeltError("not installed in the benchmark"); };
    deps.installedServerPath = [dir = tw.dir()] { return dir / "qelt-mcp"; };
    deps.writeServiceUnit = [] {};
    deps.systemctl.program = "/bin/false";
    deps.systemctl.runner = [](const std::filesystem::path&, const std::vector<std::string>&) { return ProcessResult{}; };
    deps.mcpPort = 9;  // nothing listens: the probe is refused at once
    return deps;
}

// Hands a start of the app over to the running instance, as the real waker's
// `Korvani --background` does.
class HandOverWaker final : public AppWaker {
public:
    explicit HandOverWaker(QString socket) : m_socket(std::move(socket)) {}
    void wakeApp() noexcept override {
        SingleInstance second(m_socket);
        (void)second.claim({QStringLiteral("--background")});
    }

private:
    QString m_socket;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    // ---- 1. Start-up to ready over the large account ----
    TempWarehouse tw;
    bench::LargeAccountOptions options;
    const auto acct = bench::generateLargeAccount(tw.warehouse(), options);
    tw.warehouse().close();
    std::printf("large account: %lld rows, %zu apps\n", static_cast<long long>(acct.totalRows()), acct.apps.size());

    std::vector<double> openOnly, modelReady;
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool modelSide = (round + side) % 2 == 1;  // alternate which side goes first
            const auto t0 = SteadyClock::now();
            if (modelSide) {
                AppModel model(dependencies(tw, makeInMemoryUserDefaults()));
                if (!serveUntil([&] { return model.outcomes().has_value(); })) {
                    std::fprintf(stderr, "the outcomes never arrived\n");
                    return 1;
                }
                modelReady.push_back(Millis(SteadyClock::now() - t0).count());
            } else {
                auto w = Warehouse::open(tw.path(), tw.secrets());
                w->close();
                openOnly.push_back(Millis(SteadyClock::now() - t0).count());
            }
        }
    }
    std::printf("%-44s model %9.1f ms | warehouse open alone %8.1f ms | ratio %.2f\n",
                "start-up to ready (apps, selection, outcomes)", median(modelReady), median(openOnly),
                median(modelReady) / median(openOnly));

    // ---- 2. forceSync tool call to the start of that app's sync ----
    FakeAppStoreConnect fake;
    TempWarehouse small;
    small.warehouse().setTrackedApps({{"100", "Bench App", "com.example.bench", std::nullopt}});
    small.warehouse().close();
    CredentialStore(small.secrets()).save(fake.credentials());
    auto deps = dependencies(small, makeInMemoryUserDefaults());
    deps.clientOptions = fake.clientOptions();
    AppModel model(std::move(deps));
    int runs = 0;
    bool passRunning = true;
    QObject::connect(&model, &AppModel::syncRunFinished, [&] { ++runs; });
    QObject::connect(&model, &AppModel::pollPassFinished, [&] { passRunning = false; });
    serveUntil([&] { return runs == 1 && !passRunning; });

    const QString socket = QString::fromStdString((small.dir() / "instance.sock").string());
    SingleInstance instance(socket);
    if (instance.claim({}) != SingleInstance::Role::primary) {
        std::fprintf(stderr, "no instance socket\n");
        return 1;
    }
    QObject::connect(&instance, &SingleInstance::messageReceived, &model, &AppModel::handleSecondStart);

    auto serverSide = Warehouse::open(small.path(), small.secrets());
    QeltMCPRuntime runtime(*serverSide, std::nullopt, std::make_shared<HandOverWaker>(socket));

    // The reviews job's own first publication (not the model's "Starting…"
    // or "<app>…" marks).
    const auto reviewsSyncing = [&] {
        const SourceStatus& row = model.statusStore().status(DataSourceKind::reviews);
        return row.state == SyncSourceState::syncing && row.detail != std::optional<std::string>("Starting\u2026") &&
               row.detail != std::optional<std::string>("Bench App\u2026");
    };
    const auto idle = [&] { return !model.statusStore().isAnySyncing(); };

    std::vector<double> viaTool, viaButton;
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool toolSide = (round + side) % 2 == 0;
            serveUntil(idle);
            serveUntil([&] { return !passRunning; });
            // Wait for the previous run's last rows to land.
            serveUntil([&] { return model.statusStore().status(DataSourceKind::reviews).state != SyncSourceState::syncing; });
            const auto t0 = SteadyClock::now();
            if (toolSide) {
                passRunning = true;
                std::thread call([&] {
                    (void)runtime.callTool("qelt_sync_status", {{"appId", "100"}, {"forceSync", true}});
                });
                serveUntil(reviewsSyncing);
                viaTool.push_back(Millis(SteadyClock::now() - t0).count());
                call.join();
                serveUntil([&] { return !passRunning; });
            } else {
                const int before = runs;
                model.syncAll();
                serveUntil(reviewsSyncing);
                viaButton.push_back(Millis(SteadyClock::now() - t0).count());
                serveUntil([&] { return runs > before; });
            }
        }
    }
    serverSide->close();
    std::printf("%-44s tool call %8.2f ms | sync button %8.2f ms | ratio %.2f\n",
                "forceSync to the start of the app's sync", median(viaTool), median(viaButton),
                median(viaTool) / median(viaButton));
    return 0;
}
