#include "model/SingleInstance.h"

#include <unistd.h>

#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include "core/QeltPaths.h"

namespace qelt {
namespace {

// A handed-over message is small; anything larger is not ours.
constexpr qint64 kMaxMessageBytes = 64 * 1024;

}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), m_name(name.isEmpty() ? defaultSocketPath() : std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/korvani.instance");
    return QDir::tempPath() + QStringLiteral("/korvani-") + QString::number(::getuid()) +
           QStringLiteral(".instance");
}

bool SingleInstance::wantsBackground(const QStringList& arguments) {
    return arguments.contains(QString::fromLatin1(QeltPaths::backgroundLaunchFlag.data(), static_cast<qsizetype>(QeltPaths::backgroundLaunchFlag.size())));
}

SingleInstance::Role SingleInstance::claim(const QStringList& arguments, std::chrono::milliseconds timeout) {
    const int waitMs = static_cast<int>(timeout.count());
    {
        QLocalSocket socket;
        socket.connectToServer(m_name);
        if (socket.waitForConnected(waitMs)) {
            QByteArray payload;
            QDataStream out(&payload, QIODevice::WriteOnly);
            out << arguments;
            socket.write(payload);
            const bool sent = socket.waitForBytesWritten(waitMs);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(waitMs);
            if (sent) return Role::handedOff;
        }
    }
    // Nobody answers: a socket file left by an instance that died is stale.
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        delete m_server;
        m_server = nullptr;
        return Role::failed;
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
    return Role::primary;
}

}  // namespace qelt
