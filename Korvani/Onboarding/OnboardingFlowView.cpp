#include "Onboarding/OnboardingFlowView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Theme/Palette.h"
#include "Theme/SmallViews.h"
#include "Theme/TextStyles.h"

OnboardingFlowView::OnboardingFlowView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("onboardingFlowView"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* mark = new korvani::KorvaniMark(72, this);
    layout->addWidget(mark, 0, Qt::AlignHCenter);
    auto* title = new QLabel(texts::app::windowTitle.toString(), this);
    title->setObjectName(QStringLiteral("onboardingTitle"));
    title->setFont(korvani::titleFont(28));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(korvani::palette::textPrimary().name()));
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addStretch();
}
