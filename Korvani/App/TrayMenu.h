#pragma once
// The tray icon and its menu: the selected app (or an app submenu), the
// progress line while a sync runs, one status line per data source (or
// "Warehouse not open", or "Opening…"), then the sync command (with why it is disabled),
// "Open Overview" and "Quit". The icon follows the sync state. Everything is
// recomputed whenever the model or its status store publishes.

#include <optional>
#include <vector>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Shared/WarehouseClosed.h"
#include "engine/SyncStatusStore.h"

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace qelt {
class AppModel;
enum class SyncRefusal;
}

namespace korvani::app {

// The tray icon's symbol: syncing, then error, then waiting on Apple, else
// the idle report icon. Only statuses present in the map count.
[[nodiscard]] QString menuBarIconName(bool isAnySyncing, const qelt::SyncStatusStore::Statuses& statuses);

struct TrayStatusLine {
    qelt::DataSourceKind source;
    QString text;  // "<source>: <state>"
    QColor color;
};

struct TrayMenuState {
    // Fewer than two apps: the selected app's name (none without selection).
    std::optional<QString> appName;
    // Two or more: the "App" submenu's items; `checkedId` is empty when no
    // app is selected.
    std::vector<qelt::QeltAppSummary> pickerItems;
    QString checkedId;
    // Only while a sync runs.
    std::optional<QString> progressLine;
    // One per source; none while the warehouse is not open or still opens,
    // when the one `closedLine` says so (as the window does).
    std::vector<TrayStatusLine> statusLines;
    std::optional<QString> closedLine;
    QString syncTitle;
    bool syncEnabled = true;
    // Why the sync command is disabled, shown under it; none while a sync
    // runs or when `closedLine` already says it.
    std::optional<QString> syncReason;
};

// `refusal` is why a sync would not start now (AppModel::syncAllRefusal()):
// the command is then disabled with its reason rather than doing nothing.
[[nodiscard]] TrayMenuState trayMenuState(const std::vector<qelt::QeltAppSummary>& trackedApps,
                                          const std::optional<qelt::QeltAppSummary>& selectedApp,
                                          const qelt::SyncStatusStore& store, shared::TrackedAppsState apps,
                                          std::optional<qelt::SyncRefusal> refusal);

// Owns the tray icon and its menu. `window` is what "Open Overview" fronts.
class TrayMenu final : public QObject {
    Q_OBJECT
public:
    TrayMenu(qelt::AppModel& model, QWidget* window, QObject* parent = nullptr);
    ~TrayMenu() override;

    [[nodiscard]] QMenu* menu() const { return m_menu; }
    [[nodiscard]] QSystemTrayIcon* icon() const { return m_icon; }
    [[nodiscard]] const QString& iconName() const noexcept { return m_iconName; }
    // Rebuilds the menu and the icon from the model now.
    void refresh();

private:
    void openOverview();

    qelt::AppModel& m_model;
    QPointer<QWidget> m_window;
    QMenu* m_menu;
    QSystemTrayIcon* m_icon;
    QString m_iconName;
    bool m_refreshQueued = false;
};

}  // namespace korvani::app
