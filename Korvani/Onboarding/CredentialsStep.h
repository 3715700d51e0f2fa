#pragma once
// The wizard's Credentials step: how to get a key, the Key ID and Issuer ID
// fields, the drop zone for the .p8 file with its status line, and the
// Admin reminder that slides in once all three are entered.

#include <QPointer>
#include <QWidget>

class QAbstractAnimation;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace korvani::onboarding {

class PEMDropView;
class SymbolView;
struct WizardState;

class CredentialsStep : public QWidget {
    Q_OBJECT
public:
    // The App Store Connect page the step opens.
    static const char* const kAppStoreConnectURL;

    // Writes what is typed and dropped into the state, which outlives the step.
    explicit CredentialsStep(WizardState& state, QWidget* parent = nullptr);

    // Redraws the drop zone, the key status line and the reminder from the state.
    void refresh();

Q_SIGNALS:
    // A field or the key text changed in the state.
    void edited();

private:
    void setAdminReminderShown(bool shown);
    // Scrolls the entering reminder into view until it rests there.
    void followReminder();

    WizardState& m_state;
    QLineEdit* m_keyID = nullptr;
    QLineEdit* m_issuerID = nullptr;
    PEMDropView* m_drop = nullptr;
    QWidget* m_keyStatus = nullptr;
    SymbolView* m_keyStatusIcon = nullptr;
    QLabel* m_keyStatusText = nullptr;
    QWidget* m_adminReminder = nullptr;
    bool m_adminShown = false;
    bool m_followReminder = false;  // scrolled into view while it enters
    QPointer<QAbstractAnimation> m_adminAnimation;
    QPointer<QScrollArea> m_followedArea;  // whose scroll range is watched
};

}  // namespace korvani::onboarding
