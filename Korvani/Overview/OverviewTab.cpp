/*
 * Builds the tab's widgets once and afterwards shows, hides and refills them. Clicks, timers and
 * background results change the model or a few view members, and refresh() then derives the screen
 * from both. Signals of the model and the sync store reach refresh() through scheduleRefresh(),
 * which folds a burst into one pass. Showing the tab probes the MCP server, detects the agents and
 * starts the status timer; hiding it stops the timer and leaves running work alone. Delayed steps
 * that must outlive the tab hang on the model and hold the tab through a QPointer.
 */
#include "Overview/OverviewTab.h"

#include <stdexcept>

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "Shared/WarehouseClosed.h"
#include "Insights/AnalyticsSyncBanner.h"
#include "Insights/InsightsLogic.h"
#include "Insights/InsightsStrip.h"
#include "KorvaniTexts.h"
#include "Overview/AgentMessageRow.h"
#include "Overview/AiClientsCard.h"
#include "Overview/GettingStartedCard.h"
#include "Overview/McpServerCard.h"
#include "Overview/SyncCard.h"
#include "Shared/Qs.h"
#include "Shared/SyncStatusSummary.h"
#include "Theme/AppStoreIconCache.h"
#include "Theme/ButtonStyle.h"
#include "Theme/ElidedLabel.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"
#include "Theme/Transitions.h"
#include "model/AppModel.h"

using korvani::agentconfig::Agent;
using korvani::agentconfig::AgentConfigStatus;
using korvani::agentconfig::AgentDetections;
using korvani::shared::WorkResult;
using korvani::shared::qs;
using korvani::theme::ButtonLook;
using korvani::theme::TextStyle;
using korvani::theme::textFont;
using korvani::theme::titleFont;
namespace palette = korvani::theme::palette;
namespace t = texts::overview;

