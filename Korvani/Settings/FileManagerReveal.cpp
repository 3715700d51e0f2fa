/*
 * Makes two URLs from one path, the file's for the bus call and its folder's for the fallback,
 * which runs at once without a session bus or later when the call fails.
 */
#include "Settings/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>

namespace korvani::settings {

void FileManagerReveal::reveal(const QString& file, QObject* context) const {
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath());
    auto open = openFolder ? openFolder : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        open(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    // The 5000 ms limit turns a silent service into an error, which leads to the fallback. The
    // watcher belongs to `context`; if that is destroyed first, no folder is opened. The lambda
    // copies `open` and `folder`, so it does not need this object any more.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, folder, open](QDBusPendingCallWatcher*) {
                         watcher->deleteLater();
                         if (watcher->isError()) open(folder);
                     });
}

}  // namespace korvani::settings
