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
// A burst run flips the switch kBurstFlips times in quick succession, each
// flip in its own turn 1 ms after the last (clicks faster than the switch is
// stored: each change comes while the previous change's write runs), with a
// systemctl that answers at once, so the run is about storing the switch.
// Its figures are the longest click and the longest turn of the run.
//
// The baseline is the same event loop left idle for as long as the model's
// run takes. Runs alternate: baseline, the on-and-off run, the burst.
// Figure to hold: the model's longest turn under 50 ms, in both runs.
//
//   mcp_switch_bench [rounds]   (default 1 round of each)

#include <algorithm>
#include <atomic>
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
constexpr int kBurstFlips = 20;
// How long each systemctl call takes: kSystemctlTime, none in the burst.
std::atomic<bool> g_slowSystemctl{true};

using qelt::bench::TurnMeter;

qelt::AppModelDependencies dependencies(const fs::path& dir) {
    auto deps = qelt::AppModelTesting::inertDependencies(dir);
    const fs::path server = dir / "qelt-mcp";
    deps.installServer = [server] { return server; };
    deps.installedServerPath = [server] { return server; };
    deps.serverLogPath = [dir] { return dir / "server.log"; };
    deps.serviceUnitLogPath = [dir] { return dir / "unit.log"; };
    deps.systemctl.runner = [](const fs::path&, const std::vector<std::string>&) {
        if (g_slowSystemctl) std::this_thread::sleep_for(kSystemctlTime);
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

enum class Run { idle, onAndOff, burst };

const char* runName(Run run) {
    switch (run) {
    case Run::idle: return "idle";
    case Run::onAndOff: return "model";
    case Run::burst: return "burst";
    }
    return "";
}

// `clickMs` is the longest turn of the clicks themselves.
RunResult runOnce(qelt::AppModel& model, TurnMeter& meter, Run run, double& clickMs) {
    g_slowSystemctl = run != Run::burst;
    meter.start();
    const auto started = Clock::now();
    QEventLoop loop;
    auto quitWhenDone = [&] {
        QObject::connect(&model, &qelt::AppModel::mcpActivityChanged, &loop, [&] {
            if (!model.isMCPControlBusy()) loop.quit();
        });
    };
    auto click = [&](bool on) {
        const auto clicked = Clock::now();
        model.setMCPEnabled(on);
        clickMs = std::max(clickMs, std::chrono::duration<double, std::milli>(Clock::now() - clicked).count());
    };
    int flips = 0;
    QTimer burst;
    burst.setInterval(1);
    QObject::connect(&burst, &QTimer::timeout, [&] {
        click(flips % 2 == 0);
        if (++flips < kBurstFlips) return;
        burst.stop();
        quitWhenDone();
        if (!model.isMCPControlBusy()) loop.quit();
    });
    QTimer::singleShot(0, [&] {
        switch (run) {
        case Run::idle:
            QTimer::singleShot(2 * kSystemctlTime + std::chrono::seconds(1), &loop, &QEventLoop::quit);
            return;
        case Run::onAndOff: {
            const auto clicked = Clock::now();
            model.setMCPEnabled(true);
            model.setMCPEnabled(false);
            clickMs = std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
            quitWhenDone();
            return;
        }
        case Run::burst: burst.start(); return;
        }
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
    double worstBaseline = 0, worstModel = 0, worstClick = 0, worstBurst = 0, worstBurstClick = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const Run run : {Run::idle, Run::onAndOff, Run::burst}) {
            double clickMs = 0;
            const RunResult result = runOnce(model, meter, run, clickMs);
            std::printf("%-8s round %d: longest turn %8.1f ms over %ld turns in %6.0f ms", runName(run), r + 1,
                        result.longestMs, result.turns, result.totalMs);
            if (run == Run::onAndOff) std::printf(", the clicks' own turn %.1f ms", clickMs);
            if (run == Run::burst) std::printf(", the longest of %d clicks %.1f ms", kBurstFlips, clickMs);
            std::printf("\n");
            std::fflush(stdout);
            switch (run) {
            case Run::idle: worstBaseline = std::max(worstBaseline, result.longestMs); break;
            case Run::onAndOff:
                worstModel = std::max(worstModel, result.longestMs);
                worstClick = std::max(worstClick, clickMs);
                break;
            case Run::burst:
                worstBurst = std::max(worstBurst, result.longestMs);
                worstBurstClick = std::max(worstBurstClick, clickMs);
                break;
            }
        }
    }
    std::printf("longest UI-thread turn: model %.1f ms (clicks %.1f ms), burst of %d flips %.1f ms (clicks %.1f ms), "
                "idle loop %.1f ms (figure to hold: under 50 ms)\n",
                worstModel, worstClick, kBurstFlips, worstBurst, worstBurstClick, worstBaseline);
    return worstModel < 50 && worstBurst < 50 ? 0 : 2;
}
