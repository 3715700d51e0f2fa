#include "model/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "core/QeltPaths.h"

namespace qelt {
namespace {

// A handed-over message: its length (4 bytes), then the arguments as a
// QDataStream; small, anything larger is not ours. The app answers one byte
// once it has them.
constexpr quint32 kMaxMessageBytes = 64 * 1024;
constexpr qint64 kLengthBytes = 4;
constexpr char kReceived = 0x06;
// What a closing app writes into its lock file.
constexpr std::string_view kClosingMark = "closing\n";
// Between hand-over attempts while the lock holder is still starting.
constexpr auto kHandOverRetry = std::chrono::milliseconds(50);
// How often the app looks whether its server still listens.
constexpr auto kListenCheck = std::chrono::seconds(1);

QString runtimeFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists()) return QString::fromLocal8Bit(runtime);
    return {};
}

QString fallbackFolder() {
    return QDir::tempPath() + QStringLiteral("/korvani-") + QString::number(::getuid());
}

// The temporary folder is shared by every user: the fallback folder must be
// ours alone (made here 0700, or found as a real folder of ours with no
// access for others), or another user could take the socket's name.
bool ensurePrivateFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

QByteArray encodedMessage(const QStringList& arguments) {
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << arguments;
    QByteArray message;
    QDataStream framed(&message, QIODevice::WriteOnly);
    framed << static_cast<quint32>(payload.size());
    return message + payload;
}

bool holderIsClosing(int lockFd) {
    char text[16] = {};
    const ssize_t n = ::pread(lockFd, text, sizeof text, 0);
    return n >= static_cast<ssize_t>(kClosingMark.size()) &&
           std::string_view(text, kClosingMark.size()) == kClosingMark;
}

}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), m_name(name.isEmpty() ? defaultSocketPath() : std::move(name)) {}

SingleInstance::~SingleInstance() {
    // The socket file goes while the lock is still ours: a start that takes
    // the lock afterwards must never see its new socket removed by us.
    delete m_server;
    m_server = nullptr;
    if (m_lockFd >= 0) ::close(m_lockFd);
}

QString SingleInstance::defaultSocketPath() {
    const QString runtime = runtimeFolder();
    if (!runtime.isEmpty()) return runtime + QStringLiteral("/korvani.instance");
    return fallbackFolder() + QStringLiteral("/korvani.instance");
}

bool SingleInstance::wantsBackground(const QStringList& arguments) {
    return arguments.contains(QString::fromLatin1(QeltPaths::backgroundLaunchFlag.data(), static_cast<qsizetype>(QeltPaths::backgroundLaunchFlag.size())));
}

SingleInstance::Role SingleInstance::claim(const QStringList& arguments, std::chrono::milliseconds timeout,
                                           std::chrono::milliseconds closingWait) {
    const QString folder = QFileInfo(m_name).absolutePath();
    if (folder == fallbackFolder() && !ensurePrivateFolder(folder)) return Role::failed;

    const QByteArray lockPath = QFile::encodeName(m_name + QStringLiteral(".lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return becomePrimary(fd) ? Role::primary : Role::failed;

    // Another instance is the app, is becoming it, or is closing.
    const QByteArray message = encodedMessage(arguments);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<std::chrono::steady_clock::time_point> closingDeadline;
    const auto done = [fd](Role role) {
        if (fd >= 0) ::close(fd);
        return role;
    };
    for (;;) {
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return becomePrimary(fd) ? Role::primary : Role::failed;
        const auto now = std::chrono::steady_clock::now();
        if (fd >= 0 && holderIsClosing(fd)) {
            // Its arguments would be lost with it: wait for its lock instead.
            if (!closingDeadline) closingDeadline = now + closingWait;
            if (now >= *closingDeadline) return done(Role::closing);
        } else {
            if (handOverOnce(message, deadline)) return done(Role::handedOff);
            if (std::chrono::steady_clock::now() + kHandOverRetry >= deadline)
                return done(fd >= 0 ? Role::unreachable : Role::failed);
        }
        std::this_thread::sleep_for(kHandOverRetry);
    }
}

void SingleInstance::stopAccepting() {
    // Connections not answered yet go with the server: their starts try again.
    delete m_server;
    m_server = nullptr;
    if (m_lockFd < 0) return;
    if (::ftruncate(m_lockFd, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(m_lockFd, kClosingMark.data(), kClosingMark.size(), 0);
    }
}

bool SingleInstance::becomePrimary(int lockFd) {
    m_lockFd = lockFd;
    // Ours alone now: a closing mark or a socket file here was left by an
    // instance that has ended.
    [[maybe_unused]] const int truncated = ::ftruncate(lockFd, 0);
    QLocalServer::removeServer(m_name);
    return listen();
}

bool SingleInstance::handOverOnce(const QByteArray& message, std::chrono::steady_clock::time_point deadline) {
    const auto msLeft = [deadline] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(left.count(), 1));
    };
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(msLeft())) return false;
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(msLeft())) return false;
    }
    // Handed over only once the app says it has the arguments: a socket
    // the kernel still accepts on may belong to an app that is going away.
    while (socket.bytesAvailable() < 1) {
        if (std::chrono::steady_clock::now() >= deadline || !socket.waitForReadyRead(msLeft())) return false;
    }
    char answer = 0;
    const bool answered = socket.getChar(&answer) && answer == kReceived;
    socket.disconnectFromServer();
    return answered;
}