namespace korvani::overview {

namespace {

// A replaceable operation as work for the pool; a missing one fails.
template <class R>
auto operation(std::function<R()> f) {
    // The work owns its function, so the worker thread never reaches into the tab's members.
    return [f = std::move(f)]() -> R {
        // Checked when the work runs, not when it is wrapped, so an unset operation ends in the
        // same callback as any other failure: runAgentAction() shows an error, detectAgents()
        // keeps the old states.
        if (!f) throw std::runtime_error("no operation");
        return f();
    };
}

// The fallback matters because the message row shows for any message that is set, even an empty
// one, and would then stand there blank.
QString describe(const std::exception_ptr& error) {
    const std::string text = qelt::describeError(error);
    return text.empty() ? texts::shared::unknownFailure.toString() : qs(text);
}

}  // namespace

OverviewTab::OverviewTab(AppModel& model, QWidget* parent) : OverviewTab(model, AgentOperations::system(), parent) {}

OverviewTab::OverviewTab(AppModel& model, AgentOperations operations, QWidget* parent)
    : QWidget(parent), m_model(model), m_operations(std::move(operations)) {
    setObjectName(QStringLiteral("overviewTab"));
    // The flags are read each time the tab is built.
    m_showGettingStarted = !m_model.userFlag(qelt::UserFlag::completedGettingStarted);
    // Read once: from here on completeAskStep() keeps the flag and this member in step.
    m_askStepDone = m_model.userFlag(qelt::UserFlag::completedGettingStartedAsk);

    // Only set up here; appear() starts it, so a tab that is built but never shown does not probe
    // the server.
    m_statusTimer = new QTimer(this);
    m_statusTimer->setObjectName(QStringLiteral("mcpStatusTimer"));
    m_statusTimer->setInterval(kStatusIntervalMs);
    connect(m_statusTimer, &QTimer::timeout, this, &OverviewTab::refreshMcpStatus);

    // Has to come before the first refresh(), which uses the widgets without checking them for
    // null.
    build();
    connect(&m_model, &AppModel::changed, this, &OverviewTab::scheduleRefresh);
    auto& store = m_model.statusStore();
    connect(&store, &qelt::SyncStatusStore::statusesChanged, this, &OverviewTab::scheduleRefresh);
    connect(&store, &qelt::SyncStatusStore::isAnySyncingChanged, this, &OverviewTab::scheduleRefresh);
    connect(&store, &qelt::SyncStatusStore::globalMessageChanged, this, &OverviewTab::scheduleRefresh);
    // Fills the widgets before any signal arrives. If the checklist shows, this also records its
    // first completion value, against which watchCompletion() compares later ones.
    refresh();
}

OverviewTab::~OverviewTab() = default;

// Widgets are owned by their Qt parents; the members are plain pointers to them. The blocks and
// the empty, closed and opening states sit in one column, and refresh() leaves at most one of the
// four visible.
void OverviewTab::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("overviewScroll"));
    // The content takes the viewport's width, so wrapped texts fit although there is no horizontal
    // scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the bar always present, the cards keep their width when folding or unfolding changes
    // the content's height.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("overviewContent"));
    // The window's own background behind the cards.
    for (QWidget* w : {static_cast<QWidget*>(scroll->viewport()), content}) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, palette::windowBackground());
        w->setPalette(pal);
        // Without this a child widget would not paint the colour set in its palette.
        w->setAutoFillBackground(true);
    }
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(22);
    scroll->setWidget(content);

    // Header: the selected app.
    m_header = new QWidget(content);
    m_header->setObjectName(QStringLiteral("overviewHeader"));
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(14);
    m_appIcon = new theme::AppStoreIconView(QString(), QString(), 48, m_header);
    m_appIcon->setObjectName(QStringLiteral("appIcon"));
    header->addWidget(m_appIcon, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    m_appName = theme::makeElidedLabel({}, titleFont(24, QFont::Bold, -0.36), palette::textPrimary(),
                                       QStringLiteral("appName"), m_header);
    names->addWidget(m_appName);
    auto* subtitle = theme::makeLabel(qs(texts::product::dashboardSubtitle), titleFont(14, QFont::Medium),
                                      palette::textSecondary(), QStringLiteral("appSubtitle"), m_header);
    subtitle->setWordWrap(true);
    names->addWidget(subtitle);
    header->addLayout(names, 1);
    header->addSpacing(8);
    column->addWidget(m_header);

    // The three blocks shown while apps are tracked.
    m_blocks = new QWidget(content);
    m_blocks->setObjectName(QStringLiteral("overviewBlocks"));
    auto* blocks = new QVBoxLayout(m_blocks);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(22);
    m_syncCard = new SyncCard(m_blocks);
    connect(m_syncCard, &SyncCard::openDataRequested, this, &OverviewTab::openDataRequested);
    connect(m_syncCard, &SyncCard::syncRequested, this, &OverviewTab::syncAll);
    blocks->addWidget(m_syncCard);

    m_gettingStarted = new GettingStartedCard(m_blocks);
    connect(m_gettingStarted, &GettingStartedCard::syncRequested, this, &OverviewTab::syncAll);
    connect(m_gettingStarted, &GettingStartedCard::connectRequested, this, [this] {
        // The same rule as for the card's switch: the server is not turned on while there is no
        // data to serve.
        if (hasSyncedData()) m_model.setMCPEnabled(true);
    });
    connect(m_gettingStarted, &GettingStartedCard::askDoneRequested, this, &OverviewTab::completeAskStep);
    connect(m_gettingStarted, &GettingStartedCard::dismissRequested, this, &OverviewTab::dismissGettingStarted);
    blocks->addWidget(m_gettingStarted);

    m_connectColumn = new QWidget(m_blocks);
    m_connectColumn->setObjectName(QStringLiteral("connectColumn"));
    auto* connectLayout = new QVBoxLayout(m_connectColumn);
    connectLayout->setContentsMargins(0, 0, 0, 0);
    connectLayout->setSpacing(16);
    m_mcpCard = new McpServerCard(m_connectColumn);
    connect(m_mcpCard, &McpServerCard::switchChanged, this, &OverviewTab::onSwitchChanged);
    connect(m_mcpCard, &McpServerCard::restartRequested, this, &OverviewTab::restartServer);
    connect(m_mcpCard, &McpServerCard::copyRequested, this, &OverviewTab::copyEndpoint);
    connectLayout->addWidget(m_mcpCard);
    m_clientsCard = new AiClientsCard(m_connectColumn);
    connect(m_clientsCard, &AiClientsCard::actionRequested, this, &OverviewTab::runAgentAction);
    connect(m_clientsCard, &AiClientsCard::toggleMoreRequested, this, [this] {
        // View state only: it is not stored, and a new tab starts folded.
        m_showNotDetected = !m_showNotDetected;
        refresh();
    });
    connectLayout->addWidget(m_clientsCard);
    m_messageRow = new AgentMessageRow(m_connectColumn);
    connect(m_messageRow, &AgentMessageRow::closeRequested, this, [this] {
        // An unset message is what hides the row. The error mark may keep its old value, as
        // refresh() reads it only together with a message.
        m_agentMessage.reset();
        refresh();
    });
    connectLayout->addWidget(m_messageRow);
    blocks->addWidget(m_connectColumn);

    m_banner = new insights::AnalyticsSyncBanner(m_blocks);
    blocks->addWidget(m_banner);
    column->addWidget(m_blocks);

    // The empty state without tracked apps.
    m_emptyState = new QWidget(content);
    m_emptyState->setObjectName(QStringLiteral("emptyState"));
    auto* empty = new QVBoxLayout(m_emptyState);
    empty->setContentsMargins(0, 60, 0, 60);
    empty->setSpacing(16);
    empty->setAlignment(Qt::AlignHCenter);
    empty->addWidget(theme::makeSymbol(QStringLiteral("square.stack.3d.up.slash"), 40, palette::textSecondary(),
                                       QStringLiteral("emptyStateSymbol"), m_emptyState),
                     0, Qt::AlignHCenter);
    empty->addWidget(theme::makeLabel(t::noTrackedAppsTitle.toString(), titleFont(24, QFont::Bold, -0.48),
                                      palette::textPrimary(), QStringLiteral("emptyStateTitle"), m_emptyState),
                     0, Qt::AlignHCenter);
    auto* body = theme::makeLabel(t::noTrackedAppsBody.toString(), textFont(TextStyle::callout),
                                  palette::textSecondary(), QStringLiteral("emptyStateBody"), m_emptyState);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignHCenter);
    body->setMaximumWidth(380);
    empty->addLayout(theme::centredWrappedLabel(body));
    auto* manage = new QPushButton(t::manageTrackedApps.toString(), m_emptyState);
    manage->setObjectName(QStringLiteral("manageTrackedAppsButton"));
    theme::styleButton(manage, ButtonLook::prominent);
    connect(manage, &QPushButton::clicked, this, &OverviewTab::openSettingsRequested);
    empty->addWidget(manage, 0, Qt::AlignHCenter);
    column->addWidget(m_emptyState);
    // In its place while the warehouse could not be opened.
    m_closedState = shared::makeWarehouseClosedView(content);
    column->addWidget(m_closedState);
    // And while start-up or a reset opens it.
    m_openingState = shared::makeWarehouseOpeningView(content);
    column->addWidget(m_openingState);
    // Takes up the spare height, so the cards stay at the top of a tall window.
    column->addStretch(1);
}

