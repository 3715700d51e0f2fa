// Korvani: the desktop app. One process per user. main owns the model: its
// start-up reads the keyring and opens the warehouse on a worker while the
// first window shows "Opening…"; it is destroyed (engines stopped, worker
// threads joined) before main returns. SIGTERM, SIGINT and SIGHUP end the
// event loop as the Quit command does, so they take the same way out.
#include <cstdio>
#include <optional>

#include <QApplication>
#include <QClipboard>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "App/KorvaniApp.h"
#include "App/MainWindow.h"
#include "App/QuitOnSignals.h"
#include "App/RootView.h"
#include "KorvaniTexts.h"
#include "Theme/AppTheme.h"
#include "core/HttpURL.h"
#include "model/AppModel.h"
#include "model/SingleInstance.h"
#include "platform/Process.h"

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

// KORVANI_EXIT_AFTER_DASHBOARD=1 (the start benchmark's hook): quits as soon
// as the dashboard, built from the opened warehouse, has painted; with exit
// status 4 when start-up ends anywhere else.
class DashboardHook final : public QObject {
public:
    DashboardHook(qelt::AppModel& model, korvani::app::RootView& root) : m_root(root) {
        connect(&model, &qelt::AppModel::startingUpChanged, this, [this, &model] {
            if (model.isStartingUp()) return;
            if (m_root.choice() != korvani::app::RootChoice::dashboard || !m_root.current()) {
                QCoreApplication::exit(4);
                return;
            }
            m_root.current()->installEventFilter(this);
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    korvani::app::RootView& m_root;
    bool m_done = false;
};

// The app from the single-instance claim to the end of its event loop. Once
// the loop ends the instance socket closes (its file with it); then the
// shell and the window go, then the model (its threads joined, a server
// control step cut short), then the instance lock.
int run(QApplication& app) {
    const QStringList arguments = app.arguments().mid(1);

    qelt::SingleInstance instance;
    switch (instance.claim(arguments)) {
    case qelt::SingleInstance::Role::handedOff: return 0;
    case qelt::SingleInstance::Role::unreachable:
        std::fprintf(stderr, "%s\n", texts::app::alreadyRunning.toString().toLocal8Bit().constData());
        return 1;
    case qelt::SingleInstance::Role::closing:
        std::fprintf(stderr, "%s\n", texts::app::stillClosing.toString().toLocal8Bit().constData());
        return 1;
    case qelt::SingleInstance::Role::primary:
    case qelt::SingleInstance::Role::failed: break;  // without a socket the app runs anyway
    }

    korvani::theme::applyAppTheme(app);

    qelt::AppModelDependencies deps = qelt::AppModelDependencies::system();
    deps.setClipboardText = [](const std::string& text) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    };
    // The App Store Connect base address is a setting so that a test machine
    // can point the app at a fake server; only a loopback one is taken, so a
    // changed setting cannot send the bearer token anywhere else. The model
    // hands the options to the wizard's checks too.
    const QString base = QSettings().value(QStringLiteral("appStoreConnectBaseURL")).toString();
    if (const auto origin = qelt::urlOrigin(base.toStdString()); origin && qelt::isLoopbackHost(origin->host))
        deps.clientOptions.baseURL = base.toStdString();
    // The window first: the keyring, the key derivation, migrations and the
    // start-up repair run on the model's worker meanwhile.
    deps.startUpInBackground = true;
    qelt::AppModel model(std::move(deps));

    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    korvani::app::KorvaniApp shell(model, tray);
    QObject::connect(&instance, &qelt::SingleInstance::messageReceived, &shell, &korvani::app::KorvaniApp::handOver);

    FirstWindowHooks hooks(&shell.window(), qEnvironmentVariable("KORVANI_SCREENSHOT"),
                           qEnvironmentVariable("KORVANI_EXIT_AFTER_FIRST_WINDOW") == QStringLiteral("1"));
    // Expose events go to the native window, made here ahead of showing.
    shell.window().winId();
    shell.window().windowHandle()->installEventFilter(&hooks);
    std::optional<DashboardHook> dashboardHook;
    if (qEnvironmentVariable("KORVANI_EXIT_AFTER_DASHBOARD") == QStringLiteral("1"))
        dashboardHook.emplace(model, *shell.window().rootView());

    // Started in the background (by qelt-mcp, to serve a sync request) with
    // a tray to come back from: no window until asked.
    if (!(qelt::SingleInstance::wantsBackground(arguments) && tray)) shell.showWindow();
    const int rc = app.exec();
    // Quitting: a start from now on waits for this process to end instead
    // of handing over to it, and no child process (a service manager call,
    // an agent's registration in a login shell) keeps the teardown waiting.
    instance.stopAccepting();
    qelt::setChildProcessesCancelled(true);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // From here to the end of main a quit signal ends the event loop (or,
    // arriving before it runs, the loop at once) instead of the process;
    // the exit status is then 0, as after Quit.
    const korvani::app::QuitOnSignals quitOnSignals;
    // A plain QSettings() then opens the file the model's user defaults use.
    QCoreApplication::setOrganizationName(qelt::settingsOrganizationName());
    QCoreApplication::setApplicationName(qelt::settingsApplicationName());
    const int rc = run(app);
    QSettings().sync();
    return rc;
}
