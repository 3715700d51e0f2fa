/*
 * Turns the model and its sync status store into a tray icon and a menu. The work has two steps:
 * trayMenuState gathers texts and flags into a plain struct without touching widgets, and refresh
 * then rebuilds the menu from that struct. Change signals go through one queued call, so a burst
 * leads to a single rebuild. Clicks on the app items and the sync command only call the model; the
 * menu catches up through the signals that follow.
 */
#include "App/TrayMenu.h"

#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "KorvaniTexts.h"
#include "Shared/Qs.h"
#include "Shared/SyncStatusSummary.h"
#include "Theme/Icons.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "model/AppModel.h"

using korvani::theme::dotIcon;
using korvani::theme::outsideWords;
using korvani::theme::plainMenuText;
using korvani::theme::symbolIcon;
namespace palette = korvani::theme::palette;

namespace korvani::app {

using qelt::SyncSourceState;

QString menuBarIconName(bool isAnySyncing, const qelt::SyncStatusStore::Statuses& statuses) {
    auto any = [&](SyncSourceState state) {
        return std::any_of(statuses.begin(), statuses.end(), [state](const auto& kv) { return kv.second.state == state; });
    };
    // The first match wins, so a running sync hides an error left in another source, and an error
    // hides a source that is waiting.
    if (isAnySyncing) return QStringLiteral("arrow.triangle.2.circlepath");
    if (any(SyncSourceState::error)) return QStringLiteral("exclamationmark.triangle");
    if (any(SyncSourceState::waitingOnApple)) return QStringLiteral("clock");
    return QStringLiteral("chart.bar.doc.horizontal");
}

TrayMenuState trayMenuState(const std::vector<qelt::QeltAppSummary>& trackedApps,
                            const std::optional<qelt::QeltAppSummary>& selectedApp, const qelt::SyncStatusStore& store,
                            shared::TrackedAppsState apps, std::optional<qelt::SyncRefusal> refusal) {
    TrayMenuState state;
    // One tracked app that is selected gives a plain name line; two or more give the submenu, even
    // with no selection. With no tracked apps and no selection, neither part appears.
    if (trackedApps.size() < 2) {
        if (selectedApp) state.appName = shared::qs(selectedApp->name);
    } else {
        state.pickerItems = trackedApps;
        if (selectedApp) state.checkedId = shared::qs(selectedApp->id);
    }
    if (store.isAnySyncing()) {
        state.progressLine =
            store.globalMessage() ? shared::qs(*store.globalMessage()) : texts::tray::syncingFallback.toString();
    }
    // With the warehouse not open, or not open yet, no source's state is
    // known: six "Pending" lines would say otherwise.
    if (apps == shared::TrackedAppsState::unknown) {
        state.closedLine = texts::dashboard::appsUnknown.toString();
    } else if (apps == shared::TrackedAppsState::opening) {
        state.closedLine = texts::app::opening.toString();
    } else {
        for (const qelt::DataSourceKind kind : qelt::kAllDataSourceKinds) {
            const qelt::SourceStatus status = shared::statusOf(store.statuses(), kind);
            // Both values go into a single arg call, which fills the places in one pass, so a
            // percent sign with a digit in the first value is not taken for the second place.
            state.statusLines.push_back(
                {kind,
                 texts::tray::statusLine.toString().arg(shared::qs(qelt::displayName(kind)),
                                                        shared::stateLabel(status)),
                 shared::stateColor(status.state)});
        }
    }
    state.syncTitle =
        shared::syncButtonTitle(store.isAnySyncing(), store.statuses(), static_cast<int>(trackedApps.size()));
    // A running sync and a refusal each disable the command, but the reason is given for the
    // refusal alone: during a sync the progress line explains it. While the warehouse is opening,
    // a refusal still disables the command, and closedLine stands in for the reason.
    state.syncEnabled = !store.isAnySyncing() && !refusal;
    if (!store.isAnySyncing() && refusal && !state.closedLine) state.syncReason = shared::syncRefusalText(*refusal);
    return state;
}

TrayMenu::TrayMenu(qelt::AppModel& model, QWidget* window, QObject* parent)
    : QObject(parent), m_model(model), m_window(window), m_menu(new QMenu()), m_icon(new QSystemTrayIcon(this)) {
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_icon->setContextMenu(m_menu);
    m_icon->setToolTip(texts::app::windowTitle.toString());
    refresh();
    // Status changes come in bursts while a sync runs: one rebuild per turn.
    auto queue = [this] {
        // The flag is set by the first signal of a burst and cleared in refresh, so five signals
        // in one turn post one call.
        if (m_refreshQueued) return;
        m_refreshQueued = true;
        // Queued also because a click on a menu action can change the model: an immediate rebuild
        // would delete that action while its own signal is still being delivered.
        QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
    };
    connect(&model, &qelt::AppModel::changed, this, queue);
    connect(&model.statusStore(), &qelt::SyncStatusStore::statusesChanged, this, queue);
    connect(&model.statusStore(), &qelt::SyncStatusStore::isAnySyncingChanged, this, queue);
    connect(&model.statusStore(), &qelt::SyncStatusStore::globalMessageChanged, this, queue);
}

TrayMenu::~TrayMenu() {
    // The menu was created without a parent, and QSystemTrayIcon does not take ownership of its
    // context menu, so it is deleted here. The icon is a child of this object and goes with it.
    delete m_menu;
}

void TrayMenu::refresh() {
    // Cleared before the model is read, so a change that arrives during the rebuild queues another
    // one instead of being lost.
    m_refreshQueued = false;
    const shared::TrackedAppsState known = shared::trackedAppsState(m_model);
    const TrayMenuState state = trayMenuState(m_model.trackedApps(), m_model.selectedApp(), m_model.statusStore(),
                                              known, m_model.syncAllRefusal());

    const QString iconName = menuBarIconName(m_model.statusStore().isAnySyncing(), m_model.statusStore().statuses());
    // The icon is set again only when the symbol changes, not on every rebuild. The first call
    // finds m_iconName empty and so sets it.
    if (iconName != m_iconName) {
        m_iconName = iconName;
        m_icon->setIcon(symbolIcon(iconName, palette::textPrimary()));
    }

    // This deletes the actions the menu owns, so a pointer to one of them must not be kept across
    // a refresh; the object names set below allow finding them again.
    m_menu->clear();
    if (state.appName) {
        QAction* name = m_menu->addAction(plainMenuText(outsideWords(*state.appName)));
        name->setObjectName(QStringLiteral("trayAppName"));
        name->setEnabled(false);
    } else if (!state.pickerItems.empty()) {
        QMenu* apps = m_menu->addMenu(texts::tray::appSubmenu.toString());
        apps->setObjectName(QStringLiteral("trayAppSubmenu"));
        // An action group is exclusive by default, so checking one app unchecks the others.
        auto* group = new QActionGroup(apps);
        for (const qelt::QeltAppSummary& app : state.pickerItems) {
            QAction* item = apps->addAction(plainMenuText(outsideWords(shared::qs(app.name))));
            item->setCheckable(true);
            item->setChecked(shared::qs(app.id) == state.checkedId);
            item->setActionGroup(group);
            // The id is copied into the handler, because state is local to this call and is gone
            // by the time the item is clicked.
            connect(item, &QAction::triggered, this, [this, id = app.id] { m_model.selectApp(id); });
        }
    }
    if (state.progressLine) {
        QAction* progress = m_menu->addAction(plainMenuText(outsideWords(*state.progressLine)));
        progress->setObjectName(QStringLiteral("trayProgressLine"));
        progress->setEnabled(false);
    }
    for (const TrayStatusLine& line : state.statusLines) {
        QAction* a = m_menu->addAction(dotIcon(line.color), line.text);
        a->setObjectName(QStringLiteral("trayStatus_") + shared::qs(qelt::rawValue(line.source)));
        a->setEnabled(false);
    }
    if (state.closedLine) {
        QAction* closed = m_menu->addAction(*state.closedLine);
        closed->setObjectName(known == shared::TrackedAppsState::opening ? QStringLiteral("trayWarehouseOpening")
                                                                        : QStringLiteral("trayWarehouseClosed"));
        closed->setEnabled(false);
    }
    m_menu->addSeparator();
    QAction* sync = m_menu->addAction(state.syncTitle);
    sync->setObjectName(QStringLiteral("traySyncAction"));
    sync->setEnabled(state.syncEnabled);
    connect(sync, &QAction::triggered, this, [this] { m_model.syncAll(); });
    if (state.syncReason) {
        QAction* reason = m_menu->addAction(*state.syncReason);
        reason->setObjectName(QStringLiteral("traySyncReason"));
        reason->setEnabled(false);
    }
    QAction* open = m_menu->addAction(texts::tray::openOverview.toString());
    open->setObjectName(QStringLiteral("trayOpenOverviewAction"));
    connect(open, &QAction::triggered, this, &TrayMenu::openOverview);
    m_menu->addSeparator();
    QAction* quit = m_menu->addAction(texts::tray::quit.toString());
    quit->setObjectName(QStringLiteral("trayQuitAction"));
    // Queued, so the menu finishes handling the click before quit runs.
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
}

void TrayMenu::openOverview() {
    // Fronts the main window (shown again when it was closed to the tray);
    // the dashboard's tab stays as it was.
    if (!m_window) return;
    // show alone would leave a minimised window minimised. showNormal is kept to that case because
    // it would also undo a maximised state.
    if (m_window->isMinimized()) m_window->showNormal();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

}  // namespace korvani::app