bool OverviewTab::hasSyncedData() const {
    return korvani::shared::hasSyncedData(m_model.statusStore().statuses());
}

bool OverviewTab::readyToConnect() const {
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // arguments.
    return overview::readyToConnect(hasSyncedData(), m_model.mcpEnabled());
}

// Gathers signals: if statusesChanged and globalMessageChanged fire in the same turn, the first
// queues a refresh and the second finds it pending.
void OverviewTab::scheduleRefresh() {
    if (m_refreshPending) return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        // A direct refresh() may have run in the meantime and cleared the flag, and then there is
        // nothing left to draw. The timer's context is the tab, so the call is dropped if the tab
        // is destroyed first.
        if (m_refreshPending) refresh();
    });
}

void OverviewTab::refresh() {
    // Cleared first, so that a change signalled while this pass runs queues another one instead of
    // being swallowed.
    m_refreshPending = false;
    const auto& store = m_model.statusStore();
    const auto& statuses = store.statuses();
    const bool syncing = store.isAnySyncing();
    const bool synced = korvani::shared::hasSyncedData(statuses);
    const auto& selected = m_model.selectedApp();

    m_appIcon->setVisible(selected.has_value());
    // The labels are hidden one by one while the header widget itself stays. The search is
    // recursive, so the subtitle is covered without a member of its own.
    for (QLabel* label : m_header->findChildren<QLabel*>()) label->setVisible(selected.has_value());
    if (selected) {
        m_appIcon->setApp(qs(selected->bundleId), qs(selected->name));
        m_appName->setText(theme::outsideWords(qs(selected->name)));
    }

    // One state is compared four times, so the four views cannot overlap.
    const auto known = shared::trackedAppsState(m_model);
    m_blocks->setVisible(known == shared::TrackedAppsState::some);
    m_emptyState->setVisible(known == shared::TrackedAppsState::none);
    m_closedState->setVisible(known == shared::TrackedAppsState::unknown);
    m_openingState->setVisible(known == shared::TrackedAppsState::opening);

    const int appCount = static_cast<int>(m_model.trackedApps().size());
    // Once the reason is gone (a reset, a restart of start-up), so is the line.
    if (m_syncRefusal != m_model.syncAllRefusal()) m_syncRefusal.reset();
    // The values follow the order of Input's fields. The button is enabled only when idle with at
    // least one app: 2 apps and no sync enable it, 0 apps or a running sync do not. The refusal
    // text has to come after the check above, which drops an outdated reason.
    m_syncCard->setInput(SyncCard::Input{
        syncing,
        synced,
        syncHeadline(syncing, statuses),
        syncSummary(syncing, store.globalMessage(), statuses, QDateTime::currentDateTime()),
        korvani::shared::syncButtonTitle(syncing, statuses, appCount),
        !syncing && appCount > 0,
        m_syncRefusal ? korvani::shared::syncRefusalText(*m_syncRefusal) : QString(),
    });

    // Either the checklist or the connect column shows, and only the one that shows gets new
    // input. The other keeps stale content until a refresh() after the switch.
    m_gettingStarted->setVisible(m_showGettingStarted);
    m_connectColumn->setVisible(!m_showGettingStarted);
    if (m_showGettingStarted) {
        m_gettingStarted->setInput(GettingStartedCard::Input{
            synced, m_model.mcpStatus() == qelt::MCPServerStatus::listening, m_askStepDone, syncing});
        // Runs on each refresh while the checklist shows. It closes the checklist through a timer,
        // never from inside this pass.
        watchCompletion(gettingStartedComplete(synced, m_model.mcpStatus(), m_askStepDone));
    } else {
        m_mcpCard->setInput(McpServerCard::Input{m_model.mcpEnabled(), m_model.mcpStatus(), m_model.mcpStatusDetail(),
                                                 synced, m_pulse, qs(m_model.mcpEndpoint()), m_model.mcpActivity(),
                                                 m_model.mcpSupervisor(), m_model.mcpStatusWholeDetail()});
        // Uses the value of synced taken at the top, so the server card and the agent cards agree
        // within one pass.
        const bool ready = overview::readyToConnect(synced, m_model.mcpEnabled());
        const auto cards = agentCards(m_agents, ready);
        m_clientsCard->setInput(AiClientsCard::Input{primaryAgentCards(cards), furtherAgentCards(cards),
                                                     !notDetectedAgentCards(cards).empty(), m_showNotDetected,
                                                     m_agentActionRunning});
        m_messageRow->setVisible(m_agentMessage.has_value());
        if (m_agentMessage) m_messageRow->setMessage(*m_agentMessage, m_agentMessageIsError);
    }
    // The banner lies inside the blocks, so without tracked apps it stays out of sight whatever is
    // set here.
    m_banner->setVisible(insights::showsAnalyticsBanner(statuses));
}

