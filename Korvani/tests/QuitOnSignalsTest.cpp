// The quit signals end the application's event loop, with status 0, as the
// Quit command does; one ignored at start stays ignored; the dispositions
// come back when the object goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <QTimer>

#include "App/QuitOnSignals.h"
#include "TestApp.h"

namespace {

using korvani::app::QuitOnSignals;

// Sets a signal's disposition for the scope of a test and puts the old one back.
class ScopedDisposition final {
public:
    ScopedDisposition(int signal, void (*handler)(int)) : m_signal(signal) {
        struct sigaction action {};
        action.sa_handler = handler;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, &m_previous);
    }
    ~ScopedDisposition() { ::sigaction(m_signal, &m_previous, nullptr); }
    ScopedDisposition(const ScopedDisposition&) = delete;
    ScopedDisposition& operator=(const ScopedDisposition&) = delete;

private:
    int m_signal;
    struct sigaction m_previous {};
};

void (*dispositionOf(int signal))(int) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

TEST(QuitOnSignals, EachSignalEndsTheEventLoopWithStatusZero) {
    korvani::test::app();
    struct Case {
        int signal;
        bool beforeTheLoop;  // as during start-up: the request waits for the loop
    };
    for (const Case c : {Case{SIGTERM, true}, Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGHUP, true}}) {
        SCOPED_TRACE(std::string(::strsignal(c.signal)) + (c.beforeTheLoop ? ", before the loop" : ", in the loop"));
        // A test runner may start us with SIGINT ignored.
        const ScopedDisposition byDefault(c.signal, SIG_DFL);
        const QuitOnSignals quit;
        ASSERT_NE(std::find(quit.handled().begin(), quit.handled().end(), c.signal), quit.handled().end());
        // Only keeps a broken test from hanging.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(9); });
        watchdog.start(60000);
        if (c.beforeTheLoop) {
            ::raise(c.signal);
        } else {
            QTimer::singleShot(0, [signal = c.signal] { ::raise(signal); });
        }
        EXPECT_EQ(QCoreApplication::exec(), 0);
    }
}

TEST(QuitOnSignals, ASignalIgnoredAtStartStaysIgnoredAndTheOldDispositionsComeBack) {
    korvani::test::app();
    const ScopedDisposition hup(SIGHUP, SIG_IGN);  // as under nohup
    const ScopedDisposition term(SIGTERM, SIG_DFL);
    const ScopedDisposition interrupt(SIGINT, SIG_DFL);
    {
        const QuitOnSignals quit;
        EXPECT_EQ(quit.handled(), (std::vector<int>{SIGTERM, SIGINT}));
        EXPECT_EQ(dispositionOf(SIGHUP), SIG_IGN);
        EXPECT_NE(dispositionOf(SIGTERM), SIG_DFL);
        EXPECT_NE(dispositionOf(SIGINT), SIG_DFL);
    }
    EXPECT_EQ(dispositionOf(SIGHUP), SIG_IGN);
    EXPECT_EQ(dispositionOf(SIGTERM), SIG_DFL);
    EXPECT_EQ(dispositionOf(SIGINT), SIG_DFL);
}

}  // namespace
