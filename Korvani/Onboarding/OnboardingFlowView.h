#pragma once
// The setup wizard: the main window's root until onboarding is complete and
// credentials exist. (Placeholder until the wizard lands.)

#include <QWidget>

namespace qelt {
class AppModel;
}
using qelt::AppModel;

class OnboardingFlowView : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingFlowView(AppModel& model, QWidget* parent = nullptr);

private:
    AppModel& m_model;
};
