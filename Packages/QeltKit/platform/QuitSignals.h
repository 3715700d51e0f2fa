#pragma once
// SIGTERM (a service manager's stop, a session's end, `kill`), SIGINT
// (Ctrl-C) and SIGHUP (the terminal closed) turned into a request to quit
// that a program reads from a descriptor, so it ends through its own way out
// instead of on the spot.
//
// The handler only writes one byte to a non-blocking pipe (async-signal-safe,
// never blocking; with bytes already waiting, one more adds nothing). A
// signal the process was started with ignored (nohup's SIGHUP) stays
// ignored.
//
// Thread contract: one object per process, made and destroyed on one
// thread. The signals may arrive on any thread at any time.

#include <csignal>
#include <vector>

namespace qelt {

class QuitSignals final {
public:
    // Installs the handlers. Without a pipe (out of descriptors) it installs
    // none and the signals keep their default action.
    QuitSignals();
    // Puts back the dispositions found at construction and closes the pipe.
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // The signals handled: those of SIGTERM, SIGINT and SIGHUP not ignored
    // at construction.
    [[nodiscard]] const std::vector<int>& handled() const noexcept { return m_handled; }
    // The pipe's reading end (non-blocking), readable once a quit was asked;
    // -1 when there is no pipe.
    [[nodiscard]] int readFd() const noexcept { return m_readFd; }
    // Takes the requests waiting on the pipe, without blocking.
    void drain() const noexcept;
    // Blocks until a quit is asked (for ever without a pipe).
    void wait() const;

private:
    int m_readFd = -1;
    std::vector<int> m_handled;
    std::vector<struct sigaction> m_previous;  // one per handled signal
};

}  // namespace qelt
