/*
 * Runs the wizard as a loop around one WizardState: the steps and buttons change the state, and
 * refresh redraws title, progress, buttons and current page from it. The primary button goes
 * through pressPrimary, whose answer decides between moving on, running the access checks and
 * finishing. Checks run on a worker with their own client and come back through applyChecks, while
 * the finish calls its handler directly on the UI thread. build has to come before the first
 * refresh, because refresh uses the widgets it creates.
 */
#include "Onboarding/OnboardingFlowView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <optional>

#include "KorvaniTexts.h"
#include "Onboarding/AppsStep.h"
#include "Onboarding/CredentialsStep.h"
#include "Onboarding/OnboardingFlowParts.h"
#include "Onboarding/OnboardingStyle.h"
#include "Onboarding/VendorStep.h"
#include "Onboarding/VerifyStep.h"
#include "Onboarding/WelcomeStep.h"
#include "Shared/OffUIThread.h"
#include "Shared/Qs.h"
#include "Theme/KorvaniMark.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "core/QeltPaths.h"
#include "model/AppModel.h"

namespace korvani::onboarding {

namespace t = texts::onboarding;
using shared::qs;
using style::TextStyle;

// The handler refers to the model, which must therefore outlive the wizard; the client options are
// passed on by value.
OnboardingFlowView::OnboardingFlowView(qelt::AppModel& model, QWidget* parent)
    : OnboardingFlowView(
          [&model](const qelt::QeltCredentials& credentials, const std::vector<qelt::QeltAppSummary>& apps) {
              model.completeOnboarding(credentials, apps);
          },
          model.clientOptions(), parent) {}

OnboardingFlowView::OnboardingFlowView(FinishHandler finish, qelt::QeltClientOptions options, QWidget* parent)
    : QWidget(parent), m_finish(std::move(finish)) {
    setObjectName(QStringLiteral("onboardingFlowView"));
    // The default factory carries its own copy of the options, so each check run gets a new client
    // with the same settings.
    m_clientFactory = [options](qelt::QeltCredentials credentials) -> std::unique_ptr<AccessCheckClient> {
        return std::make_unique<QeltAccessCheckClient>(std::move(credentials), options);
    };
    build();
    refresh();
}

OnboardingFlowView::~OnboardingFlowView() {
    // A check run still going ends early; its results are dropped. The key
    // text is wiped by the state's own holder.
    m_stop.request_stop();
}

// The factory is called at the start of each check run, so a replacement counts from the next run
// on and leaves a running one alone.
void OnboardingFlowView::setClientFactory(ClientFactory factory) { m_clientFactory = std::move(factory); }

// ---- Layout ---------------------------------------------------------------------------

void OnboardingFlowView::build() {
    // Without this the window colour set in the palette below would not be painted.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, korvani::theme::palette::windowBackground());
    setPalette(pal);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildHeader());
    root->addWidget(divider());

    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("stepStack"));
    // The holder has no parent here; the stack or the scroll area it is put into takes it over.
    const auto padded = [](QWidget* content) {
        auto* holder = new QWidget;
        auto* v = new QVBoxLayout(holder);
        v->setContentsMargins(28, 28, 28, 28);
        v->addWidget(content);
        return holder;
    };
    // The pages in step order: the stack's index is the step.
    m_welcome = new WelcomeStep(m_state);
    auto* welcomeArea = makeScrollArea(padded(m_welcome));
    m_welcome->fitStageTo(welcomeArea);
    m_stack->addWidget(welcomeArea);
    m_credentials = new CredentialsStep(m_state);
    m_stack->addWidget(makeScrollArea(padded(m_credentials)));
    m_vendor = new VendorStep(m_state);
    m_stack->addWidget(padded(m_vendor));
    m_verify = new VerifyStep(m_state);
    m_stack->addWidget(padded(m_verify));
    m_apps = new AppsStep(m_state);
    m_stack->addWidget(padded(m_apps));
    root->addWidget(m_stack, 1);
    // A step writes to the shared state first and then emits edited, so refresh can work out the
    // buttons from the new values.
    connect(m_credentials, &CredentialsStep::edited, this, &OnboardingFlowView::refresh);
    connect(m_vendor, &VendorStep::edited, this, &OnboardingFlowView::refresh);
    connect(m_apps, &AppsStep::edited, this, &OnboardingFlowView::refresh);

    root->addWidget(divider());
    root->addWidget(buildFooter());
}

