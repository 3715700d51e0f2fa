// The Overview's plain functions: the sync card's texts for each mix of
// source states, the checklist's texts, the MCP card's texts and the agent
// cards with their two grids. TZ=America/Los_Angeles, English locale.
#include <gtest/gtest.h>

#include "KorvaniTexts.h"
#include "Overview/OverviewLogic.h"
#include "Shared/SyncStatusSummary.h"
#include "TestApp.h"
#include "Theme/Palette.h"

using korvani::shared::awaitingFirstSync;
using korvani::shared::syncButtonTitle;

namespace korvani::overview {
namespace {

using qelt::DataSourceKind;
using qelt::MCPServerStatus;
using qelt::SourceStatus;
using qelt::SyncSourceState;
namespace palette = theme::palette;

// Noon on 16 December in Los Angeles.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-12-16T20:00:00Z"), Qt::ISODate);

// Starts from the kind's default row and changes three fields, so everything else keeps its
// default. Leaving out the last two arguments gives a source with zero rows and no stored time,
// which is how the cases below build sources that failed, wait or never ran.
SourceStatus row(DataSourceKind kind, SyncSourceState state, std::int64_t rows = 0,
                 std::optional<std::string> lastSync = std::nullopt) {
    SourceStatus s = SourceStatus::defaultRow(kind);
    s.state = state;
    s.rowCount = rows;
    s.lastSync = std::move(lastSync);
    return s;
}

// Gives every source kind the same count and time, so a test can start from a fully synced map and
// overwrite single entries. A replaced entry loses its time, but the other five still hold theirs.
Statuses allOk(std::int64_t rows, const std::string& lastSync) {
    Statuses m;
    for (const DataSourceKind k : qelt::kAllDataSourceKinds) m[k] = row(k, SyncSourceState::ok, rows, lastSync);
    return m;
}

// Each mix of states goes through the headline, summary and button functions together, because
// they read the same map by different rules and can disagree on what counts as data.
TEST(SyncCardTexts, HeadlineSummaryAndButtonForEachStatusMix) {
    // 17:00 UTC is 09:00 in Los Angeles, the same local day as kNow at noon, so the summary reads
    // "today".
    const std::string earlierToday = "2026-12-16T17:00:00Z";
    Statuses waiting = allOk(5, earlierToday);
    // The replaced row has no time of its own, so "today" comes from the other five. Waiting on
    // Apple counts as needing attention, and that text is shown in place of "5 of 6 ready".
    waiting[DataSourceKind::analytics] = row(DataSourceKind::analytics, SyncSourceState::waitingOnApple);
    Statuses fiveOk = allOk(5, earlierToday);
    // A source that never synced is no problem by itself: the summary counts it as not ready, 5 of
    // 6, and the button stays "Resync" instead of "Retry".
    fiveOk[DataSourceKind::financeReports] = row(DataSourceKind::financeReports, SyncSourceState::neverSynced);
    // Noon on 4 December to noon on 16 December is 12 days, hence "12d ago". The zero row count
    // keeps the headline at "Data status" although four sources are ok.
    Statuses twoProblems = allOk(0, "2026-12-04T20:00:00Z");
    twoProblems[DataSourceKind::reviews] = row(DataSourceKind::reviews, SyncSourceState::error);
    twoProblems[DataSourceKind::salesReports] = row(DataSourceKind::salesReports, SyncSourceState::waitingOnApple);
    Statuses onlyOtherRows;  // rows that do not count as synced data
    onlyOtherRows[DataSourceKind::analytics] = row(DataSourceKind::analytics, SyncSourceState::ok, 40);
    // With 40 analytics rows and 3 finance rows the headline still is not "Data ready", yet the
    // button already says "Resync". No time is stored, so the summary reads "Not synced yet".
    onlyOtherRows[DataSourceKind::financeReports] = row(DataSourceKind::financeReports, SyncSourceState::ok, 3);
    // A time that cannot be parsed is put into the summary as it stands, giving "Updated last
    // tuesday", and the row still counts as ready.
    Statuses notIso = allOk(1, "last tuesday");
    Statuses syncingRow;
    // The source says syncing while the flag handed to the functions is false. The texts follow
    // the flag, so the button offers "Sync now" and the summary shows no progress.
    syncingRow[DataSourceKind::reviews] = row(DataSourceKind::reviews, SyncSourceState::syncing);
    Statuses firstSyncFailed;  // every source failed before any success (a full disk, say)
    for (const DataSourceKind k : qelt::kAllDataSourceKinds) firstSyncFailed[k] = row(k, SyncSourceState::error);

    // One row of inputs with the three texts expected for it. The message is the progress text of
    // a running sync and is empty in the cases that do not sync; apps changes the button alone.
    struct Case {
        const char* name;
        Statuses statuses;
        bool syncing;
        std::optional<std::string> message;
        int apps;
        const char16_t* headline;
        const char16_t* summary;
        const char16_t* button;
    };
    // The app count shows in the button from two apps up: one app gives "Sync now", three give
    // "Sync all 3 apps". While syncing the count is dropped and the button reads "Syncing…", even
    // with three apps.
    const Case cases[] = {
        {"empty map", {}, false, {}, 1, u"Sync your data", u"Not synced yet", u"Sync now"},
        {"empty map, three apps", {}, false, {}, 3, u"Sync your data", u"Not synced yet", u"Sync all 3 apps"},
        {"all ok today", allOk(5, earlierToday), false, {}, 1, u"Data ready", u"Updated today · All 6 ready", u"Resync"},
        {"one waiting on Apple", waiting, false, {}, 2, u"Data ready", u"Updated today · 1 need attention",
         u"Retry all 2 apps"},
        {"five ok, one never synced", fiveOk, false, {}, 1, u"Data ready", u"Updated today · 5 of 6 ready", u"Resync"},
        {"problems without rows", twoProblems, false, {}, 1, u"Data status", u"Updated 12d ago · 2 need attention",
         u"Retry"},
        {"rows only in analytics and finance", onlyOtherRows, false, {}, 1, u"Data status", u"Not synced yet",
         u"Resync"},
        {"a stored time that is not ISO 8601", notIso, false, {}, 1, u"Data ready",
         u"Updated last tuesday · All 6 ready", u"Resync"},
        {"syncing without a message", {}, true, {}, 1, u"Syncing data", u"Syncing…", u"Syncing…"},
        {"syncing with a message", {}, true, "Syncing Zeta (2/3)…", 3, u"Syncing data", u"Syncing Zeta (2/3)…",
         u"Syncing…"},
        {"a source syncing, store not yet flagged", syncingRow, false, {}, 1, u"Data status", u"Not synced yet",
         u"Sync now"},
        {"a first sync that failed everywhere", firstSyncFailed, false, {}, 1, u"Data status",
         u"Not synced yet · 6 need attention", u"Retry"},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, since every row fails at the same source lines.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(syncHeadline(c.syncing, c.statuses), QString::fromUtf16(c.headline));
        // kNow is passed in instead of read from the clock, which keeps "today" and "12d ago" true
        // on whatever day the test runs.
        EXPECT_EQ(syncSummary(c.syncing, c.message, c.statuses, kNow), QString::fromUtf16(c.summary));
        EXPECT_EQ(syncButtonTitle(c.syncing, c.statuses, c.apps), QString::fromUtf16(c.button));
    }
}

// The newest time is stored second of three, so taking the first or the last one written would
// fail. 20:00 UTC on the 15th is noon on the day before kNow, hence "yesterday".
TEST(SyncCardTexts, LatestSyncIsTheGreatestStoredTime) {
    Statuses m;
    m[DataSourceKind::reviews] = row(DataSourceKind::reviews, SyncSourceState::ok, 1, "2026-11-01T10:00:00Z");
    m[DataSourceKind::salesReports] = row(DataSourceKind::salesReports, SyncSourceState::ok, 1, "2026-12-15T20:00:00Z");
    m[DataSourceKind::analytics] = row(DataSourceKind::analytics, SyncSourceState::ok, 1, "2026-12-04T20:00:00Z");
    EXPECT_EQ(latestSyncText(m, kNow), QStringLiteral("yesterday"));
    // An empty map has no time at all and gives no value instead of an empty text, so a caller has
    // to handle that case.
    EXPECT_EQ(latestSyncText({}, kNow), std::nullopt);
}

// Each false result below has one cause: a running sync, then a source with a problem, then a
// stored row. An empty map with no run is the one true case.
TEST(SyncCardTexts, AwaitingFirstSyncNeedsNoRowsNoProblemsAndNoRun) {
    EXPECT_TRUE(awaitingFirstSync({}, false));
    EXPECT_FALSE(awaitingFirstSync({}, true));
    Statuses m;
    // The failed source has zero rows, so the error alone must end the waiting state.
    m[DataSourceKind::iapCatalog] = row(DataSourceKind::iapCatalog, SyncSourceState::error);
    EXPECT_FALSE(awaitingFirstSync(m, false));
    // Writing the same key again removes the error. What remains is an idle source with one row,
    // so the row count alone decides.
    m[DataSourceKind::iapCatalog] = row(DataSourceKind::iapCatalog, SyncSourceState::idle, 1);
    EXPECT_FALSE(awaitingFirstSync(m, false));
}

// Covers the checklist's wording for its sync and connect steps, the prompt it offers to copy, and
// the rule for when the list counts as complete.
TEST(GettingStartedTexts, StepButtonsDetailsAndPrompt) {
    EXPECT_EQ(syncStepButtonText(false, false), QStringLiteral("Sync now"));
    EXPECT_EQ(syncStepButtonText(false, true), QStringLiteral("Syncing…"));
    // With both arguments true, being synced wins over a running sync, so a later resync does not
    // turn the finished step back to "Syncing…".
    EXPECT_EQ(syncStepButtonText(true, true), QStringLiteral("Synced"));
    EXPECT_EQ(connectStepDetail(false),
              QStringLiteral("Sync some data first, then turn on MCP so agents can ask about it."));
    EXPECT_EQ(connectStepDetail(true),
              QStringLiteral("Turn on the local MCP helper so Cursor, Claude, or VS Code can ask about your data."));
    EXPECT_EQ(featuredPrompt(), QStringLiteral("Summarize this month's 1-star reviews and the top complaints."));

    // Completion needs all three arguments at once: the first flag, a listening server and the
    // last flag. Each false case changes one of them, and a server in the error state does not
    // count as connected.
    EXPECT_TRUE(gettingStartedComplete(true, MCPServerStatus::listening, true));
    EXPECT_FALSE(gettingStartedComplete(true, MCPServerStatus::error, true));
    EXPECT_FALSE(gettingStartedComplete(false, MCPServerStatus::listening, true));
    EXPECT_FALSE(gettingStartedComplete(true, MCPServerStatus::listening, false));
}

// The card counts as ready when there is data or when the server is already enabled. The second
// half matters for switching off: a server enabled without data must still offer "Turn MCP off".
TEST(McpCardTexts, TooltipLineAndEndpointByState) {
    // One combination of data, switch and server status with what the card should show. An empty
    // line means no status line is shown.
    struct Case {
        bool synced;
        bool enabled;
        MCPServerStatus status;
        bool ready;
        const char16_t* tooltip;
        const char16_t* line;
        bool errorLine;
        bool endpoint;
    };
    // The endpoint follows the status alone: it shows for listening and error and is left out for
    // stopped. The error line also needs readiness, so the third row has it and the last row does
    // not.
    const Case cases[] = {
        {false, false, MCPServerStatus::stopped, false, u"Sync reviews, sales, or subscriptions first",
         u"Sync data first so your agent has something to ask about.", false, false},
        {true, false, MCPServerStatus::stopped, true, u"Turn MCP on", u"Turn on so agents can read this warehouse.",
         false, false},
        {false, true, MCPServerStatus::error, true, u"Turn MCP off", u"", true, true},
        {true, true, MCPServerStatus::listening, true, u"Turn MCP off", u"", false, true},
        // Not ready but an error status: the not-ready line wins, the URL stays.
        {false, false, MCPServerStatus::error, false, u"Sync reviews, sales, or subscriptions first",
         u"Sync data first so your agent has something to ask about.", false, true},
    };
    for (const Case& c : cases) {
        // The enum is cast to int because a scoped enum has no stream output of its own.
        SCOPED_TRACE(testing::Message() << c.synced << c.enabled << static_cast<int>(c.status));
        // The result feeds the line checks below. Mind the argument order: readyToConnect takes
        // synced then enabled, mcpSwitchTooltip takes enabled then synced. Both are bools, so a
        // swap would compile and show up only through the rows where the two differ.
        const bool ready = readyToConnect(c.synced, c.enabled);
        EXPECT_EQ(ready, c.ready);
        EXPECT_EQ(mcpSwitchTooltip(c.enabled, c.synced), QString::fromUtf16(c.tooltip));
        EXPECT_EQ(mcpStatusLine(ready, c.status), QString::fromUtf16(c.line));
        EXPECT_EQ(showsMcpErrorLine(ready, c.status), c.errorLine);
        EXPECT_EQ(showsEndpointRow(c.status), c.endpoint);
    }
    // Without a detail from the server a general sentence stands in; with one, the detail is shown
    // unchanged.
    EXPECT_EQ(mcpErrorText(std::nullopt), QStringLiteral("Server enabled but not reachable."));
    EXPECT_EQ(mcpErrorText(std::string("Enabled but not reachable on port 18742.")),
              QStringLiteral("Enabled but not reachable on port 18742."));
    EXPECT_EQ(mcpStatusLabel(MCPServerStatus::listening), QStringLiteral("Running"));
    // Colours are compared with the palette's own functions, not with fixed values, so the test
    // pins which role a status uses and not its shade.
    EXPECT_EQ(mcpStatusColor(MCPServerStatus::listening), palette::success());
    EXPECT_EQ(mcpStatusLabel(MCPServerStatus::stopped), QStringLiteral("Off"));
    EXPECT_EQ(mcpStatusColor(MCPServerStatus::stopped), palette::textSecondary());
    EXPECT_EQ(mcpStatusLabel(MCPServerStatus::error), QStringLiteral("Error"));
    EXPECT_EQ(mcpStatusColor(MCPServerStatus::error), palette::warning());
}

// While a control step runs, the pill says which in the neutral colour and
// the controls wait; the card names Korvani as the keeper only when it is.
TEST(McpCardTexts, BusyPillControlsAndKeeperTooltip) {
    using qelt::MCPActivity;
    using qelt::MCPSupervisor;
    // The controls field also picks the expected colour in the loop: controls that wait go
    // together with the neutral pill colour.
    struct Case {
        MCPServerStatus status;
        MCPActivity activity;
        const char16_t* label;
        bool controls;
    };
    // In the first two rows the activity hides the status: "Off" and "Running" must not appear.
    // Once idle, the pill falls back to the label of the status.
    const Case cases[] = {
        {MCPServerStatus::stopped, MCPActivity::starting, u"Starting\u2026", false},
        {MCPServerStatus::listening, MCPActivity::stopping, u"Stopping\u2026", false},
        {MCPServerStatus::error, MCPActivity::idle, u"Error", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mcpPillLabel(c.status, c.activity), QString::fromUtf16(c.label));
        // A stopped server has the neutral colour anyway, so the listening row is the one that
        // shows the activity overriding the colour of the status.
        EXPECT_EQ(mcpPillColor(c.status, c.activity),
                  c.controls ? mcpStatusColor(c.status) : palette::textSecondary());
        EXPECT_EQ(mcpControlsEnabled(c.activity), c.controls);
    }
    EXPECT_TRUE(mcpCardTooltip(true, MCPSupervisor::app)
                    .startsWith(QStringLiteral("Kept running by Korvani, not by the system")));
    // The keeper text needs both a true first argument and the app as supervisor. With either
    // missing, or with no known supervisor, the tooltip is empty.
    EXPECT_TRUE(mcpCardTooltip(false, MCPSupervisor::app).isEmpty());
    EXPECT_TRUE(mcpCardTooltip(true, MCPSupervisor::serviceManager).isEmpty());
    EXPECT_TRUE(mcpCardTooltip(true, std::nullopt).isEmpty());
}

using S = AgentConfigStatus;

// The parameters follow the order of detection, Claude Code before Claude Desktop, while the cards
// list them the other way round. The third argument therefore ends up in cards[3] and the fourth
// in cards[2].
AgentStatuses statuses(S cursor, S vsCode, S claudeCode, S claudeDesktop) {
    AgentStatuses a;
    a.cursor = cursor;
    a.vsCode = vsCode;
    a.claudeCode = claudeCode;
    a.claudeDesktop = claudeDesktop;
    return a;
}

using Titles = std::vector<std::string>;

// Reduces cards to their titles in order, so one comparison checks both which cards are there and
// how they are sorted. As std::string, gtest prints them readably on a mismatch.
Titles titles(const std::vector<AgentCardItem>& cards) {
    Titles out;
    for (const auto& c : cards) out.push_back(c.title.toStdString());
    return out;
}

TEST(AgentCards, DetectionResultsAreTakenByAgentNotByPosition) {
    // Detection lists Cursor, VS Code, Claude Code, Claude Desktop; the cards
    // list Claude Desktop before Claude Code.
    AgentDetections d{{{{Agent::cursor, S::detected},
                        {Agent::vsCode, S::notDetected},
                        {Agent::claudeCode, S::configured},
                        {Agent::claudeDesktop, S::notDetected}}}};
    AgentStatuses a;
    // Goes through the agent named in each detection entry. Copying by index instead would give
    // Claude Desktop the configured status that belongs to Claude Code.
    a.apply(d);
    const auto cards = agentCards(a, true);
    // An assertion that stops the test, because the checks after it index cards 2 and 3 and would
    // read past the end of a shorter list.
    ASSERT_EQ(titles(cards), (Titles{"Cursor", "VS Code", "Claude Desktop", "Claude Code"}));
    EXPECT_EQ(cards[2].status, S::notDetected);
    EXPECT_EQ(cards[3].status, S::configured);
    EXPECT_EQ(cards[3].detail, QStringLiteral("Ready in the Claude CLI"));
    EXPECT_EQ(cards[3].actionTitle, QStringLiteral("Reconfigure"));
}

// Runs the cards in three situations: not ready, ready with mixed statuses, and ready before any
// detection. Checks by index rely on the order Cursor, VS Code, Claude Desktop, Claude Code.
TEST(AgentCards, DetailsAndButtonsByStatusAndReadiness) {
    // Four different statuses are used so that the loop shows readiness overriding each of them:
    // same detail, button disabled.
    const auto notReady = agentCards(statuses(S::configured, S::detected, S::notDetected, S::unknown), false);
    for (const auto& c : notReady) {
        EXPECT_EQ(c.detail, QStringLiteral("Sync data first, then connect"));
        EXPECT_FALSE(c.actionEnabled);
    }
    // Cursor is configured and the other three are not detected. An agent that was not found still
    // keeps an enabled button; what changes is the detail, which asks to install it first.
    const auto ready = agentCards(statuses(S::configured, S::notDetected, S::notDetected, S::notDetected), true);
    EXPECT_EQ(ready[0].detail, QString::fromUtf16(u"Ready — ask in Cursor chat"));
    EXPECT_EQ(ready[0].actionTitle, QStringLiteral("Reconfigure"));
    EXPECT_EQ(ready[1].detail, QStringLiteral("Install VS Code, then connect"));
    EXPECT_EQ(ready[1].actionTitle, QStringLiteral("Connect"));
    // Claude Desktop has no install text.
    EXPECT_EQ(ready[2].detail, QStringLiteral("Add Korvani MCP configuration"));
    EXPECT_EQ(ready[3].detail, QStringLiteral("Install Claude Code CLI"));
    for (const auto& c : ready) EXPECT_TRUE(c.actionEnabled);

    // Default statuses are unknown, and such agents get the "add" wording instead of an install
    // hint, since nothing says they are absent.
    const auto unknown = agentCards(AgentStatuses{}, true);
    EXPECT_EQ(unknown[0].detail, QStringLiteral("Add Korvani to Cursor MCP"));
    EXPECT_EQ(unknown[1].detail, QStringLiteral("Add Korvani to VS Code MCP"));
    EXPECT_EQ(unknown[3].detail, QStringLiteral("Add via Claude MCP"));
    EXPECT_EQ(unknown[0].brandAsset, QStringLiteral("CursorMark"));
    // Claude Desktop has no brand mark, so its card carries the name of an icon; an empty asset
    // name is the normal case here.
    EXPECT_TRUE(unknown[2].brandAsset.isEmpty());
    EXPECT_EQ(unknown[2].icon, QStringLiteral("desktopcomputer"));
}

// Checks how the four cards are split in two. In each case both lists together hold every card
// once, and both keep the card order.
TEST(AgentCards, MainGridAndFurtherCards) {
    struct Case {
        AgentStatuses statuses;
        Titles primary;
        Titles further;
        bool anyNotDetected;
    };
    // Agents not detected move to the further cards. If that applies to all four, the main grid
    // falls back to the first three instead of staying empty. An unknown status, as in the last
    // row, keeps its card in the main grid.
    const Case cases[] = {
        {statuses(S::notDetected, S::notDetected, S::notDetected, S::notDetected),
         {"Cursor", "VS Code", "Claude Desktop"}, {"Claude Code"}, true},
        {statuses(S::notDetected, S::detected, S::notDetected, S::configured),
         {"VS Code", "Claude Desktop"}, {"Cursor", "Claude Code"}, true},
        {statuses(S::detected, S::configured, S::detected, S::unknown),
         {"Cursor", "VS Code", "Claude Desktop", "Claude Code"}, {}, false},
    };
    for (const Case& c : cases) {
        const auto cards = agentCards(c.statuses, true);
        EXPECT_EQ(titles(primaryAgentCards(cards)), c.primary);
        EXPECT_EQ(titles(furtherAgentCards(cards)), c.further);
        EXPECT_EQ(!notDetectedAgentCards(cards).empty(), c.anyNotDetected);
    }
}

// Unknown and not detected share the neutral colour, so the text is what tells them apart. A
// detected agent gets the warning colour; success is kept for a configured one.
TEST(AgentCards, Badges) {
    EXPECT_EQ(badgeText(S::unknown), QStringLiteral("Unknown"));
    EXPECT_EQ(badgeColor(S::unknown), palette::textSecondary());
    EXPECT_EQ(badgeText(S::notDetected), QStringLiteral("Not configured"));
    EXPECT_EQ(badgeColor(S::notDetected), palette::textSecondary());
    EXPECT_EQ(badgeText(S::detected), QStringLiteral("Detected"));
    EXPECT_EQ(badgeColor(S::detected), palette::warning());
    EXPECT_EQ(badgeText(S::configured), QStringLiteral("Configured"));
    EXPECT_EQ(badgeColor(S::configured), palette::success());
}

// Compares UTF-8 bytes, so a plain ASCII look-alike in a text, such as three dots or a straight
// quote, fails even where it looks the same on screen.
TEST(OverviewTexts, UnicodePunctuationIsByteExact) {
    EXPECT_EQ(texts::overview::manageTrackedApps.toString().toUtf8(), QByteArray("Manage tracked apps\xE2\x80\xA6"));
    EXPECT_EQ(texts::overview::summaryAllReady.toString().toUtf8(), QByteArray("Updated %1 \xC2\xB7 All %2 ready"));
    // The expected literal is split before "48" because a hex escape takes in every hex digit that
    // follows it; joined, the 4 and the 8 would become part of the escape.
    EXPECT_EQ(texts::overview::analyticsBannerBody.toString().toUtf8(),
              QByteArray("Downloads and other analytics can take 24\xE2\x80\x93"
                         "48 hours on Apple\xE2\x80\x99s side. Korvani will pick them up automatically."));
    EXPECT_EQ(texts::overview::quotedPrompt.toString().toUtf8(), QByteArray("\xE2\x80\x9C%1\xE2\x80\x9D"));
}

}  // namespace
}  // namespace korvani::overview
