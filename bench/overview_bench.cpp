// How long the UI thread stays busy in one event-loop turn while the
// Overview tab appears and refreshes on the large generated account, with
// four agents to detect behind a `claude` command line that takes 5 s.
//
// Each run builds the dashboard with its Overview tab inside the event loop,
// then keeps it refreshing for 7 s: a status row changes every 100 ms (as
// during a sync), the outcome cards are recomputed every second, and the
// tab's own 3-second MCP status refresh ticks. The figure is the longest
// event-loop turn.
//
// The baseline is the same run with the agent detection called on the UI
// thread when the tab appears (a view that waits on its detection). Runs
// alternate, baseline first; the ratio is mended / baseline (lower is better).
// Figure to hold: the mended run's longest turn under 50 ms.
//
//   overview_bench [rounds]   (default 2 rounds of each)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "App/AppTheme.h"
#include "Dashboard/MainDashboardView.h"
#include "Overview/OverviewTab.h"
#include "lib/LargeAccount.h"
#include "model/AppModelTesting.h"
#include "warehouse/Warehouse.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A home where Cursor, VS Code and Claude Desktop are configured and the login
// shell finds a `claude` whose `mcp list` takes 5 seconds.
void prepareHome(const fs::path& home) {
    writeFile(home / ".cursor/mcp.json", R"({"mcpServers": {"korvani": {"url": "http://127.0.0.1:18742/mcp"}}})");
    writeFile(home / ".config/Code/User/mcp.json",
              R"({"servers": {"korvani": {"type": "http", "url": "http://127.0.0.1:18742/mcp"}}})");
    writeFile(home / ".config/Claude/claude_desktop_config.json",
              R"({"mcpServers": {"korvani": {"command": "/tmp/qelt-mcp", "args": []}}})");
    writeFile(home / "bin/claude", "#!/bin/sh\nsleep 5\necho 'korvani: /tmp/qelt-mcp - Connected'\n");
    fs::permissions(home / "bin/claude", fs::perms::owner_all);
    const std::string profile = "export PATH=\"$HOME/bin:$PATH\"\n";
    writeFile(home / ".bash_profile", profile);
    writeFile(home / ".profile", profile);
}

// A zero-interval timer beats once per event-loop turn; the longest gap
// between two beats is the longest time the UI thread did not come back to
// the loop.
struct TurnMeter {
    QTimer beat;
    Clock::time_point last = Clock::now();
    Clock::time_point started = Clock::now();
    double longestMs = 0;
    long turns = 0;

    TurnMeter() {
        beat.setInterval(0);
        QObject::connect(&beat, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last).count();
            if (gap > 20 && std::getenv("OVERVIEW_BENCH_TRACE"))
                std::printf("  turn of %.1f ms at %.0f ms\n", gap,
                            std::chrono::duration<double, std::milli>(now - started).count());
            longestMs = std::max(longestMs, gap);
            last = now;
            ++turns;
        });
    }
    void start() {
        longestMs = 0;
        turns = 0;
        last = started = Clock::now();
        beat.start();
    }
    void stop() { beat.stop(); }
};

struct RunResult {
    double appearMs;  // building and showing the window, one turn of its own
    double longestMs;
    long turns;
    double detectedAfterMs;  // when the agents' badges were known
};

RunResult runOnce(qelt::AppModel& model, TurnMeter& meter, bool baseline) {
    meter.start();
    QElapsedTimer clock;
    clock.start();
    double detectedAfter = -1;
    double appearMs = 0;
    MainDashboardView* window = nullptr;

    QTimer::singleShot(0, [&] {
        const auto start = Clock::now();
        // The baseline waits on the detection as the tab appears.
        if (baseline) (void)korvani::detectAgents();
        window = new MainDashboardView(model);
        window->resize(1280, 900);
        window->show();
        auto* overview = window->findChild<OverviewTab*>();
        if (baseline) {
            detectedAfter = static_cast<double>(clock.elapsed());
        } else if (overview) {
            QObject::connect(overview, &OverviewTab::agentsDetected, overview, [&, overview] {
                if (detectedAfter < 0 && overview->agentStatuses().claudeCode != korvani::AgentConfigStatus::unknown)
                    detectedAfter = static_cast<double>(clock.elapsed());
            });
        }
        appearMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    });

    // A sync's status changes and the outcome cards' recomputation meanwhile.
    int tick = 0;
    QTimer rows;
    rows.setInterval(100);
    QObject::connect(&rows, &QTimer::timeout, [&] {
        ++tick;
        qelt::SourceStatus s = model.statusStore().status(qelt::DataSourceKind::reviews);
        s.state = qelt::SyncSourceState::syncing;
        s.progressCurrent = tick;
        s.progressTotal = 70;
        model.statusStore().update(s);
        if (tick % 10 == 0) model.refreshOutcomes();
    });
    rows.start();

    QEventLoop loop;
    QTimer::singleShot(7000, &loop, &QEventLoop::quit);
    loop.exec();
    rows.stop();
    meter.stop();
    delete window;
    QCoreApplication::processEvents();
    return {appearMs, meter.longestMs, meter.turns, detectedAfter};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const fs::path home = dir.path().toStdString();
    prepareHome(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("KORVANI_ANIMATIONS", "0", 1);

    QApplication app(argc, argv);
    korvani::applyAppTheme(app);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings(QStringLiteral("Brantwell"), QStringLiteral("Korvani")).setValue(QStringLiteral("hasCompletedGettingStarted"), true);

    qelt::AppModel model(qelt::AppModelTesting::inertDependencies(home / "model"));
    qelt::AppModelTesting::openWarehouse(model);
    std::printf("generating the large account...\n");
    std::fflush(stdout);
    qelt::bench::LargeAccountOptions options;
    const qelt::bench::LargeAccount account = qelt::bench::generateLargeAccount(*model.warehouse(), options);
    model.saveTrackedApps(account.apps);
    model.selectApp(account.apps.front());
    for (const auto kind : qelt::kAllDataSourceKinds) {
        qelt::SourceStatus s = qelt::SourceStatus::defaultRow(kind);
        s.state = qelt::SyncSourceState::ok;
        s.rowCount = 1000;
        s.lastSync = "2026-12-15T20:00:00Z";
        model.statusStore().update(s);
    }
    std::printf("%lld rows in %zu apps\n", static_cast<long long>(account.totalRows()), account.apps.size());

    TurnMeter meter;
    double worstBaseline = 0, worstMended = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const bool baseline : {true, false}) {
            const RunResult result = runOnce(model, meter, baseline);
            std::printf("%-8s round %d: longest turn %8.1f ms over %ld turns (appearing %6.1f ms); agents known "
                        "after %5.0f ms\n",
                        baseline ? "baseline" : "overview", r + 1, result.longestMs, result.turns, result.appearMs,
                        result.detectedAfterMs);
            std::fflush(stdout);
            (baseline ? worstBaseline : worstMended) =
                std::max(baseline ? worstBaseline : worstMended, result.longestMs);
        }
    }
    std::printf("longest UI-thread turn: overview %.1f ms, baseline %.1f ms, ratio %.4f (figure to hold: under 50 ms)\n",
                worstMended, worstBaseline, worstBaseline > 0 ? worstMended / worstBaseline : 0.0);
    return worstMended < 50 ? 0 : 2;
}
