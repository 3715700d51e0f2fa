#include "App/RootView.h"

#include <QPainter>
#include <QVBoxLayout>

#include "Dashboard/MainDashboardView.h"
#include "Onboarding/OnboardingFlowView.h"
#include "Theme/Palette.h"
#include "model/AppModel.h"

namespace korvani {

RootChoice rootChoice(bool hasCompletedOnboarding, bool credentialsPresent) noexcept {
    return hasCompletedOnboarding && credentialsPresent ? RootChoice::dashboard : RootChoice::onboarding;
}

RootView::RootView(qelt::AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("rootView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    build(rootChoice(model.hasCompletedOnboarding(), model.credentialsPresent()));
    connect(&model, &qelt::AppModel::hasCompletedOnboardingChanged, this, &RootView::follow);
    connect(&model, &qelt::AppModel::credentialsPresentChanged, this, &RootView::follow);
}

void RootView::follow() {
    const RootChoice next = rootChoice(m_model.hasCompletedOnboarding(), m_model.credentialsPresent());
    if (next != m_choice) build(next);
}

void RootView::build(RootChoice choice) {
    if (m_current) {
        m_current->hide();
        m_current->deleteLater();
    }
    m_choice = choice;
    QWidget* view = choice == RootChoice::dashboard ? static_cast<QWidget*>(new MainDashboardView(m_model, this))
                                                    : static_cast<QWidget*>(new OnboardingFlowView(m_model, this));
    layout()->addWidget(view);
    m_current = view;
}

void RootView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), palette::windowBackground());
}

}  // namespace korvani
