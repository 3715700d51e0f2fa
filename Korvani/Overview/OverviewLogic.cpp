/*
 * Turns sync, MCP server and agent states into the texts, colours and flags that the Overview
 * shows. The functions keep no state between calls: even the current time comes in as `now`, and
 * only AgentStatuses holds something, one status per agent. Agent data takes the longest path:
 * detections are applied to AgentStatuses, agentCards joins those statuses with a fixed text
 * table, and three filters split the resulting list into groups. Elsewhere the order of the checks
 * is the logic, since the first condition that holds decides the answer.
 */
#include "Overview/OverviewLogic.h"

#include <algorithm>

#include "KorvaniTexts.h"
#include "Shared/Qs.h"
#include "Shared/SyncStatusSummary.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "core/SamplePrompts.h"

using korvani::shared::SourceCounts;
using korvani::shared::awaitingFirstSync;
using korvani::shared::countSources;
using korvani::shared::hasSyncedData;
using korvani::shared::latestLastSync;
using korvani::shared::qs;
using korvani::shared::relativeSyncTime;
namespace palette = korvani::theme::palette;

namespace korvani::overview {

using qelt::DataSourceKind;
using qelt::MCPServerStatus;
using qelt::SyncSourceState;
namespace t = texts::overview;

// ---- Sync card ------------------------------------------------------------------

std::optional<QString> latestSyncText(const Statuses& statuses, const QDateTime& now) {
    // An empty result means that no source has a last sync time; syncSummary relies on this to
    // choose its "not synced" texts.
    const std::optional<std::string> latest = latestLastSync(statuses);
    if (!latest) return std::nullopt;
    return relativeSyncTime(qs(*latest), now);
}

// A running sync hides every other state, so by the time awaitingFirstSync is asked, `isSyncing`
// is false. Data already synced also wins over waiting for a first sync.
QString syncHeadline(bool isSyncing, const Statuses& statuses) {
    if (isSyncing) return t::headlineSyncing.toString();
    if (hasSyncedData(statuses)) return t::headlineReady.toString();
    if (awaitingFirstSync(statuses, isSyncing)) return t::headlineFirstSync.toString();
    return t::headlineStatus.toString();
}

QString syncSummary(bool isSyncing, const std::optional<std::string>& globalMessage, const Statuses& statuses,
                    const QDateTime& now) {
    // The engine's message names the app being synced.
    if (isSyncing) return globalMessage ? theme::outsideWords(qs(*globalMessage)) : t::summarySyncing.toString();
    // The total comes from the engine's fixed list of kinds, not from the size of `statuses`, so
    // the all-ready text needs a ready count equal to the whole list.
    const int n = static_cast<int>(qelt::kAllDataSourceKinds.size());
    const SourceCounts counts = countSources(statuses);
    const std::optional<QString> latest = latestSyncText(statuses, now);
    if (!latest) {
        // Sources that failed before any success still need the user.
        if (counts.attention >= 1) return t::summaryNotSyncedAttention.toString().arg(counts.attention);
        return t::summaryNotSynced.toString();
    }
    // Attention outranks readiness. If there were 5 kinds, 3 ready and 1 needing attention would
    // give the attention text with 1, while 3 ready and none needing attention would give the last
    // text with 3 and 5. Each arg() fills the lowest-numbered marker left, so the texts must
    // number the time first and the counts after it.
    if (counts.attention >= 1) return t::summaryAttention.toString().arg(*latest).arg(counts.attention);
    if (counts.ready == n) return t::summaryAllReady.toString().arg(*latest).arg(n);
    return t::summarySomeReady.toString().arg(*latest).arg(counts.ready).arg(n);
}

// ---- Getting started --------------------------------------------------------------

bool gettingStartedComplete(bool hasSyncedData, MCPServerStatus status, bool askDone) {
    // The server must be listening at this moment, so a checklist that was complete becomes
    // incomplete again if the server stops or fails.
    return hasSyncedData && status == MCPServerStatus::listening && askDone;
}

// Done is tested before syncing, so a repeat sync after the first one leaves the step's button
// text at its finished wording.
QString syncStepButtonText(bool syncDone, bool isSyncing) {
    if (syncDone) return t::step1Synced.toString();
    if (isSyncing) return t::step1Syncing.toString();
    return t::step1SyncNow.toString();
}

QString connectStepDetail(bool syncDone) {
    return (syncDone ? t::step2DetailReady : t::step2DetailWaiting).toString();
}

QString featuredPrompt() {
    const auto featured = qelt::SamplePrompts::featured();
    // front() on an empty list is undefined behaviour, so the fallback prompt must be chosen
    // before it is reached.
    return featured.empty() ? t::fallbackPrompt.toString() : qs(featured.front().prompt);
}

// ---- MCP server card ---------------------------------------------------------------

bool readyToConnect(bool hasSyncedData, bool mcpEnabled) {
    return hasSyncedData || mcpEnabled;
}

QString mcpStatusLabel(MCPServerStatus status) {
    switch (status) {
    case MCPServerStatus::listening: return t::mcpRunning.toString();
    case MCPServerStatus::stopped: return t::mcpOff.toString();
    case MCPServerStatus::error: return t::mcpError.toString();
    }
    // A value that matches no case reads as off, in step with the secondary colour that
    // mcpStatusColor falls back to.
    return t::mcpOff.toString();
}

const QColor& mcpStatusColor(MCPServerStatus status) {
    switch (status) {
    case MCPServerStatus::listening: return palette::success();
    case MCPServerStatus::stopped: return palette::textSecondary();
    case MCPServerStatus::error: return palette::warning();
    }
    return palette::textSecondary();
}

// A start or stop under way hides the status: a stopped server that is starting reads as starting,
// not as off. Only an idle server shows its status label.
QString mcpPillLabel(MCPServerStatus status, qelt::MCPActivity activity) {
    switch (activity) {
    case qelt::MCPActivity::starting: return t::mcpStarting.toString();
    case qelt::MCPActivity::stopping: return t::mcpStopping.toString();
    case qelt::MCPActivity::idle: break;
    }
    return mcpStatusLabel(status);
}

const QColor& mcpPillColor(MCPServerStatus status, qelt::MCPActivity activity) {
    // Both branches must yield a reference to a lasting QColor. If either gave a temporary, the
    // conditional would produce a copy and the returned reference would dangle.
    return activity == qelt::MCPActivity::idle ? mcpStatusColor(status) : palette::textSecondary();
}

bool mcpControlsEnabled(qelt::MCPActivity activity) { return activity == qelt::MCPActivity::idle; }

QString mcpCardTooltip(bool mcpEnabled, std::optional<qelt::MCPSupervisor> supervisor) {
    // An empty `supervisor` compares unequal to `app`, so it gives an empty text without a
    // separate check.
    return mcpEnabled && supervisor == qelt::MCPSupervisor::app ? t::mcpKeptRunningByApp.toString() : QString();
}

// The enabled case comes first, so a server that is on offers turning off even when there is no
// synced data.
QString mcpSwitchTooltip(bool mcpEnabled, bool hasSyncedData) {
    if (mcpEnabled) return t::mcpTurnOff.toString();
    if (hasSyncedData) return t::mcpTurnOn.toString();
    return t::mcpNeedsData.toString();
}

// Not being ready wins over any status, even a listening server. Listening and error give an empty
// line when ready; showsMcpErrorLine covers the error, and the two never both ask for a line.
QString mcpStatusLine(bool ready, MCPServerStatus status) {
    if (!ready) return t::mcpLineNotReady.toString();
    if (status == MCPServerStatus::stopped) return t::mcpLineStopped.toString();
    return {};
}

bool showsMcpErrorLine(bool ready, MCPServerStatus status) {
    return ready && status == MCPServerStatus::error;
}

QString mcpErrorText(const std::optional<std::string>& detail) {
    return detail ? theme::outsideWords(qs(*detail)) : t::mcpUnreachable.toString();
}

// The detail is escaped before the paragraph tags go round it, so a "<" in an error message
// appears as text instead of being read as markup.
QString mcpErrorTooltip(const std::optional<std::string>& wholeDetail) {
    if (!wholeDetail) return {};
    // Rich text: Qt wraps a tooltip's rich text to its width, never plain text.
    return QStringLiteral("<p>") + theme::outsideWords(qs(*wholeDetail), true).toHtmlEscaped() + QStringLiteral("</p>");
}

bool showsEndpointRow(MCPServerStatus status) {
    return status == MCPServerStatus::listening || status == MCPServerStatus::error;
}

// ---- Agent cards ----------------------------------------------------------------------

void AgentStatuses::apply(const AgentDetections& detections) {
    // Agents absent from `detections` keep their earlier status, and if one agent appears twice
    // the later entry wins.
    for (const AgentDetection& d : detections.agents) set(d.agent, d.status);
}

AgentConfigStatus AgentStatuses::of(Agent agent) const {
    switch (agent) {
    case Agent::cursor: return cursor;
    case Agent::vsCode: return vsCode;
    case Agent::claudeCode: return claudeCode;
    case Agent::claudeDesktop: return claudeDesktop;
    }
    return AgentConfigStatus::unknown;
}

void AgentStatuses::set(Agent agent, AgentConfigStatus status) {
    switch (agent) {
    case Agent::cursor: cursor = status; break;
    case Agent::vsCode: vsCode = status; break;
    case Agent::claudeCode: claudeCode = status; break;
    case Agent::claudeDesktop: claudeDesktop = status; break;
    }
}

namespace {

// One row of fixed card text. The views and pointers own nothing, so they must refer to constants
// that live as long as the table.
struct AgentCardText {
    Agent agent;
    QStringView title;
    const char* icon;
    const char* brandAsset;
    QStringView ready;
    QStringView install;  // empty: the add text serves
    QStringView add;
};

// The cards' order, which differs from detection's.
constexpr AgentCardText kAgentCardTexts[] = {
    {Agent::cursor, t::cursorTitle, "cursorarrow.rays", "CursorMark", t::cursorReady, t::cursorInstall, t::cursorAdd},
    {Agent::vsCode, t::vscodeTitle, "chevron.left.forwardslash.chevron.right", "VSCodeMark", t::vscodeReady,
     t::vscodeInstall, t::vscodeAdd},
    {Agent::claudeDesktop, t::claudeDesktopTitle, "desktopcomputer", "", t::claudeDesktopReady, {},
     t::claudeDesktopAdd},
    {Agent::claudeCode, t::claudeCodeTitle, "terminal", "", t::claudeCodeReady, t::claudeCodeInstall,
     t::claudeCodeAdd},
};

// Readiness is checked first, so without it even a configured agent shows the needs-data text. The
// install text needs both a missing agent and a non-empty entry; Claude Desktop has none, so it
// gets the add text when not detected, as unknown and detected agents do.
QString agentDetail(const AgentCardText& text, AgentConfigStatus status, bool ready) {
    if (!ready) return t::agentNeedsData.toString();
    if (status == AgentConfigStatus::configured) return text.ready.toString();
    if (status == AgentConfigStatus::notDetected && !text.install.isEmpty()) return text.install.toString();
    return text.add.toString();
}

}  // namespace

// Gives one card per table row, in table order, whatever the statuses are. `ready` is the same for
// all cards and changes the detail text, while the button title depends on the status alone.
std::vector<AgentCardItem> agentCards(const AgentStatuses& statuses, bool ready) {
    std::vector<AgentCardItem> cards;
    for (const AgentCardText& text : kAgentCardTexts) {
        const AgentConfigStatus status = statuses.of(text.agent);
        cards.push_back(AgentCardItem{
            text.agent,
            text.title.toString(),
            QString::fromLatin1(text.icon),
            QString::fromLatin1(text.brandAsset),
            status,
            agentDetail(text, status, ready),
            (status == AgentConfigStatus::configured ? t::reconfigure : t::connect).toString(),
            ready,
        });
    }
    return cards;
}

std::vector<AgentCardItem> primaryAgentCards(const std::vector<AgentCardItem>& cards) {
    std::vector<AgentCardItem> primary;
    std::copy_if(cards.begin(), cards.end(), std::back_inserter(primary),
                 [](const AgentCardItem& c) { return c.status != AgentConfigStatus::notDetected; });
    // With nothing else to show, the first cards stand in: four cards that are all not detected
    // give Cursor, VS Code and Claude Desktop. The min keeps the range valid for a list shorter
    // than three, including an empty one. Cards of unknown status pass the filter above and so
    // prevent this fallback.
    if (primary.empty()) primary.assign(cards.begin(), cards.begin() + std::min<std::size_t>(3, cards.size()));
    return primary;
}

// This includes cards that primaryAgentCards may already show through its fallback, so the two
// lists can overlap.
std::vector<AgentCardItem> notDetectedAgentCards(const std::vector<AgentCardItem>& cards) {
    std::vector<AgentCardItem> hidden;
    std::copy_if(cards.begin(), cards.end(), std::back_inserter(hidden),
                 [](const AgentCardItem& c) { return c.status == AgentConfigStatus::notDetected; });
    return hidden;
}

// Removes that overlap. If all four agents are not detected, three are primary and only Claude
// Code remains here; if Cursor alone is configured, the other three remain.
std::vector<AgentCardItem> furtherAgentCards(const std::vector<AgentCardItem>& cards) {
    const auto primary = primaryAgentCards(cards);
    std::vector<AgentCardItem> further;
    for (const AgentCardItem& c : notDetectedAgentCards(cards)) {
        // Cards are matched by title, so titles must stay distinct: a missing agent sharing a
        // primary card's title would appear in neither list.
        const bool shown = std::any_of(primary.begin(), primary.end(),
                                       [&](const AgentCardItem& p) { return p.title == c.title; });
        if (!shown) further.push_back(c);
    }
    return further;
}

QString badgeText(AgentConfigStatus status) {
    switch (status) {
    case AgentConfigStatus::unknown: return t::badgeUnknown.toString();
    case AgentConfigStatus::notDetected: return t::badgeNotDetected.toString();
    case AgentConfigStatus::detected: return t::badgeDetected.toString();
    case AgentConfigStatus::configured: return t::badgeConfigured.toString();
    }
    return t::badgeUnknown.toString();
}

// Unknown and not detected share the secondary colour, so only badgeText tells them apart.
const QColor& badgeColor(AgentConfigStatus status) {
    switch (status) {
    case AgentConfigStatus::detected: return palette::warning();
    case AgentConfigStatus::configured: return palette::success();
    case AgentConfigStatus::unknown:
    case AgentConfigStatus::notDetected: break;
    }
    return palette::textSecondary();
}

}  // namespace korvani::overview
