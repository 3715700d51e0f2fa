#include "platform/QuitSignals.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace qelt {
namespace {

constexpr std::array<int, 3> kQuitSignals = {SIGTERM, SIGINT, SIGHUP};

// The pipe's writing end, read by the handler; -1 while none is installed.
volatile std::sig_atomic_t g_writeFd = -1;

extern "C" void onQuitSignal(int) {
    // Only async-signal-safe calls here.
    const int savedErrno = errno;
    const int fd = g_writeFd;
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_readFd = fds[0];
    g_writeFd = fds[1];
    for (const int signal : kQuitSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0) continue;
        // Whoever started us ignoring it (nohup) meant it to be ignored.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        ::sigemptyset(&action.sa_mask);
        // Calls the signal interrupts go on (a read, a wait for a thread).
        action.sa_flags = SA_RESTART;
        struct sigaction previous {};
        if (::sigaction(signal, &action, &previous) != 0) continue;
        m_handled.push_back(signal);
        m_previous.push_back(previous);
    }
}

QuitSignals::~QuitSignals() {
    for (std::size_t i = 0; i < m_handled.size(); ++i) ::sigaction(m_handled[i], &m_previous[i], nullptr);
    if (m_readFd < 0) return;
    // Closed after the handlers are gone, so none writes to a reused number.
    const int writeFd = g_writeFd;
    g_writeFd = -1;
    ::close(writeFd);
    ::close(m_readFd);
}

void QuitSignals::drain() const noexcept {
    if (m_readFd < 0) return;
    char buffer[64];
    while (::read(m_readFd, buffer, sizeof buffer) > 0) {
    }
}

void QuitSignals::wait() const {
    if (m_readFd < 0) {
        for (;;) ::pause();
    }
    pollfd readable{m_readFd, POLLIN, 0};
    while (::poll(&readable, 1, -1) < 0 && errno == EINTR) {
    }
    drain();
}

}  // namespace qelt
