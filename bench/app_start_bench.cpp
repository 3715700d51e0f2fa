// Desktop app start benchmark: whole processes on every side, interleaved.
// The account is the large generated one, onboarding is done and the key and
// credentials are in the keyring, so the app's first screen is the dashboard.
//
//   app, first window      Korvani until its main window is exposed
//   app, dashboard         Korvani until the dashboard, built from the opened
//                          warehouse, has painted
//   minimal window         a minimal Qt Widgets program showing one window of
//                          the same size, with the same expose hook
//   bare open              a program reading the credentials and the key from
//                          the keyring and opening (and closing) the warehouse
//
// Figures to hold: first window ≤ 1.3 × the minimal window; dashboard ≤ 1.2 ×
// (minimal window + bare open). Each round runs the four in a rotated order.
//
// The app runs with a throw-away home (its warehouse, settings and instance
// socket), on the offscreen platform unless a display is set. Its network
// addresses point at a closed loopback port. The keyring items go to the
// session's secret store: run it inside the test keyring,
// `scripts/with-keyring.sh build/bench/app_start_bench [rounds]`.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "core/CredentialStore.h"
#include "core/QeltPaths.h"
#include "lib/BenchStats.h"
#include "lib/LargeAccount.h"
#include "model/UserDefaults.h"
#include "platform/SecretStore.h"
#include "warehouse/Warehouse.h"

using namespace qelt;

namespace {

using qelt::bench::median;
using SteadyClock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr const char* kMinimalWindow = "--minimal-window";
constexpr const char* kBareOpen = "--bare-open";

// The app's expose hook: quit on the turn after the window is exposed.
class ExposeHook final : public QObject {
public:
    explicit ExposeHook(QWidget* window) : m_window(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !m_done && m_window->windowHandle()->isExposed()) {
            m_done = true;
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
    bool m_done = false;
};

int minimalWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1100, 720);
    ExposeHook hook(&window);
    window.winId();
    window.windowHandle()->installEventFilter(&hook);
    window.show();
    return app.exec();
}

int bareOpen() {
    auto secrets = makeSystemSecretStore();
    try {
        (void)CredentialStore(secrets).load();
        Warehouse::open(QeltPaths::warehousePath(), secrets)->close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bare open failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

// One whole process; its wall time in ms, or a negative number on failure.
double timeProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    const auto t0 = SteadyClock::now();
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed (exit %d):\n%s\n", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))),
                     process.exitCode(), process.readAllStandardError().constData());
        return -1;
    }
    return Millis(SteadyClock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kMinimalWindow) == 0) return minimalWindow(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], kBareOpen) == 0) return bareOpen();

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
    // Onboarding done, credentials stored: the first screen is the dashboard.
    CredentialStore(secrets).save(QeltCredentials("BENCHKEY", "bench-issuer", "unused", "85000000"));
    const std::filesystem::path settingsFolder = homePath / ".config" / settingsOrganizationName().toStdString();
    std::filesystem::create_directories(settingsFolder);
    std::ofstream(settingsFolder / (settingsApplicationName().toStdString() + ".conf"))
        << "[General]\n" << userFlagKey(UserFlag::completedOnboarding)
        << "=true\nappStoreConnectBaseURL=http://127.0.0.1:9/\nappStoreLookupBaseURL=http://127.0.0.1:9\n";
    std::filesystem::create_directories(homePath / "run");
    std::filesystem::permissions(homePath / "run", std::filesystem::perms::owner_all);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    env.insert(QStringLiteral("KORVANI_ANIMATIONS"), QStringLiteral("0"));
    if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("WAYLAND_DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcessEnvironment firstWindowEnv = env, dashboardEnv = env;
    firstWindowEnv.insert(QStringLiteral("KORVANI_EXIT_AFTER_FIRST_WINDOW"), QStringLiteral("1"));
    dashboardEnv.insert(QStringLiteral("KORVANI_EXIT_AFTER_DASHBOARD"), QStringLiteral("1"));

    const QString korvani = QStringLiteral(KORVANI_EXECUTABLE);
    const QString self = QCoreApplication::applicationFilePath();
    struct Side {
        const char* name;
        QString program;
        QStringList arguments;
        QProcessEnvironment environment;
        std::vector<double> ms;
    };
    std::vector<Side> sides = {
        {"app, first window", korvani, {}, firstWindowEnv, {}},
        {"app, dashboard", korvani, {}, dashboardEnv, {}},
        {"minimal Qt window", self, {QString::fromLatin1(kMinimalWindow)}, env, {}},
        {"bare open", self, {QString::fromLatin1(kBareOpen)}, env, {}},
    };
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < sides.size(); ++i) {
            Side& side = sides[(i + static_cast<std::size_t>(round)) % sides.size()];
            const double ms = timeProcess(side.program, side.arguments, side.environment);
            if (ms < 0) return 1;
            side.ms.push_back(ms);
        }
    }
    for (const Side& side : sides) std::printf("%-20s median %8.1f ms over %d runs\n", side.name, median(side.ms), rounds);
    const double firstWindow = median(sides[0].ms), dashboard = median(sides[1].ms);
    const double minimal = median(sides[2].ms), bare = median(sides[3].ms);
    std::printf("%-44s ratio %.2f (hold <= 1.30)\n", "first window / minimal Qt window", firstWindow / minimal);
    std::printf("%-44s ratio %.2f (hold <= 1.20)\n", "dashboard / (minimal Qt window + bare open)",
                dashboard / (minimal + bare));
    return 0;
}
