#pragma once
// Ends the app through its ordinary quit on SIGTERM (a desktop session's end,
// a shutdown, `kill`), SIGINT (Ctrl-C in a terminal) and SIGHUP (the
// terminal closed): the event loop ends as after the Quit command, so what
// follows it in main runs (the running sync stops and stores where it is,
// child processes end, the instance socket and its file go, the settings
// are written) and the process exits 0, as after Quit.
//
// qelt::QuitSignals turns the signals into bytes on a pipe; a notifier on
// its reading end, on the main thread, asks the loop to end. A byte written
// before the loop runs waits for it. A signal the process was started with
// ignored (nohup's SIGHUP) stays ignored.
//
// Thread contract: one object per process, made and destroyed on the main
// thread. The signals may arrive on any thread at any time.

#include <vector>

#include <QObject>

#include "platform/QuitSignals.h"

class QSocketNotifier;

namespace korvani::app {

class QuitOnSignals final : public QObject {
public:
    // Installs the handlers. Without a pipe (out of descriptors) it installs
    // none and the signals keep their default action.
    explicit QuitOnSignals(QObject* parent = nullptr);
    // Puts back the dispositions found at construction and closes the pipe.
    ~QuitOnSignals() override;
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    // The signals this object handles: those of SIGTERM, SIGINT and SIGHUP
    // that were not ignored at construction.
    [[nodiscard]] const std::vector<int>& handled() const noexcept { return m_signals.handled(); }

private:
    void takeRequest();

    qelt::QuitSignals m_signals;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace korvani::app
