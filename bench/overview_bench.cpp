// What a user waits for on the dashboard, on the large generated account:
// how long the UI thread stays away from its event loop from a click (or the
// dashboard's first build) until the new view is painted and what it started
// in the background (outcome cards, agent detection, the MCP probe) has
// landed.
//
// Scenarios, each started inside an event-loop turn of its own:
//   dashboard       the dashboard is built and shown, as the root view does
//                   once start-up is done; it opens on the Overview;
//   click Overview  a click on the sidebar's Overview row, from the Data tab;
//   click Data      a click on the Data row, from the Overview;
//   click Settings  a click on the Settings row, from the Overview.
// Before each run the outcome cards are cleared, so their computation and
// arrival are part of it. The agents' `claude` command answers after 0.3 s.
//
// Anchor: the event loop left idle with the dashboard shown for the same
// stretch; its longest turn is the loop's own. Scenario and anchor alternate,
// the side going first changing from round to round.
//
// Figures: the longest turn (the gap between two beats of a zero-interval
// timer) and the time from the click to the end of the turn that painted the
// new tab. Figures to hold: no turn over 50 ms; a click painted within 100 ms.
//
//   overview_bench [rounds=3] [window_ms=2000]
//   QELT_BENCH_TRACE=1 overview_bench   (prints every turn over 20 ms)

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <malloc.h>
#include <sqlite3.h>

#include <map>
#include <sstream>

#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Dashboard/MainDashboardView.h"
#include "Theme/AppTheme.h"
#include "lib/BenchStats.h"
#include "lib/LargeAccount.h"
#include "lib/TurnMeter.h"
#include "model/AppModelTesting.h"
#include "warehouse/Warehouse.h"

using korvani::dashboard::MainDashboardView;

namespace fs = std::filesystem;
using qelt::bench::median;
using qelt::bench::TurnMeter;

namespace {

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A home where Cursor, VS Code and Claude Desktop are configured and the login
// shell finds a `claude` whose `mcp list` takes 0.3 seconds.
void prepareHome(const fs::path& home) {
    writeFile(home / ".cursor/mcp.json", R"({"mcpServers": {"korvani": {"url": "http://127.0.0.1:18742/mcp"}}})");
    writeFile(home / ".config/Code/User/mcp.json",
              R"({"servers": {"korvani": {"type": "http", "url": "http://127.0.0.1:18742/mcp"}}})");
    writeFile(home / ".config/Claude/claude_desktop_config.json",
              R"({"mcpServers": {"korvani": {"command": "/tmp/qelt-mcp", "args": []}}})");
    writeFile(home / "bin/claude", "#!/bin/sh\nsleep 0.3\necho 'korvani: /tmp/qelt-mcp - Connected'\n");
    fs::permissions(home / "bin/claude", fs::perms::owner_all);
    const std::string profile = "export PATH=\"$HOME/bin:$PATH\"\n";
    writeFile(home / ".bash_profile", profile);
    writeFile(home / ".profile", profile);
}

// Notes the first paint of a widget inside the dashboard's tab view once that
// view is the expected one, and the end of the turn that painted it.
class PaintWatch final : public QObject {
public:
    PaintWatch(MainDashboardView* const* dashboard, QString tabName, const TurnMeter& meter)
        : m_dashboard(dashboard), m_tabName(std::move(tabName)), m_meter(meter) {
        qApp->installEventFilter(this);
    }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    // Milliseconds since the meter's start; negative until painted.
    [[nodiscard]] double paintedMs() const { return m_paintedMs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || m_seen || !*m_dashboard) return false;
        QWidget* tab = (*m_dashboard)->detailView();
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!tab || !widget || tab->objectName() != m_tabName || !(tab == widget || tab->isAncestorOf(widget)))
            return false;
        m_seen = true;
        // The next beat ends the painting turn.
        QTimer::singleShot(0, this, [this] { m_paintedMs = m_meter.elapsedMs(); });
        return false;
    }

private:
    MainDashboardView* const* m_dashboard;
    QString m_tabName;
    const TurnMeter& m_meter;
    bool m_seen = false;
    double m_paintedMs = -1;
};

// A field of /proc/self/status in KiB ("VmRSS", "RssAnon", "RssFile").
long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return 0;
}