void OverviewTab::syncAll() {
    // Assigned on each press, so a press that is not refused also clears the reason left by an
    // earlier one.
    m_syncRefusal = m_model.syncAll();
    refresh();
}

// ---- On screen ------------------------------------------------------------------------------

void OverviewTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    appear();
}

void OverviewTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    disappear();
}

// Runs at each showing, not just the first. A detection still running from an earlier showing is
// superseded by the new one.
void OverviewTab::appear() {
    refreshMcpStatus();
    detectAgents();
    m_statusTimer->start();  // a running timer starts over
    // Set before refresh(), which hands it to the server card; it stays true from the first
    // showing on.
    m_pulse = true;
    refresh();
}

void OverviewTab::disappear() {
    // A detection or an agent action under way is not cancelled; its result is still applied while
    // the tab is hidden.
    m_statusTimer->stop();
}

void OverviewTab::refreshMcpStatus() {
    // The probe waits up to a second on the loopback port: off the UI thread.
    m_model.refreshMCPStatusInBackground();
}

void OverviewTab::detectAgents(std::function<void()> then) {
    // Detections can overlap, for instance one from showing the tab and one after an agent action.
    // If the later one answers first, the earlier answer no longer holds the latest ticket and its
    // states are dropped.
    const quint64 ticket = m_detections.next();
    // A count rather than a flag: with two running, isDetecting() stays true until both are back.
    ++m_detectionsRunning;
    korvani::shared::runOffUIThread(
        this, operation(m_operations.detectAgents),
        [this, ticket, then = std::move(then)](WorkResult<AgentDetections> result) {
            --m_detectionsRunning;
            // Only the latest detection tells the states; a failed one changes nothing.
            if (m_detections.isLatest(ticket) && result.value) m_agents.apply(*result.value);
            // Runs after failed and superseded detections too, and before the refresh, so that
            // whatever it changes is drawn in the same pass.
            if (then) then();
            refresh();
            // Sent for each answer, even one that changed no state, so a listener is not left
            // waiting.
            Q_EMIT agentsDetected();
        });
}

