/*
 * Decides which one of four views fills the main window and swaps it when the model's state
 * changes. The rootChoice overloads all end in one pure decision; follow compares its result with
 * the choice on screen and calls build when they differ.
 */
#include "App/RootView.h"

#include <QPainter>
#include <QVBoxLayout>

#include "App/StartupView.h"
#include "Dashboard/MainDashboardView.h"
#include "Onboarding/OnboardingFlowView.h"
#include "Theme/Palette.h"
#include "model/AppModel.h"

using korvani::dashboard::MainDashboardView;
namespace palette = korvani::theme::palette;

namespace korvani::app {

RootChoice rootChoice(bool hasCompletedOnboarding, bool credentialsPresent) noexcept {
    return rootChoice(false, hasCompletedOnboarding, credentialsPresent, false);
}

RootChoice rootChoice(bool startingUp, bool hasCompletedOnboarding, bool credentialsPresent,
                      bool keyringUnreadable) noexcept {
    // The order of the tests matters: start-up hides every other state, and an unreadable keyring
    // counts only when onboarding is done and credentials are missing. For example, (false, true,
    // false, true) gives keyringBlocked, but (false, true, true, true) gives dashboard.
    if (startingUp) return RootChoice::opening;
    if (!hasCompletedOnboarding) return RootChoice::onboarding;
    if (credentialsPresent) return RootChoice::dashboard;
    return keyringUnreadable ? RootChoice::keyringBlocked : RootChoice::onboarding;
}

RootChoice rootChoice(const qelt::AppModel& model) noexcept {
    return rootChoice(model.isStartingUp(), model.hasCompletedOnboarding(), model.credentialsPresent(),
                      model.keyringError().has_value());
}

RootView::RootView(qelt::AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("rootView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Calls build rather than follow: m_choice starts as onboarding, so follow would build nothing
    // when that is the first choice.
    build(rootChoice(model));
    connect(&model, &qelt::AppModel::hasCompletedOnboardingChanged, this, &RootView::follow);
    connect(&model, &qelt::AppModel::credentialsPresentChanged, this, &RootView::follow);
    connect(&model, &qelt::AppModel::startingUpChanged, this, &RootView::follow);
    connect(&model, &qelt::AppModel::keyringErrorChanged, this, &RootView::follow);
}

void RootView::follow() {
    const RootChoice next = rootChoice(m_model);
    if (next != m_choice) build(next);
}

void RootView::build(RootChoice choice) {
    if (m_current) {
        m_current->hide();
        // Deletion waits for the event loop, because the change may have started in a click on the
        // leaving view's own button, whose handler is still running.
        m_current->deleteLater();
    }
    m_choice = choice;
    QWidget* view = nullptr;
    switch (choice) {
    case RootChoice::dashboard: view = new MainDashboardView(m_model, this); break;
    case RootChoice::onboarding: view = new onboarding::OnboardingFlowView(m_model, this); break;
    case RootChoice::opening: view = new StartupView(m_model, StartupView::Form::opening, this); break;
    case RootChoice::keyringBlocked: view = new StartupView(m_model, StartupView::Form::keyringBlocked, this); break;
    }
    layout()->addWidget(view);
    m_current = view;
}

void RootView::openHowToUse() {
    if (auto* dashboard = qobject_cast<MainDashboardView*>(m_current.data())) dashboard->openHowToUse();
}

void RootView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), palette::windowBackground());
}

}  // namespace korvani::app