// Resident memory by mapping: the process's own heap and anonymous maps,
// Qt's libraries, fonts, other libraries and files.
std::map<std::string, long> residentByMapping() {
    std::map<std::string, long> kib;
    std::ifstream smaps("/proc/self/smaps");
    std::string group = "other";
    for (std::string line; std::getline(smaps, line);) {
        if (line.empty()) continue;
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode, path;
            fields >> range >> perms >> offset >> dev >> inode;
            std::getline(fields, path);
            path.erase(0, path.find_first_not_of(' '));
            if (path.empty() || path == "[heap]" || path.rfind("[anon", 0) == 0) {
                group = "heap and anonymous";
            } else if (path.find("libQt6") != std::string::npos) {
                group = "Qt libraries";
            } else if (path.find(".ttf") != std::string::npos || path.find(".otf") != std::string::npos ||
                       path.find("fontconfig") != std::string::npos) {
                group = "font files";
            } else if (path.find(".so") != std::string::npos) {
                group = "other libraries";
            } else if (path[0] == '[') {
                group = "kernel ([stack], [vdso], ...)";
            } else {
                group = "other files (" + std::filesystem::path(path).filename().string() + ")";
            }
        } else if (line.rfind("Rss:", 0) == 0) {
            kib[group] += std::atol(line.c_str() + 4);
        }
    }
    return kib;
}

void printMemory(const char* when) {
    std::printf("  memory %-44s VmRSS %6.1f MB (anonymous %5.1f, files %5.1f); SQLite's heap %5.1f MB\n", when,
                statusKiB("VmRSS") / 1024.0, statusKiB("RssAnon") / 1024.0, statusKiB("RssFile") / 1024.0,
                static_cast<double>(sqlite3_memory_used()) / 1048576.0);
}

struct Run {
    double paintedMs = -1;
    double longestMs = 0;
    long over16 = 0;
    long over50 = 0;
};

