#include "model/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include "core/QeltPaths.h"

namespace qelt {
namespace {

// A handed-over message is small; anything larger is not ours.
constexpr qint64 kMaxMessageBytes = 64 * 1024;
// Between hand-over attempts while the lock holder is still starting.
constexpr auto kHandOverRetry = std::chrono::milliseconds(50);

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

SingleInstance::Role SingleInstance::claim(const QStringList& arguments, std::chrono::milliseconds timeout) {
    const QString folder = QFileInfo(m_name).absolutePath();
    if (folder == fallbackFolder() && !ensurePrivateFolder(folder)) return Role::failed;

    const QByteArray lockPath = QFile::encodeName(m_name + QStringLiteral(".lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return handOver(arguments, timeout) ? Role::handedOff : Role::failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        // Another instance is the app (or is becoming it): hand over.
        return handOver(arguments, timeout) ? Role::handedOff : Role::unreachable;
    }
    m_lockFd = fd;
    // Ours alone now: a socket file here was left by an instance that died.
    QLocalServer::removeServer(m_name);
    return listen() ? Role::primary : Role::failed;
}

bool SingleInstance::handOver(const QStringList& arguments, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << arguments;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int waitMs = static_cast<int>(std::max<std::int64_t>(left.count(), 1));
        QLocalSocket socket;
        socket.connectToServer(m_name);
        if (socket.waitForConnected(waitMs)) {
            socket.write(payload);
            const bool sent = socket.waitForBytesWritten(waitMs);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(waitMs);
            if (sent) return true;
        }
        if (std::chrono::steady_clock::now() + kHandOverRetry >= deadline) return false;
        std::this_thread::sleep_for(kHandOverRetry);
    }
}

bool SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = m_server->nextPendingConnection()) {
            QPointer<QLocalSocket> guard(client);
            connect(client, &QLocalSocket::disconnected, this, [this, guard] {
                if (!guard) return;
                const QByteArray data = guard->readAll();
                guard->deleteLater();
                if (data.size() > kMaxMessageBytes) return;
                QDataStream in(data);
                QStringList received;
                in >> received;
                if (in.status() != QDataStream::Ok) return;
                Q_EMIT messageReceived(received);
            });
            connect(client, &QLocalSocket::readyRead, this, [guard] {
                if (guard && guard->bytesAvailable() > kMaxMessageBytes) guard->abort();
            });
        }
    });
    return true;
}

}  // namespace qelt
