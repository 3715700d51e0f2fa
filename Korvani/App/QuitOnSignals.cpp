#include "App/QuitOnSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

namespace korvani::app {

QuitOnSignals::QuitOnSignals(QObject* parent) : QObject(parent) {
    if (m_signals.readFd() < 0) return;
    m_notifier = new QSocketNotifier(static_cast<qintptr>(m_signals.readFd()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignals::takeRequest);
}

// The notifier goes before the pipe it watches.
QuitOnSignals::~QuitOnSignals() { delete m_notifier; }

void QuitOnSignals::takeRequest() {
    m_signals.drain();
    // The loop ends as after the Quit command, through exit rather than
    // quit: Qt documents that quit may be turned down by a window that
    // cannot close, and the main window only hides where a tray keeps the
    // app. A session that ends does not ask.
    QCoreApplication::exit(0);
}

}  // namespace korvani::app
