#pragma once
// The tray icon and its menu: the selected app (or an app submenu), the
// progress line while a sync runs, one status line per data source, then
// the sync, "Open Overview" and "Quit" commands. The icon follows the sync
// state. Everything is recomputed whenever the model or its status store
// publishes.

#include <optional>
#include <vector>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include "engine/SyncStatusStore.h"

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace qelt {
class AppModel;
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
    std::vector<TrayStatusLine> statusLines;
    QString syncTitle;
    bool syncEnabled = true;
};

[[nodiscard]] TrayMenuState trayMenuState(const std::vector<qelt::QeltAppSummary>& trackedApps,
                                          const std::optional<qelt::QeltAppSummary>& selectedApp,
                                          const qelt::SyncStatusStore& store);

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
