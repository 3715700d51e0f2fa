#pragma once
// The app shell around the one model: the main window, the tray menu where
// the desktop has a tray, and the hand-over from a second start.

#include <memory>

#include <QObject>
#include <QStringList>

namespace qelt {
class AppModel;
}

namespace korvani::app {

class MainWindow;
class TrayMenu;

class KorvaniApp final : public QObject {
    Q_OBJECT
public:
    // `trayAvailable`: whether the desktop shows tray icons. Without one the
    // window is the app's only face and closing it quits.
    KorvaniApp(qelt::AppModel& model, bool trayAvailable, QObject* parent = nullptr);
    ~KorvaniApp() override;

    [[nodiscard]] MainWindow& window() const { return *m_window; }
    [[nodiscard]] TrayMenu* tray() const { return m_tray.get(); }
    // Shows and fronts the main window.
    void showWindow();
    // A later start handed over its arguments: the model serves a queued
    // sync request, and the window comes forward unless it asked for none.
    void handOver(const QStringList& arguments);

private:
    qelt::AppModel& m_model;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<TrayMenu> m_tray;
};

}  // namespace korvani::app
