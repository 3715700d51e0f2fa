#pragma once
// The Settings tab: the tracked apps (with the editor sheet and the selection),
// a sync of every tracked app, "Open at login", and the data actions (reveal
// the warehouse, reset it, forget the API credentials), then one message line
// with the outcome of the last action. Lasting changes go through the model;
// the login item and the file manager are the only services it asks itself,
// and it never waits on them on the UI thread.

#include <optional>

#include <QPointer>
#include <QWidget>

#include "Settings/FileManagerReveal.h"
#include "Settings/SettingsLogic.h"
#include "Shared/OffUIThread.h"
#include "model/AppModel.h"

class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace korvani::theme {
class ToggleSwitch;
}

namespace korvani::settings {

class TrackedAppsEditor;

class SettingsTab : public QWidget {
    Q_OBJECT
public:
    explicit SettingsTab(qelt::AppModel& model, QWidget* parent = nullptr);

    // How "Reveal warehouse" reaches the file manager (tests use a bus name of their own).
    void setFileManagerReveal(FileManagerReveal reveal) { m_reveal = std::move(reveal); }

    // The outcome line: none, or its text and whether it is an error.
    [[nodiscard]] const std::optional<QString>& message() const noexcept { return m_message; }
    [[nodiscard]] bool messageIsError() const noexcept { return m_messageIsError; }
    [[nodiscard]] std::optional<SettingsConfirm> pendingConfirm() const noexcept { return m_pendingConfirm; }

    // Re-reads the login item (off the UI thread) and shows it in the switch.
    void refreshLoginItem();

Q_SIGNALS:
    // The switch now shows the login item as last read.
    void loginItemShown();

private:
    void rebuildTrackedApps();
    void setMessage(const QString& text, bool isError);
    void clearMessage();
    void showMessage();
    void askConfirm(SettingsConfirm confirm);
    void confirmed(SettingsConfirm confirm);
    void openManageApps();
    void setLoginItem(bool on);
    // A click that cannot sync says why on the message line.
    void syncAll();
    // Clears that line once the model would give another reason, or none.
    void dropStaleSyncRefusal();

    qelt::AppModel& m_model;
    FileManagerReveal m_reveal;

    std::optional<QString> m_message;
    bool m_messageIsError = false;
    // Why a sync did not start, while the line says it (a sync that starts
    // clears it, and so does the reason's going).
    std::optional<qelt::SyncRefusal> m_messageSyncRefusal;
    std::optional<SettingsConfirm> m_pendingConfirm;
    QPointer<TrackedAppsEditor> m_editor;
    QPointer<QMessageBox> m_alert;
    // Only the newest read of the login item is shown.
    korvani::shared::LatestAnswer m_loginReads;

    QVBoxLayout* m_appsLayout = nullptr;
    QPushButton* m_manage = nullptr;
    QPushButton* m_syncAll = nullptr;
    korvani::theme::ToggleSwitch* m_loginSwitch = nullptr;
    QWidget* m_messageRow = nullptr;
    QLabel* m_messageIcon = nullptr;
    QLabel* m_messageText = nullptr;
};

}  // namespace korvani::settings
