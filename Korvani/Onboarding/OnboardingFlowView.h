#pragma once
// The onboarding wizard: Welcome, Credentials, Vendor, Verify and Apps. It
// keeps everything typed and dropped in its own state, proves the key against
// App Store Connect on a worker thread, and hands credentials and the chosen
// apps to the model only at the finish. The private key text never leaves
// that state except into the check run's client and the finish; it is wiped
// when the wizard goes away.
//
// Each step is its own widget over the shared state; this view holds the
// header, the footer's buttons and the step sequence, and runs the checks
// and the finish.

#include <QWidget>

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "Onboarding/OnboardingLogic.h"
#include "core/QeltClient.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace qelt {
class AppModel;
}
using qelt::AppModel;

namespace korvani::onboarding {

class WelcomeStep;
class CredentialsStep;
class VendorStep;
class VerifyStep;
class AppsStep;

class OnboardingFlowView : public QWidget {
    Q_OBJECT

public:
    // Builds the client the access checks use from the entered credentials.
    using ClientFactory = std::function<std::unique_ptr<AccessCheckClient>(qelt::QeltCredentials credentials)>;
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

    [[nodiscard]] const WizardState& state() const { return m_state; }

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
    void primaryPressed();
    void backPressed();
    void runChecks();
    void applyChecks(CheckRunResult&& result);
    void finishOnboarding();
    void refresh();

    WizardState m_state;
    FinishHandler m_finish;
    ClientFactory m_clientFactory;
    std::stop_source m_stop;
    int m_shownStep = -1;

    QLabel* m_stepTitle = nullptr;
    QLabel* m_stepCounter = nullptr;
    QProgressBar* m_progress = nullptr;
    QStackedWidget* m_stack = nullptr;
    QPushButton* m_back = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_primary = nullptr;

    WelcomeStep* m_welcome = nullptr;
    CredentialsStep* m_credentials = nullptr;
    VendorStep* m_vendor = nullptr;
    VerifyStep* m_verify = nullptr;
    AppsStep* m_apps = nullptr;
};

}  // namespace korvani::onboarding
