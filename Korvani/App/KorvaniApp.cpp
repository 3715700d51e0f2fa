/*
 * Lets one flag decide closing, quitting and the tray, and passes a second start to the model
 * before the window.
 */
#include "App/KorvaniApp.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include "App/MainWindow.h"
#include "App/TrayMenu.h"
#include "model/AppModel.h"
#include "model/SingleInstance.h"

namespace korvani::app {

KorvaniApp::KorvaniApp(qelt::AppModel& model, bool trayAvailable, QObject* parent)
    : QObject(parent), m_model(model), m_window(std::make_unique<MainWindow>(model)) {
    m_window->resize(1100, 720);
    m_window->setCloseHides(trayAvailable);
    // With a tray, hiding the last window must not end the app.
    qApp->setQuitOnLastWindowClosed(!trayAvailable);
    if (trayAvailable) {
        m_tray = std::make_unique<TrayMenu>(model, m_window.get());
        m_tray->icon()->show();
    }
}

KorvaniApp::~KorvaniApp() = default;

void KorvaniApp::showWindow() {
    // show() alone would leave a minimized window minimized, so it is restored first.
    if (m_window->isMinimized()) m_window->showNormal();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void KorvaniApp::handOver(const QStringList& arguments) {
    m_model.handleSecondStart(arguments);
    if (!qelt::SingleInstance::wantsBackground(arguments)) showWindow();
}

}  // namespace korvani::app