QWidget* OnboardingFlowView::buildHeader() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("wizardHeader"));
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, korvani::theme::palette::surface());
    bar->setPalette(pal);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(20, 20, 20, 20);
    h->setSpacing(12);
    h->addWidget(new korvani::theme::KorvaniMark(32));
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    names->addWidget(makeLabel(qs(qelt::QeltPaths::productName), style::display(22, QFont::Bold, -0.44),
                               korvani::theme::palette::textPrimary(), false, QStringLiteral("productName")));
    // Title and counter start out empty; the first refresh fills them.
    m_stepTitle = makeLabel({}, style::display(14, QFont::Medium), korvani::theme::palette::textSecondary(), false,
                            QStringLiteral("stepTitle"));
    names->addWidget(m_stepTitle);
    h->addLayout(names);
    h->addStretch(1);
    auto* right = new QVBoxLayout;
    right->setSpacing(6);
    QFont counterFont = style::text(TextStyle::Caption, QFont::DemiBold);
    counterFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.72);
    m_stepCounter =
        makeLabel({}, counterFont, korvani::theme::palette::textTertiary(), false, QStringLiteral("stepCounter"));
    m_stepCounter->setAlignment(Qt::AlignRight);
    right->addWidget(m_stepCounter, 0, Qt::AlignRight);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("stepProgress"));
    m_progress->setFixedSize(160, 6);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, progressTotal());
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                             "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                  .arg(korvani::theme::palette::fieldBorder().name(), korvani::theme::palette::accent().name()));
    right->addWidget(m_progress, 0, Qt::AlignRight);
    h->addLayout(right);
    return bar;
}

QWidget* OnboardingFlowView::buildFooter() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("wizardFooter"));
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, korvani::theme::palette::surface());
    bar->setPalette(pal);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(16, 16, 16, 16);
    h->setSpacing(12);
    m_back = new QPushButton(qs(t::back));
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setStyleSheet(style::borderedButtonStyle() +
                          QStringLiteral("QPushButton { color: %1; }").arg(korvani::theme::palette::textSecondary().name()));
    connect(m_back, &QPushButton::clicked, this, &OnboardingFlowView::backPressed);
    h->addWidget(m_back);
    // This stretch and the error label share the spare width equally. While the error is hidden
    // the stretch has it all, so the primary button stays at the right edge.
    h->addStretch(1);
    m_error = makeLabel({}, style::text(TextStyle::Callout), korvani::theme::palette::danger(), true,
                        QStringLiteral("errorMessage"));
    // With a line spacing of 18 the limit is 18 * 2 + 2 = 38 pixels, which stops a long message
    // from making the footer taller.
    m_error->setMaximumHeight(QFontMetrics(m_error->font()).lineSpacing() * 2 + 2);  // two lines at most
    m_error->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(m_error, 1);
    m_primary = new QPushButton;
    m_primary->setObjectName(QStringLiteral("primaryButton"));
    m_primary->setStyleSheet(style::prominentButtonStyle());
    m_primary->setDefault(true);
    connect(m_primary, &QPushButton::clicked, this, &OnboardingFlowView::primaryPressed);
    h->addWidget(m_primary);
    return bar;
}

// ---- Behaviour ------------------------------------------------------------------------

void OnboardingFlowView::keyPressEvent(QKeyEvent* event) {
    // Return reaches here from the fields, which leave it to the window: it
    // is the primary button's key.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // The key is accepted even while the button is disabled, so Return does nothing then
        // rather than travelling on to a parent widget.
        if (m_primary->isEnabled()) primaryPressed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingFlowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // -1 means the wizard has not been shown yet. Only the first showing gets in here, so hiding
    // the window and showing it again does not replay the entrance.
    if (m_shownStep == -1) {
        m_shownStep = m_state.step;
        if (m_state.step == Welcome) m_welcome->playEntrance();
    }
}

void OnboardingFlowView::primaryPressed() {
    // pressPrimary works on the state itself; what is left for this view is to redraw and to start
    // whatever the returned action names.
    switch (pressPrimary(m_state)) {
    case PrimaryAction::None: return;
    case PrimaryAction::Advance: refresh(); return;
    case PrimaryAction::AdvanceAndRunChecks:
        // Redraws first so that the new page is in place before the checks begin.
        refresh();
        runChecks();
        return;
    case PrimaryAction::RunChecks:
        refresh();
        runChecks();
        return;
    case PrimaryAction::Finish: finishOnboarding(); return;
    }
}

void OnboardingFlowView::backPressed() {
    goBack(m_state);
    refresh();
}

