#pragma once
// The three-step checklist a new user sees in place of the MCP and clients
// cards. It is told what to show through a plain input and reports presses
// as signals; step 3's copy button is the card's own action.

#include "Theme/CardSurface.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvani::theme {
class Spinner;
class StepBadge;
}  // namespace korvani::theme

namespace korvani::overview {

class GettingStartedCard final : public theme::CardSurface {
    Q_OBJECT
public:
    struct Input {
        bool syncDone = false;
        bool aiConnected = false;
        bool askDone = false;
        bool isSyncing = false;
    };
    explicit GettingStartedCard(QWidget* parent = nullptr);
    void setInput(const Input& input);

Q_SIGNALS:
    void syncRequested();
    void connectRequested();
    void askDoneRequested();
    void dismissRequested();

private:
    struct Step {
        theme::StepBadge* badge;
        QLabel* title;
        QLabel* detail;
        QVBoxLayout* body;  // title, detail, then the step's action
    };
    Step addStep(QVBoxLayout* column, int number, const QString& title, const QString& objectPrefix);
    static void showStepDone(const Step& step, bool done);

    Step m_steps[3];
    QPushButton* m_syncButton;
    theme::Spinner* m_syncSpinner;
    QLabel* m_syncTitle;
    QPushButton* m_connectButton;
    QLabel* m_connectTitle;
    QLabel* m_connectChevron;
    QPushButton* m_copyButton;
    QPushButton* m_doneButton;
    QLabel* m_quote;
};

}  // namespace korvani::overview
