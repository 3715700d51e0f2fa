// Korvani: the desktop app. One process per user; the model is created (and
// starts up) before the first window.
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QClipboard>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "App/AppTheme.h"
#include "App/KorvaniApp.h"
#include "App/MainWindow.h"
#include "Onboarding/OnboardingFlowView.h"
#include "Theme/AppStoreIconCache.h"
#include "model/AppModel.h"
#include "model/SingleInstance.h"

namespace {

// Test and benchmark hooks, read from the environment:
// KORVANI_SCREENSHOT=<file.png> saves the first window once it is on screen
// and quits; KORVANI_EXIT_AFTER_FIRST_WINDOW=1 quits as soon as it is.
class FirstWindowHooks final : public QObject {
public:
    FirstWindowHooks(QWidget* window, QString screenshot, bool exitAfter)
        : m_window(window), m_screenshot(std::move(screenshot)), m_exitAfter(exitAfter) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !m_done && m_window->windowHandle()->isExposed()) {
            m_done = true;
            if (m_exitAfter) {
                // The expose paints in this turn; quit on the next.
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            } else if (!m_screenshot.isEmpty()) {
                // Leave the window time to settle (fonts, icons, the first
                // model signals) before taking the picture.
                QTimer::singleShot(1500, qApp, [this] {
                    const QPixmap shot = m_window->screen()->grabWindow(m_window->winId());
                    QCoreApplication::exit(shot.save(m_screenshot, "PNG") ? 0 : 3);
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
    QString m_screenshot;
    bool m_exitAfter;
    bool m_done = false;
};

// The app from the single-instance claim to the end of its event loop. The
// shell, the window and the instance socket go when this returns (the socket
// file with them, so the next start finds no stale one).
int run(QApplication& app) {
    const QStringList arguments = app.arguments().mid(1);

    qelt::SingleInstance instance;
    if (instance.claim(arguments) == qelt::SingleInstance::Role::handedOff) return 0;

    korvani::applyAppTheme(app);

    qelt::AppModelDependencies deps = qelt::AppModelDependencies::system();
    deps.setClipboardText = [](const std::string& text) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    };
    // The App Store Connect base address is a setting so that a test machine
    // can point the app at a fake server; only a loopback one is taken, so a
    // changed setting cannot send the bearer token anywhere else.
    const QString base = QSettings().value(QStringLiteral("appStoreConnectBaseURL")).toString();
    if (!base.isEmpty() && korvani::AppStoreIconCache::isLoopbackHost(QUrl(base).host()))
        deps.clientOptions.baseURL = base.toStdString();
    OnboardingFlowView::setDefaultClientOptions(deps.clientOptions);  // the wizard's checks ask the same server
    qelt::AppModel::setSharedDependencies(std::move(deps));
    qelt::AppModel& model = qelt::AppModel::shared();

    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    korvani::KorvaniApp shell(model, tray);
    QObject::connect(&instance, &qelt::SingleInstance::messageReceived, &shell, &korvani::KorvaniApp::handOver);

    FirstWindowHooks hooks(&shell.window(), qEnvironmentVariable("KORVANI_SCREENSHOT"),
                           qEnvironmentVariable("KORVANI_EXIT_AFTER_FIRST_WINDOW") == QStringLiteral("1"));
    // Expose events go to the native window, made here ahead of showing.
    shell.window().winId();
    shell.window().windowHandle()->installEventFilter(&hooks);

    // Started in the background (by qelt-mcp, to serve a sync request) with
    // a tray to come back from: no window until asked.
    if (!(qelt::SingleInstance::wantsBackground(arguments) && tray)) shell.showWindow();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brantwell"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvani"));
    const int rc = run(app);
    // Leave without running static destructors and exit handlers: the model's
    // detached workers and sync jobs may still be reading the warehouse, and
    // the crypto library's exit-time clean-up would pull it from under them.
    // The warehouse survives an ending at any point (its jobs repair a source
    // left "syncing" at the next start); the user settings are written first.
    QSettings().sync();
    std::fflush(nullptr);
    std::_Exit(rc);
}
