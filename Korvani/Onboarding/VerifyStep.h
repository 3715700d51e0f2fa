#pragma once
// The wizard's Verify step: one row per access check with its outcome, and
// the guidance callout for rejected credentials or a limited role.

#include <QWidget>

class QVBoxLayout;

namespace korvani::onboarding {

struct WizardState;

class VerifyStep : public QWidget {
    Q_OBJECT
public:
    // Draws from the state, which outlives the step.
    explicit VerifyStep(const WizardState& state, QWidget* parent = nullptr);

    // A check run replaced the results: the rows are rebuilt at the next refresh.
    void resultsChanged() { m_rowsDirty = true; }
    // Redraws the empty card and the callouts, and the rows when they changed.
    void refresh();

private:
    const WizardState& m_state;
    bool m_rowsDirty = true;
    QWidget* m_verifyEmpty = nullptr;
    QWidget* m_authCallout = nullptr;
    QWidget* m_roleCallout = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
};

}  // namespace korvani::onboarding
