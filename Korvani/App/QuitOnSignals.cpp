#include "App/QuitOnSignals.h"

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace korvani::app {
namespace {

constexpr std::array<int, 3> kQuitSignals = {SIGTERM, SIGINT, SIGHUP};

// The pair's writing end, read by the handler; -1 while none is installed.
volatile std::sig_atomic_t g_writeFd = -1;
// The dispositions found at construction, put back at destruction.
struct sigaction g_previous[kQuitSignals.size()];

extern "C" void onQuitSignal(int) {
    // Only async-signal-safe calls here. The end does not block: with bytes
    // already waiting, one more adds nothing.
    const int savedErrno = errno;
    const int fd = g_writeFd;
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    errno = savedErrno;
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

QuitOnSignals::QuitOnSignals(QObject* parent) : QObject(parent) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    if (!setNonBlocking(fds[0]) || !setNonBlocking(fds[1])) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    m_readFd = fds[0];
    g_writeFd = fds[1];
    m_notifier = new QSocketNotifier(static_cast<qintptr>(m_readFd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignals::takeRequest);

    for (std::size_t i = 0; i < kQuitSignals.size(); ++i) {
        const int signal = kQuitSignals[i];
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0) continue;
        // Whoever started us ignoring it (nohup) meant it to be ignored.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        ::sigemptyset(&action.sa_mask);
        // Calls the signal interrupts go on (a read, a wait for a thread).
        action.sa_flags = SA_RESTART;
        if (::sigaction(signal, &action, &g_previous[i]) == 0) m_handled.push_back(signal);
    }
}

QuitOnSignals::~QuitOnSignals() {
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i) {
        for (const int signal : m_handled) {
            if (signal == kQuitSignals[i]) ::sigaction(signal, &g_previous[i], nullptr);
        }
    }
    if (m_readFd < 0) return;
    // Closed after the handlers are gone, so none writes to a reused number.
    const int writeFd = g_writeFd;
    g_writeFd = -1;
    delete m_notifier;
    ::close(writeFd);
    ::close(m_readFd);
}

void QuitOnSignals::takeRequest() {
    char buffer[64];
    while (::read(m_readFd, buffer, sizeof buffer) > 0) {
    }
    // The loop ends as after the Quit command, through exit rather than
    // quit: Qt documents that quit may be turned down by a window that
    // cannot close, and the main window only hides where a tray keeps the
    // app. A session that ends does not ask.
    QCoreApplication::exit(0);
}

}  // namespace korvani::app
