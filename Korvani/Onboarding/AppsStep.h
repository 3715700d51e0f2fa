#pragma once
// The wizard's Apps step: the listed apps to tick for syncing, and how many
// are chosen.

#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace korvani::onboarding {

struct WizardState;

class AppsStep : public QWidget {
    Q_OBJECT
public:
    // Writes the choice into the state, which outlives the step.
    explicit AppsStep(WizardState& state, QWidget* parent = nullptr);

    // A check run replaced the listed apps: the rows are rebuilt at the next refresh.
    void appsChanged() { m_appsDirty = true; }
    // Redraws the ticks and the count, and the rows when the list changed.
    void refresh();

Q_SIGNALS:
    // An app was ticked or unticked in the state.
    void edited();

private:
    WizardState& m_state;
    bool m_appsDirty = true;
    QVBoxLayout* m_appsLayout = nullptr;
    QScrollArea* m_appsArea = nullptr;
    QLabel* m_selectionCount = nullptr;
};

}  // namespace korvani::onboarding
