#pragma once
// Shows a file in the user's file manager: the freedesktop FileManager1
// ShowItems call on the session bus, and when no file manager answers, the
// file's folder opened as a URL (QDesktopServices). Never through a shell.
// Returns at once; the bus call is answered later on the UI thread.

#include <functional>

#include <QObject>
#include <QString>
#include <QUrl>

namespace korvani::settings {

struct FileManagerReveal {
    // The bus name asked; tests use a name of their own.
    QString service = QStringLiteral("org.freedesktop.FileManager1");
    // Opens a folder when no file manager answered (QDesktopServices::openUrl).
    std::function<bool(const QUrl&)> openFolder;

    // Asks to show `file` selected; `context` bounds the fallback's life.
    void reveal(const QString& file, QObject* context) const;
};

}  // namespace korvani::settings
