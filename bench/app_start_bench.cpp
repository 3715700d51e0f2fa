// Desktop app start benchmark: from starting the Korvani process to its first
// window on screen, over the large generated account, against opening (and
// closing) the same warehouse alone in this process. Rounds alternate which
// side goes first.
//
// The app runs with a throw-away home (its warehouse, settings and instance
// socket), on the offscreen platform unless a display is set, and quits as
// soon as its window is exposed (KORVANI_EXIT_AFTER_FIRST_WINDOW). Its
// network addresses point at a closed loopback port.
//
// The warehouse key goes to the session's secret store: run it inside the
// test keyring, `scripts/with-keyring.sh build/bench/app_start_bench [rounds]`.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "lib/BenchStats.h"
#include "core/QeltPaths.h"
#include "lib/LargeAccount.h"
#include "platform/SecretStore.h"
#include "warehouse/Warehouse.h"

using namespace qelt;

namespace {

using qelt::bench::median;

using SteadyClock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    QTemporaryDir home;
    const std::filesystem::path homePath = home.path().toStdString();
    // The warehouse at the app's standard place under the throw-away home.
    setenv("HOME", homePath.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    const std::filesystem::path warehousePath = QeltPaths::warehousePath();
    auto secrets = makeSystemSecretStore();
    {
        auto warehouse = Warehouse::open(warehousePath, secrets);
        const auto acct = bench::generateLargeAccount(*warehouse, {});
        std::printf("large account: %lld rows, %zu apps\n", static_cast<long long>(acct.totalRows()), acct.apps.size());
        warehouse->close();
    }
    std::filesystem::create_directories(homePath / ".config" / "Brantwell");
    std::ofstream(homePath / ".config" / "Brantwell" / "Korvani.conf")
        << "[General]\nappStoreConnectBaseURL=http://127.0.0.1:9/\nappStoreLookupBaseURL=http://127.0.0.1:9\n";
    std::filesystem::create_directories(homePath / "run");
    std::filesystem::permissions(homePath / "run", std::filesystem::perms::owner_all);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    env.insert(QStringLiteral("KORVANI_EXIT_AFTER_FIRST_WINDOW"), QStringLiteral("1"));
    env.insert(QStringLiteral("KORVANI_ANIMATIONS"), QStringLiteral("0"));
    if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("WAYLAND_DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    std::vector<double> appStart, openOnly;
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool appSide = (round + side) % 2 == 1;
            const auto t0 = SteadyClock::now();
            if (appSide) {
                QProcess korvani;
                korvani.setProcessEnvironment(env);
                korvani.start(QStringLiteral(KORVANI_EXECUTABLE), {});
                if (!korvani.waitForFinished(120000) || korvani.exitCode() != 0) {
                    std::fprintf(stderr, "Korvani did not show its window (exit %d):\n%s\n", korvani.exitCode(),
                                 korvani.readAllStandardError().constData());
                    return 1;
                }
                appStart.push_back(Millis(SteadyClock::now() - t0).count());
            } else {
                auto w = Warehouse::open(warehousePath, secrets);
                w->close();
                openOnly.push_back(Millis(SteadyClock::now() - t0).count());
            }
        }
    }
    std::printf("%-44s app %9.1f ms | warehouse open alone %8.1f ms | ratio %.2f\n",
                "process start to first window", median(appStart), median(openOnly),
                median(appStart) / median(openOnly));
    return 0;
}