// Replaces any earlier message. The signal comes last, when the row already shows the new text.
void OverviewTab::setAgentMessage(const QString& text, bool isError) {
    m_agentMessage = text;
    m_agentMessageIsError = isError;
    refresh();
    Q_EMIT agentMessageChanged();
}

void OverviewTab::runAgentAction(Agent agent) {
    // Checked again here, as the state may have changed since the cards were drawn. A click during
    // a running action is ignored, not queued.
    if (!readyToConnect() || m_agentActionRunning) return;
    std::function<std::string()> writer;
    // Cursor and VS Code reach the server over HTTP, so it has to run.
    bool usesServer = false;
    // There is no default: for an agent not listed the writer would stay empty, and operation()
    // would turn that into an error message.
    switch (agent) {
    case Agent::cursor:
        writer = m_operations.addToCursor;
        usesServer = true;
        break;
    case Agent::vsCode:
        writer = m_operations.addToVSCode;
        usesServer = true;
        break;
    case Agent::claudeDesktop: writer = m_operations.addToClaudeDesktop; break;
    case Agent::claudeCode: writer = m_operations.addToClaudeCode; break;
    }
    // The check at the top also passes without data if the server is already switched on, and then
    // there is nothing to switch.
    if (usesServer && hasSyncedData()) m_model.setMCPEnabled(true);
    m_agentActionRunning = true;
    // Lets the cards see the running action before the work starts.
    refresh();
    korvani::shared::runOffUIThread(this, operation(writer), [this, agent, usesServer](WorkResult<std::string> result) {
        // Cleared before the message is set, because setAgentMessage() refreshes and would
        // otherwise draw the action as still running.
        m_agentActionRunning = false;
        if (result.error) {
            // A failed writer starts no new detection; the states stay as they were.
            setAgentMessage(describe(result.error), true);
            return;
        }
        setAgentMessage(qs(*result.value), false);
        // Holds even if the detection below fails; one that succeeds may replace it.
        if (agent == Agent::claudeCode) m_agents.claudeCode = AgentConfigStatus::configured;
        // The server's status is asked for once the detection has answered, whether or not it
        // succeeded.
        detectAgents([this, usesServer] {
            if (usesServer) refreshMcpStatus();
        });
    });
}