void serve(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs `action` in a turn of its own and serves the loop for `windowMs`.
Run measure(TurnMeter& meter, MainDashboardView* const* dashboard, const QString& tabName,
            const std::function<void()>& action, int windowMs) {
    std::unique_ptr<PaintWatch> watch;
    if (action) watch = std::make_unique<PaintWatch>(dashboard, tabName, meter);
    meter.start();
    if (action) QTimer::singleShot(0, action);
    serve(windowMs);
    meter.stop();
    return {watch ? watch->paintedMs() : -1, meter.longestMs(), meter.countOver16(), meter.countOver50()};
}

struct Scenario {
    const char* name;
    QString tabName;
    std::vector<Run> runs;
    std::vector<Run> idle;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int windowMs = argc > 2 ? std::max(200, std::atoi(argv[2])) : 2000;
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const fs::path home = dir.path().toStdString();
    prepareHome(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("KORVANI_ANIMATIONS", "0", 1);

    printMemory("at start");
    QApplication app(argc, argv);
    korvani::theme::applyAppTheme(app);
    printMemory("with the application and its theme");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    {
        QSettings settings(qelt::settingsOrganizationName(), qelt::settingsApplicationName());
        // App icons are looked up on a closed loopback port, never the public host.
        settings.setValue(QStringLiteral("appStoreLookupBaseURL"), QStringLiteral("http://127.0.0.1:9"));
    }

    qelt::AppModel model(qelt::AppModelTesting::inertDependencies(home / "model"));
    model.setUserFlag(qelt::UserFlag::completedGettingStarted, true);
    qelt::AppModelTesting::openWarehouse(model);
    std::printf("generating the large account...\n");
    std::fflush(stdout);
    qelt::bench::LargeAccountOptions options;
    const qelt::bench::LargeAccount account = qelt::bench::generateLargeAccount(*model.warehouse(), options);
    // A connection of its own, as the app's after start-up: the pages the
    // generation cached, and what it left in the allocator, are not the app's.
    qelt::AppModelTesting::openWarehouse(model);
    malloc_trim(0);
    printMemory("after generating the account");
    model.saveTrackedApps(account.apps);
    model.selectApp(account.apps.front());
    for (const auto kind : qelt::kAllDataSourceKinds) {
        qelt::SourceStatus s = qelt::SourceStatus::defaultRow(kind);
        s.state = qelt::SyncSourceState::ok;
        s.rowCount = account.totalRows() / 60;
        s.coverageFrom = account.firstDay;
        s.coverageTo = account.lastDay;
        s.lastSync = account.lastDay + "T20:00:00Z";
        s.detail = "Synced.";
        model.statusStore().update(s);
    }
    std::printf("%lld rows in %zu apps; window %d ms per run, %d rounds\n",
                static_cast<long long>(account.totalRows()), account.apps.size(), windowMs, rounds);
    std::fflush(stdout);

    MainDashboardView* dashboard = nullptr;
    TurnMeter meter;
    const auto clearOutcomes = [&] { qelt::AppModelTesting::setOutcomes(model, std::nullopt); };
    const auto click = [&](int row) {
        return [&, row] {
            auto* list = dashboard->findChild<QListWidget*>(QStringLiteral("sidebarList"));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        };
    };
    const auto from = [&](korvani::dashboard::DashboardTab tab) {
        return [&, tab] {
            dashboard->setTab(tab);
            serve(400);
            clearOutcomes();
        };
    };

    struct Step {
        Scenario scenario;
        std::function<void()> prepare;
        std::function<void()> action;
    };
    const auto buildDashboard = [&] {
        dashboard = new MainDashboardView(model);
        dashboard->resize(1280, 900);
        dashboard->show();
    };
    std::vector<Step> steps;
    steps.push_back({{"dashboard", QStringLiteral("overviewTab"), {}, {}},
                     [&] {
                         delete dashboard;
                         dashboard = nullptr;
                         serve(200);
                         clearOutcomes();
                     },
                     buildDashboard});
    steps.push_back({{"click Overview", QStringLiteral("overviewTab"), {}, {}}, from(korvani::dashboard::DashboardTab::data),
                     click(0)});
    steps.push_back({{"click Data", QStringLiteral("dataTab"), {}, {}}, from(korvani::dashboard::DashboardTab::overview),
                     click(1)});
    steps.push_back({{"click Settings", QStringLiteral("settingsTab"), {}, {}}, from(korvani::dashboard::DashboardTab::overview),
                     click(2)});

    for (int round = 0; round < rounds; ++round) {
        for (Step& step : steps) {
            for (int side = 0; side < 2; ++side) {
                const bool idleSide = (round + side) % 2 == 0;
                step.prepare();
                if (idleSide) {
                    step.scenario.idle.push_back(measure(meter, &dashboard, {}, {}, windowMs));
                } else {
                    const Run r = measure(meter, &dashboard, step.scenario.tabName, step.action, windowMs);
                    step.scenario.runs.push_back(r);
                    if (std::getenv("QELT_BENCH_TRACE"))
                        std::printf("  %s round %d: painted after %.1f ms, longest turn %.1f ms\n",
                                    step.scenario.name, round + 1, r.paintedMs, r.longestMs);
                }
            }
            // The first step's idle side, when it comes second, leaves no
            // dashboard for the clicks that follow.
            if (!dashboard) {
                buildDashboard();
                serve(400);
            }
        }
    }

    std::printf("\n%-16s %24s %24s %12s %18s %8s\n", "", "click to painted (ms)", "longest turn (ms)",
                "turns >16/50", "idle longest (ms)", "ratio");
    std::printf("%-16s %24s %24s %12s %18s %8s\n", "", "median  worst", "median  worst", "all runs", "median",
                "");
    double worstTurn = 0;
    double worstClick = 0;
    for (const Step& step : steps) {
        std::vector<double> painted, longest, idle;
        long over16 = 0, over50 = 0;
        for (const Run& r : step.scenario.runs) {
            painted.push_back(r.paintedMs);
            longest.push_back(r.longestMs);
            over16 += r.over16;
            over50 += r.over50;
        }
        for (const Run& r : step.scenario.idle) idle.push_back(r.longestMs);
        const double worstPainted = *std::max_element(painted.begin(), painted.end());
        const double worstLongest = *std::max_element(longest.begin(), longest.end());
        worstTurn = std::max(worstTurn, worstLongest);
        if (std::string(step.scenario.name) != "dashboard") worstClick = std::max(worstClick, worstPainted);
        std::printf("%-16s %13.1f %9.1f %14.1f %9.1f %6ld /%3ld %18.2f %8.1f\n", step.scenario.name,
                    median(painted), worstPainted, median(longest), worstLongest, over16, over50, median(idle),
                    median(idle) > 0 ? median(longest) / median(idle) : 0.0);
    }
    std::printf("\nlongest UI turn of all runs: %.1f ms (figure to hold: 50 ms, %s)\n", worstTurn,
                worstTurn <= 50 ? "held" : "missed");
    std::printf("slowest click to painted tab: %.1f ms (figure to hold: 100 ms, %s)\n", worstClick,
                worstClick <= 100 ? "held" : "missed");

    // Memory with the dashboard on the Overview, its outcome cards and
    // detection landed, idle.
    dashboard->setTab(korvani::dashboard::DashboardTab::overview);
    serve(windowMs);
    printMemory("dashboard idle on the Overview");
    malloc_trim(0);
    printMemory("the same after returning free heap");
    for (const auto& [group, kib] : residentByMapping())
        if (kib >= 512) std::printf("    %-40s %6.1f MB resident\n", group.c_str(), kib / 1024.0);
    delete dashboard;
    return 0;
}
