#pragma once
// The wizard's first step: the headline, the stage with the floating
// prompts, its caption and the privacy note.

#include <QWidget>

class QScrollArea;

namespace korvani::onboarding {

class WelcomeStage;
struct WizardState;

class WelcomeStep : public QWidget {
    Q_OBJECT
public:
    // Keeps whether the prompts show in the state, which outlives the step.
    explicit WelcomeStep(WizardState& state, QWidget* parent = nullptr);

    // Hides the prompts and springs them back into place.
    void playEntrance();
    // The stage gives up height in a short window, so the page the area
    // scrolls (this step within its margins) fits without cutting the lower
    // prompt cards at the fold.
    void fitStageTo(QScrollArea* area);

private:
    WizardState& m_state;
    WelcomeStage* m_stage = nullptr;
};

}  // namespace korvani::onboarding
