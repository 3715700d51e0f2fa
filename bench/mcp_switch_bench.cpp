// How long the UI thread stays busy in one event-loop turn while the MCP
// switch is turned on and off, with a `systemctl --user` that takes 5 s for
// every call (a user manager that hangs).
//
// Each run turns the switch on and at once off again (the second change is
// queued behind the first), and waits until both steps are done. The server
// is a stand-in that ends at once, so a start waits on systemctl, the
// direct start and its probe, a stop on systemctl, the kill and the probe.
// The figure is the longest event-loop turn meanwhile.
//
// The baseline runs the same two control steps on the UI thread (as a model
// that controls the server on its own thread would). Runs alternate,
// baseline first; the ratio is model / baseline (lower is better).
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

RunResult runOnce(qelt::AppModel& model, qelt::MCPServerControl& control, TurnMeter& meter, bool baseline) {
    meter.start();
    const auto started = Clock::now();
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        if (baseline) {
            (void)control.start();
            (void)control.stop();
            loop.quit();
            return;
        }
        model.setMCPEnabled(true);
        model.setMCPEnabled(false);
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
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const fs::path folder = dir.path().toStdString();
    {
        std::ofstream(folder / "qelt-mcp") << "#!/bin/sh\nexit 1\n";
        fs::permissions(folder / "qelt-mcp", fs::perms::owner_all);
    }
    const auto deps = dependencies(folder);
    qelt::AppModel model(deps);
    qelt::MCPServerControl control(qelt::MCPServerControlSettings{
        deps.installServer, deps.installedServerPath, deps.writeServiceUnit, deps.systemctl, deps.mcpPort,
        deps.serverLogPath(), deps.serviceUnitLogPath(), deps.startWaitLimit, deps.stopWaitLimit,
        deps.stopWaitStep});

    TurnMeter meter;
    double worstBaseline = 0, worstModel = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const bool baseline : {true, false}) {
            const RunResult result = runOnce(model, control, meter, baseline);
            std::printf("%-8s round %d: longest turn %8.1f ms over %ld turns, on and off in %6.0f ms\n",
                        baseline ? "baseline" : "model", r + 1, result.longestMs, result.turns, result.totalMs);
            std::fflush(stdout);
            double& worst = baseline ? worstBaseline : worstModel;
            worst = std::max(worst, result.longestMs);
        }
    }
    std::printf("longest UI-thread turn: model %.1f ms, baseline %.1f ms, ratio %.4f (figure to hold: under 50 ms)\n",
                worstModel, worstBaseline, worstBaseline > 0 ? worstModel / worstBaseline : 0.0);
    return worstModel < 50 ? 0 : 2;
}