void OverviewTab::onSwitchChanged(bool on) {
    // Without data there is nothing to serve: switching on is refused, off is always allowed.
    if (on && !hasSyncedData()) {
        // The model has not changed, so this redraw hands the card the old state again after the
        // user's click.
        refresh();
        return;
    }
    m_model.setMCPEnabled(on);
    refresh();
}

void OverviewTab::restartServer() {
    // Stops at once; the start follows 350 ms later from the timer below.
    m_model.setMCPEnabled(false);
    // The start follows even when the tab is gone by then; the message and
    // the detection only while it exists.
    QPointer<OverviewTab> self(this);
    // The lambda needs its own pointer to the model, as m_model is out of reach once the tab is
    // gone. The model is also the timer's context, so nothing fires after it is destroyed.
    AppModel* model = &m_model;
    QTimer::singleShot(kRestartDelayMs, model, [self, model] {
        // Asked after the pause, not before it, so the decision rests on the data present at the
        // moment of the start.
        const bool synced = korvani::shared::hasSyncedData(model->statusStore().statuses());
        if (synced) model->setMCPEnabled(true);
        if (!self) return;
        // Without data the server stays off: say so rather than "restarted".
        self->setAgentMessage((synced ? t::restarted : t::restartLeftOff).toString(), !synced);
        self->detectAgents();
    });
}

void OverviewTab::copyEndpoint() {
    m_model.copyMCPURL();
    setAgentMessage(t::copied.toString().arg(qs(m_model.mcpEndpoint())), false);
}

// ---- Getting started ----------------------------------------------------------------------------

void OverviewTab::completeAskStep() {
    m_model.setUserFlag(qelt::UserFlag::completedGettingStartedAsk, true);
    m_askStepDone = true;
    // If data is synced and the server is listening, this refresh sees the checklist become
    // complete and so starts its delayed closing.
    refresh();
}

void OverviewTab::dismissGettingStarted() {
    // Stored before closing, so the next tab opens without the checklist. Open steps do not matter
    // here.
    m_model.setUserFlag(qelt::UserFlag::completedGettingStarted, true);
    closeGettingStarted();
}

void OverviewTab::closeGettingStarted() {
    // Dismissing within the 800 ms after completion leads here twice; the second call must not
    // animate again.
    if (!m_showGettingStarted) return;
    // The checklist folds away while the server and clients cards unfold.
    const bool columnHidden = m_connectColumn->isHidden();
    // Has to happen while the card is still in place, as refresh() hides it.
    theme::foldAwayPicture(m_gettingStarted);
    m_showGettingStarted = false;
    refresh();
    if (columnHidden) {
        // refresh() has just shown the column at full size; it is hidden again so that it unfolds
        // from nothing.
        m_connectColumn->hide();
        theme::unfold(m_connectColumn);
    }
}

// Acts on the step from incomplete to complete, not on the state. Values false, true, true start
// one timer at the second; a checklist that is complete from the start stays until it is
// dismissed.
void OverviewTab::watchCompletion(bool complete) {
    // The value the checklist first shows with is never acted on.
    if (!m_lastComplete) {
        m_lastComplete = complete;
        return;
    }
    if (*m_lastComplete == complete) return;
    // Stored for a fall back to incomplete as well, so a later completion counts as a new one.
    m_lastComplete = complete;
    if (!complete) return;
    QPointer<OverviewTab> self(this);
    // With the model as context the flag is stored even if the tab is closed during the delay;
    // only the folding needs the tab.
    QTimer::singleShot(kAutoCompleteDelayMs, &m_model, [self, model = &m_model] {
        model->setUserFlag(qelt::UserFlag::completedGettingStarted, true);
        if (self) self->closeGettingStarted();
    });
}

}  // namespace korvani::overview
