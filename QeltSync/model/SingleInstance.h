#pragma once
// One running app per user. The first start takes a lock file and then
// listens on a local socket beside it, in $XDG_RUNTIME_DIR (else a private
// folder of the user's own, mode 0700, in the temporary folder); a later
// start (such as the `Korvani --background` that qelt-mcp spawns after
// queuing a sync request) finds the lock taken, sends its arguments to the
// socket, and exits once the app has answered that it has them.
//
// A quitting app stops listening before it tears anything down and marks
// its lock file as closing: a start meanwhile hands nothing to it (the
// arguments would be lost with it) but waits for its lock and becomes the
// app, or says that it is still closing.
//
// The lock, not the socket, decides who is the app: it is held for the
// process's life and the kernel drops it when the process ends, so of two
// starts at once exactly one wins, and a socket file left by an instance
// that died is removed only by the start that holds the lock.
//
// Thread contract: a QObject of the main thread; messageReceived() is
// emitted there.

#include <chrono>

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace qelt {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // `name`: the socket's full path (the lock file is "<name>.lock"); empty
    // means defaultSocketPath().
    explicit SingleInstance(QString name = {}, QObject* parent = nullptr);
    // Stops listening (the socket file goes), then lets the lock go.
    ~SingleInstance() override;

    enum class Role {
        primary,      // this process is the app; it holds the lock and listens
        handedOff,    // another instance runs and has received the arguments
        unreachable,  // another instance holds the lock but took no message in time
        closing,      // another instance is closing and still held the lock after `closingWait`
        failed,       // neither lock nor socket could be made (the app runs anyway)
    };
    // Sends `arguments` to a running instance, or becomes the instance. A
    // hand-over is tried until `timeout` (the other may still be starting);
    // an instance that is closing is waited for until `closingWait`.
    Role claim(const QStringList& arguments, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
               std::chrono::milliseconds closingWait = std::chrono::milliseconds(10000));

    // The app is about to quit: no hand-over is taken from now on (the
    // socket file goes, connections not yet answered are dropped) and later
    // starts see it closing. The lock stays until this object goes.
    void stopAccepting();

    [[nodiscard]] const QString& name() const noexcept { return m_name; }
    // $XDG_RUNTIME_DIR/korvani.instance, else <temp>/korvani-<uid>/korvani.instance.
    [[nodiscard]] static QString defaultSocketPath();

    // Whether the arguments ask for a start without a window.
    [[nodiscard]] static bool wantsBackground(const QStringList& arguments);

Q_SIGNALS:
    // A later start handed over its arguments (argv without argv[0]).
    void messageReceived(const QStringList& arguments);

private:
    // One hand-over attempt: connected, sent, and answered before `deadline`.
    bool handOverOnce(const QByteArray& message, std::chrono::steady_clock::time_point deadline);
    bool becomePrimary(int lockFd);
    bool listen();
    void readMessage(QLocalSocket* client);

    QString m_name;
    QLocalServer* m_server = nullptr;
    int m_lockFd = -1;
};

}  // namespace qelt
