#pragma once
// The AI clients card: one card per agent, agents not found folded behind
// "More clients". It is told what to show through a plain input and reports
// presses as signals; the tab decides what a press does.

#include <vector>

#include <QPointer>
#include <QString>

#include "Overview/OverviewLogic.h"
#include "Theme/CardSurface.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QVariantAnimation;

namespace korvani::overview {

class AiClientsCard final : public theme::CardSurface {
    Q_OBJECT
public:
    struct Input {
        std::vector<AgentCardItem> primary;
        std::vector<AgentCardItem> further;
        bool anyNotDetected = false;
        bool showNotDetected = false;
        // While an agent action runs its buttons wait (one write at a time).
        bool busy = false;
    };
    explicit AiClientsCard(QWidget* parent = nullptr);
    void setInput(const Input& input);

Q_SIGNALS:
    void actionRequested(korvani::agentconfig::Agent agent);
    void toggleMoreRequested();

protected:

private:
    void fillGrid(QGridLayout* grid, QWidget* host, const std::vector<AgentCardItem>& items,
                  bool busy);
    // The chevron points down while the further clients show; it turns there.
    void setChevronTurned(bool turned);
    QPushButton* m_moreButton;
    QLabel* m_moreText;
    QLabel* m_moreChevron;
    QWidget* m_mainGrid;
    QWidget* m_moreGrid;
    // What the grids show now, so an unchanged redraw keeps its widgets.
    std::vector<QString> m_shownKey;
    qreal m_chevronAngle = 0;
    qreal m_chevronTarget = 0;
    QPointer<QVariantAnimation> m_chevronTurn;
};

}  // namespace korvani::overview
