// How long the UI thread stays busy in one event-loop turn while the MCP
// switch is turned on and off, with a `systemctl --user` that takes 5 s for
// every call (a user manager that hangs), a real warehouse file and the
// real settings file (in a throw-away home): the switch is stored in both.
//
// Each run turns the switch on and at once off again (the second change is
// queued behind the first), and waits until both steps are done. The server
// is a stand-in that ends at once, so a start waits on systemctl, the
// direct start and its probe, a stop on systemctl, the kill and the probe.
// The figures are the longest turn of the clicks' own turn and of the
// whole run.
//
// The baseline is the same event loop left idle for as long as the model's
// run takes. Runs alternate, baseline first.
// Figure to hold: the model's longest turn under 50 ms.
//
//   mcp_switch_bench [rounds]   (default 1 round of each)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "lib/TurnMeter.h"
#include "model/AppModel.h"
#include "model/AppModelTesting.h"
#include "model/MCPServerControl.h"
#include "model/UserDefaults.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds kSystemctlTime{5};

using qelt::bench::TurnMeter;

qelt::AppModelDependencies dependencies(const fs::path& dir) {
    auto deps = qelt::AppModelTesting::inertDependencies(dir);
    const fs::path server = dir / "qelt-mcp";
    deps.installServer = [server] { return server; };
    deps.installedServerPath = [server] { return server; };
    deps.serverLogPath = [dir] { return dir / "server.log"; };
    deps.serviceUnitLogPath = [dir] { return dir / "unit.log"; };
    deps.systemctl.runner = [](const fs::path&, const std::vector<std::string>&) {
        std::this_thread::sleep_for(kSystemctlTime);
        qelt::ProcessResult result;
        result.exitStatus = 1;  // then no user manager: the direct start follows
        return result;
    };
    deps.stopWaitLimit = std::chrono::milliseconds(2000);
    return deps;
}

struct RunResult {
    double longestMs;
    long turns;
    double totalMs;
};

RunResult runOnce(qelt::AppModel& model, TurnMeter& meter, bool baseline, double& clickMs) {
    meter.start();
    const auto started = Clock::now();
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        if (baseline) {
            QTimer::singleShot(2 * kSystemctlTime + std::chrono::seconds(1), &loop, &QEventLoop::quit);
            return;
        }
        const auto clicked = Clock::now();
        model.setMCPEnabled(true);
        model.setMCPEnabled(false);
        clickMs = std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
        QObject::connect(&model, &qelt::AppModel::mcpActivityChanged, &loop, [&] {
            if (!model.isMCPControlBusy()) loop.quit();
        });
    });
    loop.exec();
    meter.stop();
    return {meter.longestMs(), meter.turns(), std::chrono::duration<double, std::milli>(Clock::now() - started).count()};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const fs::path folder = dir.path().toStdString();
    // The settings file in the throw-away home, not the user's.
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(qelt::settingsOrganizationName());
    QCoreApplication::setApplicationName(qelt::settingsApplicationName());
    {
        std::ofstream(folder / "qelt-mcp") << "#!/bin/sh\nexit 1\n";
        fs::permissions(folder / "qelt-mcp", fs::perms::owner_all);
    }
    auto deps = dependencies(folder);
    deps.defaults = qelt::makeSystemUserDefaults();
    qelt::AppModel model(deps);
    qelt::AppModelTesting::openWarehouse(model);

    TurnMeter meter;
    double worstBaseline = 0, worstModel = 0, worstClick = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const bool baseline : {true, false}) {
            double clickMs = 0;
            const RunResult result = runOnce(model, meter, baseline, clickMs);
            std::printf("%-8s round %d: longest turn %8.1f ms over %ld turns in %6.0f ms", baseline ? "idle" : "model",
                        r + 1, result.longestMs, result.turns, result.totalMs);
            if (!baseline) std::printf(", the clicks' own turn %.1f ms", clickMs);
            std::printf("\n");
            std::fflush(stdout);
            double& worst = baseline ? worstBaseline : worstModel;
            worst = std::max(worst, result.longestMs);
            worstClick = std::max(worstClick, clickMs);
        }
    }
    std::printf("longest UI-thread turn: model %.1f ms (clicks %.1f ms), idle loop %.1f ms "
                "(figure to hold: under 50 ms)\n",
                worstModel, worstClick, worstBaseline);
    return worstModel < 50 ? 0 : 2;
}
