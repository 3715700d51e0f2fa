// The Overview tab offscreen, on a model put into given states and with fake
// agent operations that record their calls: what each card shows, the
// status timer only while on screen, the checklist's own completion and its
// flags, the agent actions' order of calls, the MCP switch, restart and copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "Theme/ClampedText.h"
#include "Overview/AgentCardView.h"
#include "Overview/McpServerCard.h"
#include "Overview/OverviewTab.h"
#include "Shared/Qs.h"
#include "TestApp.h"
#include "Theme/StatusPill.h"
#include "Theme/ToggleSwitch.h"
#include "model/AppModelTesting.h"

namespace {

using korvani::agentconfig::Agent;
using korvani::agentconfig::AgentConfigStatus;
using korvani::agentconfig::AgentDetections;
using korvani::overview::AgentCardView;
using korvani::overview::AgentOperations;
using korvani::overview::McpServerCard;
using korvani::overview::OverviewTab;
using korvani::theme::StatusPill;
using korvani::theme::ToggleSwitch;
using korvani::test::waitUntil;
using qelt::AppModelTesting;
using qelt::DataSourceKind;
using qelt::MCPServerStatus;
using qelt::SyncSourceState;
using S = AgentConfigStatus;

// Arguments come in the order detection reports, Claude Code third and Claude Desktop fourth.
// Several tests below depend on this differing from the order of the cards.
AgentDetections detections(S cursor, S vsCode, S claudeCode, S claudeDesktop) {
    return AgentDetections{{{{Agent::cursor, cursor},
                             {Agent::vsCode, vsCode},
                             {Agent::claudeCode, claudeCode},
                             {Agent::claudeDesktop, claudeDesktop}}}};
}

// The calls the fakes and the model saw, in order. Written from worker
// threads (the fakes) and the UI thread (the model's signals).
struct CallLog {
    // Guards calls, which workers append to while the test thread polls.
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Hands out a copy made under the lock, so a test can compare the list while a worker is still
    // adding to it.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Meant for polling in waitUntil, where a test needs to know that a call happened and not at
    // which position.
    bool has(const std::string& call) {
        std::lock_guard lock(mutex);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

// Stands in for the real agent operations. The state sits behind shared pointers that the
// operations copy, so a test can change the result or the failure after building them, and a late
// worker still finds them alive.
struct FakeAgents {
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    // All four detected by default, so every card is in the main grid unless a test says
    // otherwise.
    std::shared_ptr<AgentDetections> result =
        std::make_shared<AgentDetections>(detections(S::detected, S::detected, S::detected, S::detected));
    std::shared_ptr<std::string> failure = std::make_shared<std::string>();  // non-empty: writers throw it

    AgentOperations operations() const {
        // Makes one writer for each agent. The name is kept as a bare pointer, so it must outlive
        // the operation; the string literals passed below do.
        auto writer = [log = log, failure = failure](const char* name) {
            return [log, failure, name]() -> std::string {
                // Logged before the failure check, so a write that throws still appears in the
                // log. The failure test relies on that.
                log->add(name);
                if (!failure->empty()) throw std::runtime_error(*failure);
                return std::string("Added to ") + name + ".";
            };
        };
        // The writers are positional: Cursor, VS Code, Claude Desktop, Claude Code. That is the
        // order of the cards and not of detection, and since they all have the same type a swap
        // would compile.
        return AgentOperations{
            [log = log, result = result] {
                log->add("detectAgents");
                return *result;
            },
            writer("addToCursor"), writer("addToVSCode"), writer("addToClaudeDesktop"), writer("addToClaudeCode")};
    }
};

qelt::QeltAppSummary app(const char* id, const char* name) {
    return qelt::QeltAppSummary{id, name, std::string("com.example.") + id, std::nullopt};
}

// Gives each test its own model, settings folder and recorded agents. The usual course is to set
// the model's state, build the tab with makeTab, act on a widget found by name, then call settle
// and read the widgets.
class OverviewTabTest : public ::testing::Test {
protected:
    // The application object has to exist before any widget or clipboard use. The dependencies are
    // complete before the model is made, because they are moved into it and cannot be changed here
    // afterwards.
    void SetUp() override {
        korvani::test::app();
        // Without a valid folder the settings paths below would not lead to a place of this test's
        // own, so set-up stops here.
        ASSERT_TRUE(dir.isValid());
        // The user defaults of this test alone.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        // Set for both formats, since QSettings keeps a separate path for each. It affects only
        // QSettings objects made later, which is why it comes before the model.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        auto deps = AppModelTesting::inertDependencies(dir.path().toStdString());
        deps.defaults = defaults;
        // Sends the model's clipboard writes to the real Qt clipboard, where the copy tests can
        // read them back.
        deps.setClipboardText = [](const std::string& text) { QGuiApplication::clipboard()->setText(korvani::shared::qs(text)); };
        model = std::make_unique<qelt::AppModel>(std::move(deps));
        AppModelTesting::setTrackedApps(*model, {app("1", "Zeta Notes")});
        AppModelTesting::setSelectedApp(*model, app("1", "Zeta Notes"));
    }

    void TearDown() override {
        // The tab holds a reference to the model, so it has to go first.
        tab.reset();
        // Posted results of finished workers land before the model goes.
        QCoreApplication::processEvents();
    }

    // The getting-started flags, in the model's user defaults.
    void setFlag(qelt::UserFlag which, bool value) { model->setUserFlag(which, value); }
    [[nodiscard]] bool flag(qelt::UserFlag which) const { return model->userFlag(which); }

    // Stores one source as if it had just synced. A widget is not expected to show the change
    // before the next refresh, so a test with a tab already built calls settle afterwards.
    void setRows(DataSourceKind kind, std::int64_t rows, SyncSourceState state = SyncSourceState::ok) {
        qelt::SourceStatus s = qelt::SourceStatus::defaultRow(kind);
        s.state = state;
        s.rowCount = rows;
        // The card reads the time against the real clock: a fixed date would
        // stop reading "today" the day after it was written.
        s.lastSync = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
        // Goes through the status store like any other update of a source, replacing the kind's
        // earlier row.
        model->statusStore().update(s);
    }

    // A tab whose requests for another tab are counted.
    std::unique_ptr<OverviewTab> newTab(AgentOperations operations) {
        // Tests that need their own operations call this directly instead of makeTab. The signal
        // handlers write to the fixture's counters, so the tab must not outlive the fixture.
        auto made = std::make_unique<OverviewTab>(*model, std::move(operations));
        QObject::connect(made.get(), &OverviewTab::openDataRequested, [this] { ++openDataCalls; });
        QObject::connect(made.get(), &OverviewTab::openSettingsRequested, [this] { ++openSettingsCalls; });
        return made;
    }

    // Builds the tab hidden unless told otherwise. A hidden tab starts neither the status timer
    // nor a detection, which lets a test decide when those calls enter the log. An explicit
    // refresh then fills the cards.
    OverviewTab& makeTab(bool show = false) {
        // On a second call the new tab is finished before the old one is destroyed. Both read the
        // same model, so the new one sees flags the old one wrote.
        tab = newTab(agents.operations());
        tab->resize(1000, 900);
        if (show) tab->show();
        tab->refresh();
        return *tab;
    }

    // Looks through the whole tab by object name and gives null when the name is absent or belongs
    // to another type. It also finds objects that are not widgets, such as the timer.
    template <class T = QWidget>
    T* find(const char* name) {
        return tab->findChild<T*>(QLatin1String(name));
    }
    // Tries the clamped text first, then a plain label. A missing widget gives a text with its
    // name, so the comparison fails with a useful message instead of a null pointer.
    QString text(const char* name) {
        if (auto* clamped = find<korvani::theme::ClampedText>(name)) return clamped->text();
        auto* label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    // The card of one agent, wherever it is shown; null when it is not.
    AgentCardView* card(const char* name) {
        return tab->findChild<AgentCardView*>(QLatin1String(name));
    }
    // Brings the widgets up to date with the model. Several rounds are run because handling one
    // event may post another, and the refresh comes last so that it reads the final state.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        // processEvents alone does not carry out deleteLater when no event loop is running.
        // Without this, cards already replaced would still be found by name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        tab->refresh();
    }
    // Asks whether the widget itself was hidden, not whether it is on screen, so it also works on
    // a tab that was never shown. A hidden parent is not noticed; a missing widget counts as not
    // shown.
    bool shown(const char* name) {
        auto* w = find(name);
        return w && !w->isHidden();
    }

    // Declared first and so destroyed last: the folder is removed after the model and the tab that
    // may use it.
    QTemporaryDir dir;
    // Shared by every model a test builds, as the settings file was.
    std::shared_ptr<qelt::UserDefaults> defaults = qelt::makeInMemoryUserDefaults();
    std::unique_ptr<qelt::AppModel> model;
    FakeAgents agents;
    int openDataCalls = 0;
    int openSettingsCalls = 0;
    // Declared after the model, so member destruction also removes the tab first.
    std::unique_ptr<OverviewTab> tab;
};

// With no tracked app the tab shows a single block leading to the settings, but the server status
// is still polled as long as the tab is on screen.
TEST_F(OverviewTabTest, EmptyStateLeadsToSettingsAndTheTimerStillRuns) {
    // Undoes the app that SetUp tracked and selected. Both calls are needed: the list decides the
    // empty state, the selection decides the header.
    AppModelTesting::setTrackedApps(*model, {});
    AppModelTesting::setSelectedApp(*model, std::nullopt);
    makeTab(true);
    EXPECT_TRUE(shown("emptyState"));
    EXPECT_FALSE(shown("overviewBlocks"));
    EXPECT_EQ(text("emptyStateTitle"), QStringLiteral("No tracked apps"));
    EXPECT_FALSE(shown("appName"));  // no selected app: an empty header
    find<QPushButton>("manageTrackedAppsButton")->click();
    EXPECT_EQ(openSettingsCalls, 1);
    EXPECT_TRUE(find<QTimer>("mcpStatusTimer")->isActive());
}

// Follows the tab through hidden, shown, hidden and shown again. Polling has to stop with each
// hide and start with each show.
TEST_F(OverviewTabTest, StatusTimerRunsOnlyWhileOnScreenAndDetectionRunsOnAppear) {
    makeTab(false);
    auto* timer = find<QTimer>("mcpStatusTimer");
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(timer->interval(), 3000);
    // Building and refreshing the tab must not start a detection; appearing does.
    EXPECT_FALSE(agents.log->has("detectAgents"));
    tab->show();
    EXPECT_TRUE(timer->isActive());
    // Detection runs on a worker, so its call may arrive after show returns and has to be waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return agents.log->has("detectAgents"); }));
    tab->hide();
    EXPECT_FALSE(timer->isActive());
    tab->show();
    EXPECT_TRUE(timer->isActive());
}

// Takes one tab through never synced, ready and syncing. Each change is made in the store, not in
// the card, so the test covers the path from store to widgets.
TEST_F(OverviewTabTest, SyncCardFollowsTheStore) {
    makeTab();
    EXPECT_EQ(text("appName"), QStringLiteral("Zeta Notes"));
    EXPECT_EQ(text("syncHeadline"), QStringLiteral("Sync your data"));
    EXPECT_EQ(text("syncSummary"), QStringLiteral("Not synced yet"));
    EXPECT_EQ(text("syncButtonTitle"), QStringLiteral("Sync now"));
    // The notice about slow analytics stands while that source has no data and goes once all six
    // sources have rows.
    EXPECT_TRUE(shown("analyticsSyncBanner"));
    EXPECT_EQ(find("syncStateIcon")->property("symbolName").toString(), QStringLiteral("arrow.triangle.2.circlepath"));

    for (const auto kind : qelt::kAllDataSourceKinds) setRows(kind, 3);
    // The second app changes only the button: three rows in each source with two apps gives
    // "Resync all 2 apps".
    AppModelTesting::setTrackedApps(*model, {app("1", "Zeta Notes"), app("2", "Alpha")});
    settle();
    EXPECT_EQ(text("syncHeadline"), QStringLiteral("Data ready"));
    EXPECT_EQ(text("syncSummary"), QString::fromUtf16(u"Updated today \u00B7 All 6 ready"));
    EXPECT_EQ(text("syncButtonTitle"), QStringLiteral("Resync all 2 apps"));
    EXPECT_EQ(find("syncStateIcon")->property("symbolName").toString(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_FALSE(shown("analyticsSyncBanner"));

    // The rows stay ready, so this shows that a running sync takes precedence in the headline and
    // the button. The disabled button keeps a second sync from being started meanwhile.
    model->statusStore().setIsAnySyncing(true);
    settle();
    EXPECT_EQ(text("syncHeadline"), QStringLiteral("Syncing data"));
    EXPECT_EQ(text("syncButtonTitle"), QString::fromUtf16(u"Syncing\u2026"));
    EXPECT_FALSE(find<QPushButton>("syncButton")->isEnabled());
    EXPECT_TRUE(shown("syncStateSpinner"));

    find<QPushButton>("openDataButton")->click();
    EXPECT_EQ(openDataCalls, 1);
}

// The list starts with one step open, and closing that step is the change that makes it complete.
// The next test covers a list that is complete from the start.
TEST_F(OverviewTabTest, ChecklistClosesItselfOnlyOnAChangeToComplete) {
    setRows(DataSourceKind::reviews, 4);
    // Rows and a listening server meet two of the three conditions before the tab exists; the ask
    // step is left for the click.
    AppModelTesting::setMcpStatus(*model, MCPServerStatus::listening, "http://127.0.0.1:9/mcp");
    makeTab();
    ASSERT_TRUE(tab->showsGettingStarted());
    EXPECT_TRUE(find("syncStepBadge")->property("done").toBool());
    EXPECT_EQ(text("syncStepButtonTitle"), QStringLiteral("Synced"));
    EXPECT_EQ(text("connectStepButtonTitle"), QStringLiteral("Connected"));
    EXPECT_FALSE(find<QPushButton>("connectStepButton")->isEnabled());

    // Writes the ask flag and hides the button at once, while the list itself stays for the length
    // of the delay so the finished state can be seen.
    find<QPushButton>("askDoneButton")->click();
    EXPECT_TRUE(flag(qelt::UserFlag::completedGettingStartedAsk));
    EXPECT_FALSE(shown("askDoneButton"));
    // Not at once: 0.8 seconds later, with the flag written.
    EXPECT_TRUE(tab->showsGettingStarted());
    EXPECT_FALSE(flag(qelt::UserFlag::completedGettingStarted));
    // The closing comes from a timer, so events must be turned until it has run. The flag is then
    // written and the server card takes the list's place.
    ASSERT_TRUE(waitUntil([&] { return !tab->showsGettingStarted(); }));
    EXPECT_TRUE(flag(qelt::UserFlag::completedGettingStarted));
    EXPECT_FALSE(shown("gettingStartedCard"));
    EXPECT_TRUE(shown("mcpServerCard"));
}

TEST_F(OverviewTabTest, ChecklistCompleteWhenFirstShownStaysAndDismissWritesTheFlag) {
    setRows(DataSourceKind::salesReports, 4);
    AppModelTesting::setMcpStatus(*model, MCPServerStatus::listening, "http://127.0.0.1:9/mcp");
    // The third condition is met before the tab is built, so the tab never sees a change from
    // incomplete to complete.
    setFlag(qelt::UserFlag::completedGettingStartedAsk, true);
    makeTab();
    // Longer than the delay: the initial value is never acted on.
    QTimer pause;
    // A single-shot timer is used with waitUntil so that events keep running. A plain sleep would
    // also hold back the tab's own timer and prove nothing.
    pause.setSingleShot(true);
    pause.start(OverviewTab::kAutoCompleteDelayMs + 400);
    waitUntil([&] { return !pause.isActive(); });
    EXPECT_TRUE(tab->showsGettingStarted());

    // The clipboard gets the bare prompt; the curly quotes belong to the label alone.
    find<QPushButton>("copyPromptButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Summarize this month's 1-star reviews and the top complaints."));
    EXPECT_EQ(text("quotedPrompt"),
              QString::fromUtf16(u"\u201CSummarize this month's 1-star reviews and the top complaints.\u201D"));

    // Dismissing acts directly, without the delay of the automatic closing, and writes the same
    // flag.
    find<QPushButton>("dismissButton")->click();
    EXPECT_FALSE(tab->showsGettingStarted());
    EXPECT_TRUE(flag(qelt::UserFlag::completedGettingStarted));
    // A tab built anew shows the cards at once.
    makeTab();
    EXPECT_FALSE(tab->showsGettingStarted());
    EXPECT_TRUE(shown("mcpServerCard"));
}

// The step is blocked while the server is off and no data is stored. Subscription events are
// enough to open it, so it does not depend on reviews or sales.
TEST_F(OverviewTabTest, ConnectStepTurnsTheServerOnOnlyWithData) {
    makeTab();
    EXPECT_EQ(text("connectStepDetail"),
              QStringLiteral("Sync some data first, then turn on MCP so agents can ask about it."));
    EXPECT_FALSE(find<QPushButton>("connectStepButton")->isEnabled());
    setRows(DataSourceKind::subscriptionEvents, 2);
    // The store changed after the tab was built, so the button has to be refreshed before its
    // state is read.
    settle();
    ASSERT_TRUE(find<QPushButton>("connectStepButton")->isEnabled());
    find<QPushButton>("connectStepButton")->click();
    EXPECT_TRUE(model->mcpEnabled());
}

// Same fixture with the checklist already finished, so the tab opens on the server card and the
// agent cards.
class OverviewCardsTest : public OverviewTabTest {
protected:
    // The base set-up makes the model, so it has to run before the flag can be written, and the
    // flag has to be there before a test builds its tab.
    void SetUp() override {
        OverviewTabTest::SetUp();
        setFlag(qelt::UserFlag::completedGettingStarted, true);
    }
};

// Cursor and Claude Code are missing here, VS Code is configured and Claude Desktop detected.
// Cards of missing agents leave the main grid and come back through the "More clients" button.
TEST_F(OverviewCardsTest, BadgesAndMoreClientsFollowDetectionByAgent) {
    setRows(DataSourceKind::reviews, 1);
    *agents.result = detections(S::notDetected, S::configured, S::notDetected, S::detected);
    makeTab(false);
    // Before any detection every card reads Unknown.
    EXPECT_EQ(card("cursorCard")->findChild<QLabel*>(QStringLiteral("agentBadge"))->text(), QStringLiteral("Unknown"));
    EXPECT_FALSE(shown("moreClientsButton"));

    tab->show();
    // Waits for the status in the tab and not for the log entry: the worker logs the call before
    // its result has reached the UI thread.
    ASSERT_TRUE(waitUntil([&] { return tab->agentStatuses().vsCode == S::configured; }));
    settle();
    // Claude Desktop was fourth in detection and is third among the cards.
    EXPECT_EQ(tab->agentStatuses().claudeDesktop, S::detected);
    EXPECT_EQ(tab->agentStatuses().claudeCode, S::notDetected);
    ASSERT_NE(card("vsCodeCard"), nullptr);
    EXPECT_EQ(card("vsCodeCard")->findChild<QLabel*>(QStringLiteral("agentBadge"))->text(), QStringLiteral("Configured"));
    EXPECT_EQ(card("vsCodeCard")->findChild<QPushButton*>(QStringLiteral("agentActionButton"))->text(),
              QStringLiteral("Reconfigure"));
    EXPECT_EQ(card("claudeDesktopCard")->findChild<QLabel*>(QStringLiteral("agentBadge"))->text(),
              QStringLiteral("Detected"));
    // A card in the closed group is not just hidden, it does not exist, so the lookup gives null.
    EXPECT_EQ(card("cursorCard"), nullptr);
    EXPECT_TRUE(shown("moreClientsButton"));
    EXPECT_EQ(text("moreClientsText"), QStringLiteral("More clients"));

    // Opening the group builds its cards, which is why settle comes before they are looked up.
    find<QPushButton>("moreClientsButton")->click();
    settle();
    EXPECT_EQ(text("moreClientsText"), QStringLiteral("Hide others"));
    ASSERT_NE(card("cursorCard"), nullptr);
    EXPECT_EQ(card("cursorCard")->findChild<QLabel*>(QStringLiteral("agentBadge"))->text(),
              QStringLiteral("Not configured"));
    EXPECT_EQ(card("cursorCard")->findChild<QLabel*>(QStringLiteral("agentDetail"))->text(),
              QStringLiteral("Install Cursor, then connect"));
    // Tells the two grids apart by the parent's name, since the card would be found by its own
    // name in either.
    EXPECT_EQ(card("claudeCodeCard")->parentWidget()->objectName(), QStringLiteral("moreAgentGrid"));
}

// All agents are detected, so the disabled buttons can only come from the missing data together
// with the server being off.
TEST_F(OverviewCardsTest, WithoutDataAndServerOffNothingCanBeConnected) {
    *agents.result = detections(S::detected, S::detected, S::detected, S::detected);
    makeTab(true);
    ASSERT_TRUE(waitUntil([&] { return tab->agentStatuses().cursor == S::detected; }));
    settle();
    for (const char* name : {"cursorCard", "vsCodeCard", "claudeDesktopCard", "claudeCodeCard"}) {
        ASSERT_NE(card(name), nullptr) << name;
        EXPECT_EQ(card(name)->findChild<QLabel*>(QStringLiteral("agentDetail"))->text(),
                  QStringLiteral("Sync data first, then connect"));
        EXPECT_FALSE(card(name)->findChild<QPushButton*>(QStringLiteral("agentActionButton"))->isEnabled());
    }
    // Neither data nor an enabled server is present, so the switch has nothing to turn off and may
    // not turn on; its tooltip names the sources that would help.
    auto* sw = find<ToggleSwitch>("mcpSwitch");
    EXPECT_FALSE(sw->isEnabled());
    EXPECT_EQ(sw->toolTip(), QStringLiteral("Sync reviews, sales, or subscriptions first"));
    EXPECT_EQ(text("mcpStatusLine"), QStringLiteral("Sync data first so your agent has something to ask about."));
    EXPECT_FALSE(shown("mcpEndpointRow"));
    EXPECT_EQ(find<StatusPill>("mcpStatusPill")->label(), QStringLiteral("Off"));
}

// Records the model's MCP calls into the same log as the fakes.
void recordModel(qelt::AppModel& model, CallLog& log) {
    QObject::connect(&model, &qelt::AppModel::mcpEnabledChanged, &model, [&model, &log] {
        log.add(model.mcpEnabled() ? "setMCPEnabled(true)" : "setMCPEnabled(false)");
    });
    QObject::connect(&model, &qelt::AppModel::mcpStatusChanged, &model, [&model, &log] {
        // Only a status refresh says "not reachable"; a failed start says why it failed.
        const auto& detail = model.mcpStatusDetail();
        // The detail may be absent, so it is checked before it is searched. Other status changes,
        // such as those set up by a test, are left out of the log.
        if (detail && detail->find("not reachable") != std::string::npos) log.add("refreshMCPStatus");
    });
}

// Clicks each card's button in turn and compares the whole log, so a missing, extra or misplaced
// call fails.
TEST_F(OverviewCardsTest, EachAgentActionCallsInItsOrder) {
    setRows(DataSourceKind::reviews, 1);
    *agents.result = detections(S::configured, S::configured, S::detected, S::configured);
    struct Case {
        const char* card;
        std::vector<std::string> calls;
    };
    // For Cursor and VS Code the server is turned on before the write, and the status is refreshed
    // after detection. The two Claude cards leave the server alone and only write and detect
    // again.
    const Case cases[] = {
        {"cursorCard", {"setMCPEnabled(true)", "addToCursor", "detectAgents", "refreshMCPStatus"}},
        {"vsCodeCard", {"setMCPEnabled(true)", "addToVSCode", "detectAgents", "refreshMCPStatus"}},
        {"claudeDesktopCard", {"addToClaudeDesktop", "detectAgents"}},
        {"claudeCodeCard", {"addToClaudeCode", "detectAgents"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        // The Cursor round leaves the server enabled. Without this reset the next round would have
        // no change to report and its first expected entry would be missing.
        AppModelTesting::setMcpEnabled(*model, false);
        AppModelTesting::setMcpStatus(*model, MCPServerStatus::stopped, std::nullopt);
        makeTab();  // not shown: no detection or probe of its own
        recordModel(*model, *agents.log);
        // Removes the entries of the previous round, so each comparison starts from an empty list.
        agents.log->calls.clear();
        ASSERT_NE(card(c.card), nullptr);
        card(c.card)->findChild<QPushButton*>(QStringLiteral("agentActionButton"))->click();
        // Waits for at least the expected number of calls and for detection to be over. Using "at
        // least" lets a surplus call through to the exact comparison below, where it is reported.
        ASSERT_TRUE(waitUntil([&] { return agents.log->snapshot().size() >= c.calls.size() && !tab->isDetecting(); }));
        settle();
        EXPECT_EQ(agents.log->snapshot(), c.calls);
        EXPECT_FALSE(tab->agentMessageIsError());
        EXPECT_TRUE(tab->agentMessage()->startsWith(QStringLiteral("Added to")));
        EXPECT_EQ(text("agentMessageText"), *tab->agentMessage());
        // Drops the handlers recordModel attached, which have the model as both sender and
        // receiver. The next round attaches its own pair.
        model->disconnect(model.get(), nullptr, model.get(), nullptr);
    }
    // Claude Code's own detection result replaces the configured the action set.
    EXPECT_EQ(tab->agentStatuses().claudeCode, S::detected);
}

// The writer throws, and the text of the exception has to reach the message row unchanged, line
// break included.
TEST_F(OverviewCardsTest, AFailedWriteShowsTheErrorAndKeepsTheBadges) {
    setRows(DataSourceKind::reviews, 1);
    *agents.failure = "Claude Code CLI not found. Run:\nnpm install -g @anthropic-ai/claude-code";
    makeTab();
    card("claudeCodeCard")->findChild<QPushButton*>(QStringLiteral("agentActionButton"))->click();
    // The write runs on a worker, so the message appears some time after the click.
    ASSERT_TRUE(waitUntil([&] { return tab->agentMessage().has_value(); }));
    settle();
    EXPECT_TRUE(tab->agentMessageIsError());
    EXPECT_EQ(tab->agentMessage()->toStdString(), *agents.failure);
    EXPECT_TRUE(shown("agentMessageRow"));
    EXPECT_TRUE(find("agentMessageRow")->property("isError").toBool());
    EXPECT_EQ(agents.log->snapshot(), std::vector<std::string>{"addToClaudeCode"});  // no detection after a failure
    // The tab was never shown and no detection followed, so the status is still the initial one. A
    // badge set before the write succeeded would show up here.
    EXPECT_EQ(tab->agentStatuses().claudeCode, S::unknown);
    // Closing clears the message itself and not just the row, so a later refresh does not bring it
    // back.
    find<QToolButton>("agentMessageClose")->click();
    EXPECT_FALSE(shown("agentMessageRow"));
    EXPECT_FALSE(tab->agentMessage().has_value());
}

// A message names a file's member and a Claude Code folder: they read as
// written, with no local picture drawn (the screenshot shows no heading).
TEST_F(OverviewCardsTest, AMessageShowsNamesFromOutsideAsWritten) {
    setRows(DataSourceKind::reviews, 1);
    // A picture no view of ours draws: were the label to render the name, its
    // colour would show in the row.
    const QColor magenta(0xFF, 0x00, 0xFF);
    QImage picture(48, 48, QImage::Format_RGB32);
    picture.fill(magenta);
    const QString picturePath = dir.filePath(QStringLiteral("picture.png"));
    // If the picture could not be saved there would be nothing to draw, and the pixel check below
    // would pass without testing anything.
    ASSERT_TRUE(picture.save(picturePath));
    *agents.failure = "Claude Code keeps an entry in /home/me/<h1>Big that runs \"<img src='" +
                      picturePath.toStdString() + "'>\"; its member \"<h1>Big</h1>\" is not an object.";
    makeTab(true);
    card("claudeCodeCard")->findChild<QPushButton*>(QStringLiteral("agentActionButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return tab->agentMessage().has_value(); }));
    settle();
    auto* label = find<QLabel>("agentMessageText");
    ASSERT_NE(label, nullptr);
    // Checked in addition to the text, because a label that detects rich text by itself would
    // return the same string while drawing it as markup.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text().toStdString(), *agents.failure);
    const QImage shown = label->grab().toImage();
    bool pictureDrawn = false;
    // Searches the grabbed label pixel by pixel and stops at the first magenta one. The picture is
    // a plain 48 by 48 square of that colour, so drawing it would leave exact matches.
    for (int y = 0; y < shown.height() && !pictureDrawn; ++y) {
        for (int x = 0; x < shown.width() && !pictureDrawn; ++x) pictureDrawn = shown.pixelColor(x, y) == magenta;
    }
    EXPECT_FALSE(pictureDrawn);
    korvani::test::saveScreenshot(*tab, QStringLiteral("overview-message-outside-words.png"));
}

// No rows are stored, so the enabled server is all that keeps the switch usable. Once it is off,
// nothing allows turning it on again.
TEST_F(OverviewCardsTest, TheSwitchRefusesOnWithoutDataButAlwaysAllowsOff) {
    AppModelTesting::setMcpEnabled(*model, true);
    AppModelTesting::setMcpStatus(*model, MCPServerStatus::error, "Enabled but not reachable on port 18742.");
    makeTab();
    auto* sw = find<ToggleSwitch>("mcpSwitch");
    auto* mcpCard = find<McpServerCard>("mcpServerCard");
    EXPECT_TRUE(sw->isEnabled());
    EXPECT_EQ(sw->toolTip(), QStringLiteral("Turn MCP off"));
    EXPECT_EQ(text("mcpErrorText"), QStringLiteral("Enabled but not reachable on port 18742."));
    EXPECT_TRUE(shown("mcpEndpointRow"));
    EXPECT_EQ(find<StatusPill>("mcpStatusPill")->label(), QStringLiteral("Error"));

    // Clicks the real widget, which works because the switch is enabled at this point.
    sw->click();  // off: allowed without data
    settle();
    EXPECT_FALSE(model->mcpEnabled());
    EXPECT_FALSE(sw->isChecked());
    // On without data: refused, the switch shows the model's value again.
    Q_EMIT mcpCard->switchChanged(true);
    // After the refusal the model has not changed, so the refresh is what brings the switch back
    // in line with it.
    settle();
    EXPECT_FALSE(model->mcpEnabled());
    EXPECT_FALSE(sw->isChecked());
}

// The server's own message (the advice at its end) shows whole on the
// card's error line, every line of it inside the label.
TEST_F(OverviewCardsTest, ALongCauseLineShowsWhole) {
    // Long enough to wrap over several lines at the window's smallest size, which is what the
    // height check needs.
    const QString detail = QStringLiteral(
        "Enabled but not reachable on port 18742. The server said: qelt-mcp: cannot read the warehouse key: No "
        "D-Bus session bus is reachable at unix:path=/run/user/1000/bus (Could not connect: No such file or "
        "directory), so the system keyring cannot be used. Run Korvani inside your desktop session, or set "
        "DBUS_SESSION_BUS_ADDRESS to your session bus.");
    AppModelTesting::setMcpEnabled(*model, true);
    AppModelTesting::setMcpStatus(*model, MCPServerStatus::error, detail.toStdString());
    makeTab(true);
    tab->resize(900, 600);  // the window's smallest size
    // The shown tab asks for a status at once: the inert model's own answer
    // lands first, then the card shows the server's message again.
    ASSERT_TRUE(waitUntil([&] { return !model->isMCPControlBusy(); }));
    AppModelTesting::setMcpStatus(*model, MCPServerStatus::error, detail.toStdString());
    settle();
    auto* card = find<McpServerCard>("mcpServerCard");
    auto* label = find<QLabel>("mcpErrorText");
    EXPECT_EQ(label->text(), detail);
    // heightForWidth gives the height the wrapped text needs at the label's present width; a
    // smaller label would cut off its last lines.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lines cut off";
    EXPECT_TRUE(label->toolTip().isEmpty()) << "nothing cut, nothing more to show";
    // The folder may not exist yet, and saving a picture does not create it.
    QDir().mkpath(QStringLiteral(KORVANI_SCREENSHOT_DIR));
    EXPECT_TRUE(card->grab().save(QStringLiteral(KORVANI_SCREENSHOT_DIR) + QStringLiteral("/mcp-card-long-cause.png"),
                                  "PNG"));

    // A line the model cut (at 480 bytes, "…" added): the rest is on the
    // label's tooltip, every character of it (markup-like ones too).
    QString whole = QStringLiteral("Enabled but not reachable on port 18742. The server said: <qelt-mcp> & ");
    while (whole.size() < 900) whole += QStringLiteral("warehouse ");
    whole += QStringLiteral("end");
    // Searches backwards from index 480 for a space and keeps what stands before it, so no word is
    // split, then adds the mark of the cut.
    const QString cut = whole.left(whole.lastIndexOf(QLatin1Char(' '), 480)) + QStringLiteral("\u2026");
    // The last argument carries the whole text beside the shortened one; the label shows the short
    // form and the tooltip the whole.
    AppModelTesting::setMcpStatus(*model, MCPServerStatus::error, cut.toStdString(), whole.toStdString());
    settle();
    EXPECT_EQ(label->text(), cut);
    // Reads the tooltip as rich text, the way Qt would show it. The whole text comes back only if
    // the angle brackets and the ampersand were escaped; otherwise "<qelt-mcp>" would vanish as a
    // tag.
    QTextDocument tip;
    tip.setHtml(label->toolTip());
    EXPECT_EQ(tip.toPlainText(), whole);
}

// The server control never holds the window: while a slow systemctl runs
// the pill reads "Starting…", the switch and Restart wait, the event loop
// keeps turning, and a second change meanwhile is queued and then done.
TEST_F(OverviewCardsTest, TheCardShowsTheBusyStateWhileTheWindowKeepsTurning) {
    const std::filesystem::path folder = dir.path().toStdString() + "/slow";
    std::filesystem::create_directories(folder);
    const auto server = folder / "qelt-mcp";
    std::ofstream(server) << "#!/bin/sh\nexit 1\n";  // a server that ends at once
    // The script must be executable by its owner to be started at all.
    std::filesystem::permissions(server, std::filesystem::perms::owner_all);
    auto deps = AppModelTesting::inertDependencies(folder);
    // The same defaults as the first model, so the finished checklist set in SetUp still holds for
    // this one.
    deps.defaults = defaults;
    deps.installServer = [server] { return server; };
    deps.installedServerPath = [server] { return server; };
    deps.serverLogPath = [folder] { return folder / "server.log"; };
    deps.serviceUnitLogPath = [folder] { return folder / "unit.log"; };
    // Replaces systemctl: each call blocks its thread for 2.5 seconds and then fails. Run on the
    // UI thread, a single call would already exceed the limit checked at the end.
    deps.systemctl.runner = [](const std::filesystem::path&, const std::vector<std::string>&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a user manager that hangs
        qelt::ProcessResult result;
        result.exitStatus = 1;
        return result;
    };
    // The first model can be replaced here because no tab refers to it yet. Apps, rows and status
    // belonged to that model and are set again.
    model = std::make_unique<qelt::AppModel>(std::move(deps));
    AppModelTesting::setTrackedApps(*model, {app("1", "Zeta Notes")});
    AppModelTesting::setSelectedApp(*model, app("1", "Zeta Notes"));
    setRows(DataSourceKind::reviews, 1);
    AppModelTesting::setMcpEnabled(*model, true);
    AppModelTesting::setMcpStatus(*model, MCPServerStatus::error, "Enabled but not reachable on port 9.");
    makeTab(true);

    // The longest the event loop went without coming back.
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    QTimer beat;
    beat.setInterval(5);
    // Ticks every 5 ms while the event loop is free. If something holds the loop for 2500 ms, the
    // next tick measures a gap of about that length, far over the 1500 ms allowed.
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
    beat.start();

    auto* sw = find<ToggleSwitch>("mcpSwitch");
    auto* pill = find<StatusPill>("mcpStatusPill");
    // Collects the values the model announces, so the off and on of the restart are both seen even
    // if they pass between two checks.
    std::vector<bool> switchValues;
    QObject::connect(model.get(), &qelt::AppModel::mcpEnabledChanged,
                     [&] { switchValues.push_back(model->mcpEnabled()); });
    find<QPushButton>("restartButton")->click();  // off now, on again after the pause: queued behind the stop
    settle();
    EXPECT_EQ(pill->label(), QStringLiteral("Stopping\u2026"));
    EXPECT_FALSE(sw->isEnabled());
    EXPECT_FALSE(find<QPushButton>("restartButton")->isEnabled());
    // The model takes the new value at once while the stop is still running, so the enabled flag
    // runs ahead of what the pill shows.
    ASSERT_TRUE(waitUntil([&] { return model->mcpEnabled(); }));
    EXPECT_EQ(switchValues, (std::vector<bool>{false, true}));
    settle();
    EXPECT_EQ(pill->label(), QStringLiteral("Stopping\u2026"));  // the start waits for the stop
    // The queued start begins when the slow stop has returned, which takes seconds; the wait
    // covers that gap.
    ASSERT_TRUE(waitUntil([&] { return model->mcpActivity() == qelt::MCPActivity::starting; }));
    settle();
    EXPECT_EQ(pill->label(), QStringLiteral("Starting\u2026"));
    EXPECT_FALSE(sw->isEnabled());
    QDir().mkpath(QStringLiteral(KORVANI_SCREENSHOT_DIR));
    EXPECT_TRUE(find<McpServerCard>("mcpServerCard")->grab().save(
        QStringLiteral(KORVANI_SCREENSHOT_DIR) + QStringLiteral("/mcp-card-starting.png"), "PNG"));
    // Resets the measurement, since grabbing and saving the picture holds this thread and would
    // count as a pause of the window.
    last = std::chrono::steady_clock::now();  // the picture is the test's own turn

    // Busy covers the queued steps too, so after this the switch is free again and the final
    // status can be read.
    ASSERT_TRUE(waitUntil([&] { return !model->isMCPControlBusy(); }));
    settle();
    beat.stop();
    // Each systemctl call took 2.5 s; the window never waited on one.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 1500);
    EXPECT_TRUE(sw->isEnabled());
    EXPECT_TRUE(model->mcpEnabled());
    EXPECT_EQ(pill->label(), QStringLiteral("Error"));
    // No user manager answered: the app keeps the server running, and says so.
    EXPECT_EQ(model->mcpSupervisor(), qelt::MCPSupervisor::app);
    EXPECT_TRUE(find<McpServerCard>("mcpServerCard")->toolTip().startsWith(QStringLiteral("Kept running by Korvani")));
    EXPECT_TRUE(text("mcpErrorText").startsWith(QStringLiteral("Enabled but not reachable on port 9.")))
        << text("mcpErrorText").toStdString();
}

// Covers a restart as the user sees it: off at once, a pause, on again, then a success message and
// a new detection.
TEST_F(OverviewCardsTest, RestartSaysRestartedAfterThePauseWithData) {
    setRows(DataSourceKind::reviews, 1);
    AppModelTesting::setMcpEnabled(*model, true);
    // The missing detail leads to the card's general error sentence.
    AppModelTesting::setMcpStatus(*model, MCPServerStatus::error, std::nullopt);
    makeTab();
    EXPECT_EQ(text("mcpErrorText"), QStringLiteral("Server enabled but not reachable."));
    // Attached after the state was set up, so the log holds nothing but what the restart does.
    recordModel(*model, *agents.log);
    find<QPushButton>("restartButton")->click();
    EXPECT_FALSE(model->mcpEnabled());  // the stop is at once
    EXPECT_FALSE(tab->agentMessage().has_value());
    // No message may appear before the server is on again, so this wait spans the pause of the
    // restart.
    ASSERT_TRUE(waitUntil([&] { return tab->agentMessage().has_value(); }));
    EXPECT_EQ(*tab->agentMessage(), QStringLiteral("MCP server restarted."));
    EXPECT_FALSE(tab->agentMessageIsError());
    ASSERT_TRUE(waitUntil([&] { return agents.log->has("detectAgents"); }));
    const auto calls = agents.log->snapshot();
    // Stops before the indexed checks if the log is too short. The order matters for the first two
    // entries; the rest was checked by presence above.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "setMCPEnabled(false)");
    EXPECT_EQ(calls[1], "setMCPEnabled(true)");
}

// The stop goes through, but turning on again needs data, and none is stored. The server stays off
// and the message is marked as an error instead of claiming a restart.
TEST_F(OverviewCardsTest, RestartWithoutDataSaysTheServerWasLeftOff) {
    AppModelTesting::setMcpEnabled(*model, true);
    AppModelTesting::setMcpStatus(*model, MCPServerStatus::error, std::nullopt);
    makeTab();
    find<QPushButton>("restartButton")->click();
    ASSERT_TRUE(waitUntil([&] { return tab->agentMessage().has_value(); }));
    EXPECT_TRUE(tab->agentMessageIsError());
    EXPECT_NE(*tab->agentMessage(), QStringLiteral("MCP server restarted."));
    EXPECT_FALSE(model->mcpEnabled());
}

TEST_F(OverviewCardsTest, CopyPutsTheEndpointOnTheClipboard) {
    setRows(DataSourceKind::reviews, 1);
    AppModelTesting::setMcpEnabled(*model, true);
    // For a listening server the detail is the endpoint address itself, taken from the model so
    // that the port matches.
    AppModelTesting::setMcpStatus(*model, MCPServerStatus::listening, model->mcpEndpoint());
    // Puts a known other text there first, so a copy that does nothing cannot pass on what an
    // earlier test left behind.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    makeTab();
    EXPECT_FALSE(shown("mcpStatusLine"));
    EXPECT_EQ(find<StatusPill>("mcpStatusPill")->label(), QStringLiteral("Running"));
    const QString endpoint = korvani::shared::qs(model->mcpEndpoint());
    EXPECT_EQ(text("mcpEndpoint"), endpoint);
    find<QToolButton>("copyEndpointButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), endpoint);
    // The same message row that reports agent actions confirms the copy; here it is not an error.
    EXPECT_EQ(*tab->agentMessage(), QStringLiteral("Copied ") + endpoint);
    EXPECT_FALSE(tab->agentMessageIsError());
}

// Two detections overlap and the older one finishes last. Its late answer must not overwrite the
// newer one.
TEST_F(OverviewCardsTest, ANewerDetectionSupersedesASlowerOlderOne) {
    // The first detection hangs until released; the second answers at once.
    auto release = std::make_shared<std::promise<void>>();
    // A shared future can be copied into the operation, which must itself be copyable, and waited
    // on from whichever worker runs it.
    auto released = release->get_future().share();
    // Atomic because the two detections may run on different workers while the test thread reads
    // the count.
    auto count = std::make_shared<std::atomic<int>>(0);
    AgentOperations ops = agents.operations();
    ops.detectAgents = [count, released] {
        // fetch_add returns the value before the increment, so the first call sees 0 and hangs,
        // and the second sees 1 and answers at once.
        if (count->fetch_add(1) == 0) {
            released.wait();
            return detections(S::notDetected, S::notDetected, S::notDetected, S::notDetected);
        }
        return detections(S::configured, S::configured, S::configured, S::configured);
    };
    tab = newTab(ops);
    tab->show();
    // Makes sure the first detection has taken its number before the second starts; otherwise it
    // would not be certain which of them hangs.
    ASSERT_TRUE(waitUntil([&] { return count->load() == 1; }));
    tab->hide();
    tab->show();  // the second appear starts a second detection
    ASSERT_TRUE(waitUntil([&] { return tab->agentStatuses().cursor == S::configured; }));
    // The UI thread was never held by the hanging detection.
    EXPECT_TRUE(tab->isDetecting());
    // Lets the first worker finish. It has to happen before the test ends, since that worker would
    // otherwise wait forever.
    release->set_value();
    ASSERT_TRUE(waitUntil([&] { return !tab->isDetecting(); }));
    // The old detection has now delivered four "not detected" results; the statuses still hold the
    // newer answer.
    EXPECT_EQ(tab->agentStatuses().cursor, S::configured);
}

// Answers every request on loopback as the MCP endpoint does to a bare GET,
// naming itself as qelt-mcp does.
class LoopbackEndpoint final : public QObject {
public:
    LoopbackEndpoint() {
        // Port 0 asks the system for a free port, so the test cannot collide with a server already
        // running. The real number is read from the server afterwards.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so all of them are taken.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                // The socket is also the context object, so the handler goes away together with
                // it.
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 405 Method Not Allowed\r\nServer: qelt-mcp/1.0.0\r\nContent-Length: 0\r\n"
                                  "Connection: close\r\n\r\n");
                    // Closes after the pending bytes are written, so the answer is not lost. The
                    // socket then deletes itself once disconnected.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QTcpServer server;
};

// Uses a real connection on loopback instead of a state set by hand. Client and server share this
// process, so the probe must run off the UI thread: the thread that waits is the one that has to
// answer.
TEST(OverviewMcpStatus, AppearingProbesTheServerOffTheUIThreadAndAppliesTheAnswer) {
    korvani::test::app();
    QTemporaryDir dir;
    LoopbackEndpoint endpoint;
    ASSERT_TRUE(endpoint.server.isListening());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    auto deps = AppModelTesting::inertDependencies(dir.path().toStdString());
    const std::uint16_t port = endpoint.server.serverPort();
    // Has to be set before the model is built, so that its probes reach the endpoint above.
    deps.mcpPort = port;
    qelt::AppModel model(std::move(deps));
    model.setUserFlag(qelt::UserFlag::completedGettingStarted, true);
    AppModelTesting::setTrackedApps(model, {app("1", "Zeta Notes")});
    AppModelTesting::setMcpEnabled(model, true);
    // Starts in the error state with a port that is not the real one, so both later statuses have
    // to come from a probe.
    AppModelTesting::setMcpStatus(model, MCPServerStatus::error, "Enabled but not reachable on port 1.");
    FakeAgents agents;
    // Declared after the model and the fake agents, so it is destroyed before either of them.
    OverviewTab tab(model, agents.operations());
    tab.show();
    // The probe runs on a worker while this thread serves the endpoint.
    ASSERT_TRUE(waitUntil([&] { return model.mcpStatus() == MCPServerStatus::listening; }));
    // On success the detail holds the endpoint address in place of an error sentence.
    EXPECT_EQ(model.mcpStatusDetail(), model.mcpEndpoint());
    QCoreApplication::processEvents();
    tab.refresh();
    EXPECT_EQ(tab.findChild<StatusPill*>(QStringLiteral("mcpStatusPill"))->label(), QStringLiteral("Running"));

    // The server goes away: the next probe says so.
    endpoint.server.close();
    // The tab's own timer, made quick: its tick probes again.
    auto* timer = tab.findChild<QTimer*>(QStringLiteral("mcpStatusTimer"));
    // Shortens the 3 second interval so the test need not wait for it; the tick itself is the
    // tab's own.
    timer->setInterval(20);
    timer->start();
    ASSERT_TRUE(waitUntil([&] { return model.mcpStatus() == MCPServerStatus::error; }));
    // Names the real port, unlike the message set at the start, which proves that the text was
    // written by the new probe.
    EXPECT_EQ(*model.mcpStatusDetail(), "Enabled but not reachable on port " + std::to_string(port) + ".");
}

}  // namespace
