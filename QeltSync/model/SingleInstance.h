#pragma once
// One running app per user. The first start listens on a local socket in
// $XDG_RUNTIME_DIR (else the temporary folder, named with the user id); a
// later start (such as the `Korvani --background` that qelt-mcp spawns after
// queuing a sync request) sends its arguments there and exits.
//
// Thread contract: a QObject of the main thread; messageReceived() is
// emitted there.

#include <chrono>

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace qelt {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // `name`: the socket's full path; empty means defaultSocketPath().
    explicit SingleInstance(QString name = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Role {
        primary,    // this process is the app; it now listens
        handedOff,  // another instance runs and has received the arguments
        failed,     // neither: no socket could be made (the app runs anyway)
    };
    // Sends `arguments` to a running instance, or becomes the instance.
    Role claim(const QStringList& arguments,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    [[nodiscard]] const QString& name() const noexcept { return m_name; }
    // $XDG_RUNTIME_DIR/korvani.instance, else <temp>/korvani-<uid>.instance.
    [[nodiscard]] static QString defaultSocketPath();

    // Whether the arguments ask for a start without a window.
    [[nodiscard]] static bool wantsBackground(const QStringList& arguments);

Q_SIGNALS:
    // A later start handed over its arguments (argv without argv[0]).
    void messageReceived(const QStringList& arguments);

private:
    QString m_name;
    QLocalServer* m_server = nullptr;
};

}  // namespace qelt
