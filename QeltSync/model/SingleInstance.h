#pragma once
// One running app per user. The first start takes a lock file and then
// listens on a local socket beside it, in $XDG_RUNTIME_DIR (else a private
// folder of the user's own, mode 0700, in the temporary folder); a later
// start (such as the `Korvani --background` that qelt-mcp spawns after
// queuing a sync request) finds the lock taken, sends its arguments to the
// socket, and exits once the app has answered that it has them.
//
// The socket is open to every program of the user: a hand-over connection
// that has not delivered its whole message within kIdleConnectionTimeout
// is closed, at most `kMaxConnections` are kept open at a time (beyond
// that a new one is closed at once), and a server that stopped listening
// (the process ran out of descriptors, say), or whose socket file was
// removed or replaced from outside (a cleaner of the runtime folder), listens
// again on the same name while the lock is held.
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

#include <sys/types.h>

#include <chrono>
#include <optional>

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

    // The sender gives up after 2 s: a connection still short of its message
    // after this is not a start handing over.
    static constexpr std::chrono::milliseconds kIdleConnectionTimeout{5000};
    // Hand-over connections kept open at once.
    static constexpr int kMaxConnections = 16;
    // For connections taken from now on.
    void setIdleConnectionTimeout(std::chrono::milliseconds timeout) noexcept { m_idleTimeout = timeout; }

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
    // Listens at m_name and notes which file that made; true when listening.
    bool listenAtName();
    // Whether the file at m_name is still the socket we listen on.
    [[nodiscard]] bool socketFileIsOurs() const;
    void takeConnections();
    // Listens again when the server closed itself or its socket file is gone
    // or another's; true when listening.
    bool keepListening();
    void readMessage(QLocalSocket* client);

    QString m_name;
    QLocalServer* m_server = nullptr;
    // The socket file our server made (its device and inode), while listening.
    struct SocketFile {
        dev_t device;
        ino_t inode;
    };
    std::optional<SocketFile> m_socketFile;
    int m_lockFd = -1;
    std::chrono::milliseconds m_idleTimeout = kIdleConnectionTimeout;
    int m_openConnections = 0;
};

}  // namespace qelt
