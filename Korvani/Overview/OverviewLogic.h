#pragma once
// What the Overview shows, as plain functions of the model's state: the sync
// card's texts, the getting-started steps, the MCP server card and the agent
// cards. No widgets; the tab and the tests call them directly.

#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QDateTime>
#include <QString>

#include "AgentConfig/AgentConfiguration.h"
#include "engine/SyncStatusStore.h"
#include "model/AppModel.h"

namespace korvani::overview {

using Statuses = qelt::SyncStatusStore::Statuses;
using agentconfig::Agent;
using agentconfig::AgentConfigStatus;
using agentconfig::AgentDetection;
using agentconfig::AgentDetections;

// ---- Sync card ------------------------------------------------------------------

// The newest lastSync of any source as relativeSyncTime shows it; none when
// no source has synced.
[[nodiscard]] std::optional<QString> latestSyncText(const Statuses& statuses, const QDateTime& now);
[[nodiscard]] QString syncHeadline(bool isSyncing, const Statuses& statuses);
[[nodiscard]] QString syncSummary(bool isSyncing, const std::optional<std::string>& globalMessage,
                                  const Statuses& statuses, const QDateTime& now);

// ---- Getting started --------------------------------------------------------------

[[nodiscard]] bool gettingStartedComplete(bool hasSyncedData, qelt::MCPServerStatus status, bool askDone);
[[nodiscard]] QString syncStepButtonText(bool syncDone, bool isSyncing);
[[nodiscard]] QString connectStepDetail(bool syncDone);
// The first featured sample question, or the fixed fallback.
[[nodiscard]] QString featuredPrompt();

// ---- MCP server card ---------------------------------------------------------------

// Agents can be connected once data exists or the server is switched on.
[[nodiscard]] bool readyToConnect(bool hasSyncedData, bool mcpEnabled);
[[nodiscard]] QString mcpStatusLabel(qelt::MCPServerStatus status);
[[nodiscard]] const QColor& mcpStatusColor(qelt::MCPServerStatus status);
// The pill: "Starting…"/"Stopping…" in the neutral colour while a control
// step runs, else the status's label and colour.
[[nodiscard]] QString mcpPillLabel(qelt::MCPServerStatus status, qelt::MCPActivity activity);
[[nodiscard]] const QColor& mcpPillColor(qelt::MCPServerStatus status, qelt::MCPActivity activity);
// The switch and Restart wait while a control step runs.
[[nodiscard]] bool mcpControlsEnabled(qelt::MCPActivity activity);
// Says who keeps the server running when it is the app; empty otherwise.
[[nodiscard]] QString mcpCardTooltip(bool mcpEnabled, std::optional<qelt::MCPSupervisor> supervisor);
[[nodiscard]] QString mcpSwitchTooltip(bool mcpEnabled, bool hasSyncedData);
// The line under the header; empty when none shows (running).
[[nodiscard]] QString mcpStatusLine(bool ready, qelt::MCPServerStatus status);
// Whether that line is the error line with the Restart button.
[[nodiscard]] bool showsMcpErrorLine(bool ready, qelt::MCPServerStatus status);
[[nodiscard]] QString mcpErrorText(const std::optional<std::string>& detail);
// The error line's tooltip: the whole detail when the line shows it cut
// (wrapped, as a long line would not fit the screen), else none.
[[nodiscard]] QString mcpErrorTooltip(const std::optional<std::string>& wholeDetail);
[[nodiscard]] bool showsEndpointRow(qelt::MCPServerStatus status);

// ---- Agent cards ----------------------------------------------------------------------

// The four agents' states as the Overview holds them; unknown until the
// first detection.
struct AgentStatuses {
    AgentConfigStatus cursor = AgentConfigStatus::unknown;
    AgentConfigStatus vsCode = AgentConfigStatus::unknown;
    AgentConfigStatus claudeCode = AgentConfigStatus::unknown;
    AgentConfigStatus claudeDesktop = AgentConfigStatus::unknown;

    // Takes each result by its agent (detection lists them in another order
    // than the cards).
    void apply(const AgentDetections& detections);
    [[nodiscard]] AgentConfigStatus of(Agent agent) const;
    void set(Agent agent, AgentConfigStatus status);
    bool operator==(const AgentStatuses&) const = default;
};

struct AgentCardItem {
    Agent agent;
    QString title;
    QString icon;        // symbol shown when there is no brand asset
    QString brandAsset;  // empty: none
    AgentConfigStatus status;
    QString detail;
    QString actionTitle;
    bool actionEnabled;
};

// Cursor, VS Code, Claude Desktop, Claude Code.
[[nodiscard]] std::vector<AgentCardItem> agentCards(const AgentStatuses& statuses, bool ready);
// The cards not notDetected; the first three when every agent is notDetected.
[[nodiscard]] std::vector<AgentCardItem> primaryAgentCards(const std::vector<AgentCardItem>& cards);
[[nodiscard]] std::vector<AgentCardItem> notDetectedAgentCards(const std::vector<AgentCardItem>& cards);
// The notDetected cards the main grid does not already show.
[[nodiscard]] std::vector<AgentCardItem> furtherAgentCards(const std::vector<AgentCardItem>& cards);

[[nodiscard]] QString badgeText(AgentConfigStatus status);
[[nodiscard]] const QColor& badgeColor(AgentConfigStatus status);

}  // namespace korvani::overview