void OnboardingFlowView::runChecks() {
    // Set and drawn before the worker starts, so the page and buttons already reflect the running
    // check.
    m_state.isWorking = true;
    refresh();
    // A shared pointer keeps the worker's lambda copyable, which a unique_ptr capture would not.
    std::shared_ptr<AccessCheckClient> client;
    {
        qelt::QeltCredentials credentials = enteredCredentials(m_state);
        client = m_clientFactory(std::move(credentials));
        // A moved-from value may still hold its old contents, so this local copy of the key is
        // wiped explicitly.
        wipe(credentials.privateKeyPEM);
    }
    const QString vendor = m_state.vendorNumber;
    // The token shares ownership of the stop state, so the worker can still ask it after the
    // wizard and its stop source are gone. For the same reason the worker's lambda captures copies
    // and not this.
    std::stop_token stop = m_stop.get_token();
    shared::runOffUIThread(
        this,
        [client = std::move(client), vendor, stop]() mutable {
            // The time is read on the worker as the checks start, not when the button was pressed.
            CheckRunResult result = runAccessChecks(*client, vendor, QDateTime::currentDateTime(), stop);
            client.reset();  // the run's client and its copy of the key go now
            return result;
        },
        [this](shared::WorkResult<CheckRunResult> result) {
            // The checks never throw; should that change, the step still ends.
            applyChecks(result.value ? std::move(*result.value) : CheckRunResult{});
        });
}

// The order matters: the state takes the results first, then the two steps that show them are
// told, then everything is redrawn. checksFinished comes last, so its listeners see the finished
// state.
void OnboardingFlowView::applyChecks(CheckRunResult&& result) {
    applyCheckRun(m_state, std::move(result));
    m_verify->resultsChanged();
    m_apps->appsChanged();
    refresh();
    Q_EMIT checksFinished();
}

void OnboardingFlowView::finishOnboarding() {
    m_state.isWorking = true;
    refresh();
    // Credentials and apps are locals, so they stay valid during the handler even if it deletes
    // this wizard.
    qelt::QeltCredentials credentials = enteredCredentials(m_state);
    const std::vector<qelt::QeltAppSummary> apps = chosenApps(m_state);
    QPointer<OnboardingFlowView> guard(this);
    std::optional<QString> failure;
    // Whatever the handler throws ends here as a message for the footer; nothing may escape into
    // the button's click handling.
    try {
        m_finish(credentials, apps);
    } catch (...) {
        failure = qs(qelt::describeError(std::current_exception()));
    }
    // Runs after success and failure alike, and before the guard's early return, so the local key
    // copy is wiped on each path. It touches no member, which is why it may come before that
    // check.
    wipe(credentials.privateKeyPEM);
    // The model's change may already have replaced (and deleted) this wizard.
    if (!guard) return;
    if (failure) m_state.errorMessage = failure;
    m_state.isWorking = false;
    // Reached when the wizard is still there: after a failure the same page stays up with the
    // message and can be tried again.
    refresh();
}

void OnboardingFlowView::refresh() {
    const int step = m_state.step;
    m_stepTitle->setText(stepTitle(step));
    m_stepCounter->setText(stepCounterText(step));
    m_progress->setValue(step);
    // Steps are compared by number, with Welcome as 0, so Back is missing on the first page only.
    m_back->setVisible(step >= Credentials);
    m_error->setVisible(m_state.errorMessage.has_value());
    m_error->setText(korvani::theme::outsideWords(m_state.errorMessage.value_or(QString()), true));
    // A title's "&" is text, not a mnemonic.
    m_primary->setText(primaryTitle(m_state).replace(QLatin1Char('&'), QStringLiteral("&&")));
    m_primary->setEnabled(primaryEnabled(m_state));

    // Most refreshes come from edits within a page, so the stack is touched only when the step has
    // really changed.
    if (m_stack->currentIndex() != step) {
        m_stack->setCurrentIndex(step);
        // Each return to Welcome replays its entrance.
        if (step == Welcome && m_shownStep != -1) m_welcome->playEntrance();
        // Before the first showing m_shownStep stays -1, so showEvent still sees that it is the
        // first. From then on it follows the step: going from 0 to 1 and back to 0 plays the
        // entrance again through the line above.
        if (m_shownStep != -1) m_shownStep = step;
    }
    // The steps redraw themselves from the state here. Since edited is connected to this method, a
    // step that emitted it from its own refresh would call back in without end.
    m_credentials->refresh();
    m_verify->refresh();
    m_apps->refresh();
    // Emitted last, once widgets and state agree.
    Q_EMIT stateChanged();
}

}  // namespace korvani::onboarding
