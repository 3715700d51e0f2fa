#pragma once
// The onboarding wizard: Welcome, Credentials, Vendor, Verify and Apps. It
// keeps everything typed and dropped in its own state, proves the key against
// App Store Connect on a worker thread, and hands credentials and the chosen
// apps to the model only at the finish. The private key text never leaves
// that state except into the check run's client and the finish; it is wiped
// when the wizard goes away.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "Onboarding/OnboardingLogic.h"
#include "core/QeltClient.h"

class QAbstractAnimation;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QScrollArea;

namespace qelt {
class AppModel;
}
using qelt::AppModel;

namespace onboarding {
class PEMDropView;
class WelcomeStage;
class CardFrame;
class SymbolView;
}  // namespace onboarding

class OnboardingFlowView : public QWidget {
    Q_OBJECT

public:
    using CapabilityItem = onboarding::CapabilityItem;
    // Builds the client the access checks use from the entered credentials.
    using ClientFactory =
        std::function<std::unique_ptr<onboarding::AccessCheckClient>(qelt::QeltCredentials credentials)>;
    // Hands the result to the model; throws what the model throws.
    using FinishHandler =
        std::function<void(const qelt::QeltCredentials&, const std::vector<qelt::QeltAppSummary>&)>;

    // The access checks use the model's client settings (tests point the
    // base address at a fake server; the client allows plain http to
    // loopback only).
    explicit OnboardingFlowView(qelt::AppModel& model, QWidget* parent = nullptr);
    explicit OnboardingFlowView(FinishHandler finish, qelt::QeltClientOptions options = {},
                                QWidget* parent = nullptr);
    ~OnboardingFlowView() override;

    // This wizard's client (tests substitute scripted ones).
    void setClientFactory(ClientFactory factory);

    [[nodiscard]] const onboarding::WizardState& state() const { return m_state; }

    // The App Store Connect pages the two steps open.
    static const char* const kAppStoreConnectURL;
    static const char* const kPaymentsURL;

Q_SIGNALS:
    // A check run's results were applied (or it was dropped).
    void checksFinished();
    // The view redrew from its state.
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    QWidget* buildHeader();
    QWidget* buildFooter();
    QWidget* buildWelcome();
    QWidget* buildCredentials();
    QWidget* buildVendor();
    QWidget* buildVerify();
    QWidget* buildApps();
    void primaryPressed();
    void backPressed();
    void runChecks();
    void applyChecks(onboarding::CheckRunResult&& result);
    void finishOnboarding();
    void refresh();
    void refreshCredentials();
    void refreshVerify();
    void refreshApps();
    void setAdminReminderShown(bool shown);

    onboarding::WizardState m_state;
    FinishHandler m_finish;
    ClientFactory m_clientFactory;
    std::stop_source m_stop;
    int m_shownStep = -1;
    bool m_rowsDirty = true;
    bool m_appsDirty = true;

    QLabel* m_stepTitle = nullptr;
    QLabel* m_stepCounter = nullptr;
    QProgressBar* m_progress = nullptr;
    QStackedWidget* m_stack = nullptr;
    QPushButton* m_back = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_primary = nullptr;

    onboarding::WelcomeStage* m_welcomeStage = nullptr;
    QLineEdit* m_keyID = nullptr;
    QLineEdit* m_issuerID = nullptr;
    onboarding::PEMDropView* m_drop = nullptr;
    QWidget* m_keyStatus = nullptr;
    onboarding::SymbolView* m_keyStatusIcon = nullptr;
    QLabel* m_keyStatusText = nullptr;
    QWidget* m_adminReminder = nullptr;
    bool m_adminShown = false;
    bool m_followReminder = false;  // scrolled into view while it enters
    QPointer<QAbstractAnimation> m_adminAnimation;
    QLineEdit* m_vendor = nullptr;

    QWidget* m_verifyEmpty = nullptr;
    QWidget* m_authCallout = nullptr;
    QWidget* m_roleCallout = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;

    QVBoxLayout* m_appsLayout = nullptr;
    QScrollArea* m_appsArea = nullptr;
    QLabel* m_selectionCount = nullptr;
};
