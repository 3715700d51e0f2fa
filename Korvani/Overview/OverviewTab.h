#pragma once
// The dashboard's Overview tab: the selected app, its sync card, then either
// the getting-started checklist or the MCP server and AI clients cards, and
// the analytics banner while no analytics rows exist; an empty state without
// tracked apps. While on screen it refreshes the MCP server's status every
// three seconds. Agent detection and the agents' configuration writers run
// off the UI thread (they wait on shell commands); their results come back
// while the tab still exists, a newer detection superseding an older one.

#include <cstdint>
#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

#include "Overview/AgentOperations.h"
#include "Overview/OverviewLogic.h"
#include "Shared/OffUIThread.h"

class QTimer;

namespace korvani::insights {
class AnalyticsSyncBanner;
}

namespace korvani::theme {
class AppStoreIconView;
class ElidedLabel;
}

namespace qelt {
class AppModel;
enum class SyncRefusal;
}
using qelt::AppModel;

namespace korvani::overview {

class AgentMessageRow;
class AiClientsCard;
class GettingStartedCard;
class McpServerCard;
class SyncCard;

class OverviewTab : public QWidget {
    Q_OBJECT
public:
    // How often the MCP status is refreshed while the tab is on screen.
    static constexpr int kStatusIntervalMs = 3000;
    // The delay before a completed checklist closes itself.
    static constexpr int kAutoCompleteDelayMs = 800;
    // The pause between a restart's stop and its start.
    static constexpr int kRestartDelayMs = 350;

    explicit OverviewTab(AppModel& model, QWidget* parent = nullptr);
    OverviewTab(AppModel& model, AgentOperations operations, QWidget* parent = nullptr);
    ~OverviewTab() override;

    // What the tab holds (read by tests).
    [[nodiscard]] const AgentStatuses& agentStatuses() const noexcept { return m_agents; }
    [[nodiscard]] const std::optional<QString>& agentMessage() const noexcept { return m_agentMessage; }
    [[nodiscard]] bool agentMessageIsError() const noexcept { return m_agentMessageIsError; }
    [[nodiscard]] bool showsGettingStarted() const noexcept { return m_showGettingStarted; }
    [[nodiscard]] bool isDetecting() const noexcept { return m_detectionsRunning > 0; }
    [[nodiscard]] bool isAgentActionRunning() const noexcept { return m_agentActionRunning; }

    // Redraws from the model now (changes are otherwise gathered into one
    // redraw per event-loop turn).
    void refresh();

Q_SIGNALS:
    // The user asked for the Data tab (the sync card's link).
    void openDataRequested();
    // The user asked for the Settings tab (the empty state's button).
    void openSettingsRequested();
    // A detection's result was applied (tests and the benchmark wait on it).
    void agentsDetected();
    // An agent action or a restart finished and set its message.
    void agentMessageChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void scheduleRefresh();
    [[nodiscard]] bool hasSyncedData() const;
    [[nodiscard]] bool readyToConnect() const;

    void appear();
    void disappear();
    void refreshMcpStatus();
    // Runs detection off the UI thread; `then` runs on the UI thread after its
    // result arrived (also when a newer detection superseded it).
    void detectAgents(std::function<void()> then = {});
    void runAgentAction(korvani::agentconfig::Agent agent);
    void restartServer();
    void copyEndpoint();
    void onSwitchChanged(bool on);
    void setAgentMessage(const QString& text, bool isError);

    void completeAskStep();
    // A press of a sync button: one that cannot sync says why on the sync card.
    void syncAll();
    void dismissGettingStarted();
    void closeGettingStarted();
    void watchCompletion(bool complete);

    AppModel& m_model;
    AgentOperations m_operations;

    // View state: built afresh with each tab.
    bool m_showGettingStarted = true;
    bool m_askStepDone = false;
    AgentStatuses m_agents;
    std::optional<QString> m_agentMessage;
    bool m_agentMessageIsError = false;
    bool m_pulse = false;
    bool m_showNotDetected = false;
    // Why the last press of a sync button started nothing, shown while it
    // still holds.
    std::optional<qelt::SyncRefusal> m_syncRefusal;
    // The checklist's completion as last seen; none until it is first shown.
    std::optional<bool> m_lastComplete;
    korvani::shared::LatestAnswer m_detections;
    int m_detectionsRunning = 0;
    bool m_agentActionRunning = false;
    bool m_refreshPending = false;

    QTimer* m_statusTimer = nullptr;
    QWidget* m_header = nullptr;
    theme::AppStoreIconView* m_appIcon = nullptr;
    theme::ElidedLabel* m_appName = nullptr;
    QWidget* m_blocks = nullptr;
    QWidget* m_emptyState = nullptr;
    QWidget* m_closedState = nullptr;   // the tracked apps are unknown
    QWidget* m_openingState = nullptr;  // not read yet: the warehouse opens
    SyncCard* m_syncCard = nullptr;
    GettingStartedCard* m_gettingStarted = nullptr;
    QWidget* m_connectColumn = nullptr;
    McpServerCard* m_mcpCard = nullptr;
    AiClientsCard* m_clientsCard = nullptr;
    AgentMessageRow* m_messageRow = nullptr;
    insights::AnalyticsSyncBanner* m_banner = nullptr;
};

}  // namespace korvani::overview