bool SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!listenAtName()) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::takeConnections);
    // When accept() fails (no descriptor left), Qt's server closes itself and
    // removes its socket file without a signal; a cleaner of the runtime
    // folder may remove or replace the file while we listen. Either way no
    // start reaches us: look now and then. The timer goes with the server,
    // so nothing listens again once the app closes.
    auto* check = new QTimer(m_server);
    check->setInterval(kListenCheck);
    check->setTimerType(Qt::VeryCoarseTimer);  // a whole second is fine: it only wakes the app
    connect(check, &QTimer::timeout, this, &SingleInstance::keepListening);
    check->start();
    return true;
}

bool SingleInstance::listenAtName() {
    if (!m_server->listen(m_name)) return false;
    struct stat st {};
    const QByteArray path = QFile::encodeName(m_name);
    if (::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        m_socketFile = SocketFile{st.st_dev, st.st_ino};
    } else {
        m_socketFile.reset();  // gone already: the next check listens again
    }
    return true;
}

bool SingleInstance::socketFileIsOurs() const {
    if (!m_socketFile) return false;
    struct stat st {};
    const QByteArray path = QFile::encodeName(m_name);
    return ::lstat(path.constData(), &st) == 0 && st.st_dev == m_socketFile->device &&
           st.st_ino == m_socketFile->inode;
}

bool SingleInstance::keepListening() {
    if (m_server == nullptr) return false;  // closing: no hand-over is taken
    if (m_server->isListening() && socketFileIsOurs()) return true;
    // Not listening, or listening on a file that is gone or another's: a
    // start connects by name and would never reach us. The lock is ours, so
    // no other instance listens at our name and whatever file is there was
    // left or put there by someone else: it goes, and we listen afresh
    // (connections already taken stay open).
    m_server->close();
    QLocalServer::removeServer(m_name);
    return listenAtName();
}

void SingleInstance::takeConnections() {
    // Each connection is the server's child: it goes with the server.
    while (QLocalSocket* client = m_server->nextPendingConnection()) {
        if (m_openConnections >= kMaxConnections) {
            // Closed at once, its descriptor too; a real start tries again.
            client->abort();
            client->deleteLater();
            continue;
        }
        ++m_openConnections;
        connect(client, &QObject::destroyed, this, [this] { --m_openConnections; });
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { readMessage(client); });
        // A start sends its message at once; one still short of it is no start.
        QTimer::singleShot(m_idleTimeout, client, [client] {
            client->abort();
            client->deleteLater();
        });
        readMessage(client);  // what arrived before the connection was taken
    }
}

void SingleInstance::readMessage(QLocalSocket* client) {
    if (client->bytesAvailable() < kLengthBytes) return;
    quint32 length = 0;
    QDataStream head(client->peek(kLengthBytes));
    head >> length;
    if (length > kMaxMessageBytes) {
        client->abort();
        return;
    }
    if (client->bytesAvailable() < kLengthBytes + length) return;
    client->skip(kLengthBytes);
    QDataStream in(client->read(length));
    QStringList received;
    in >> received;
    if (in.status() != QDataStream::Ok) {
        client->abort();
        return;
    }
    disconnect(client, &QLocalSocket::readyRead, this, nullptr);
    client->putChar(kReceived);
    client->disconnectFromServer();  // after the answer is written
    Q_EMIT messageReceived(received);
}

}  // namespace qelt
