#pragma once
// One agent's card inside the AI clients card. It reports its button's
// press as a signal; the tab decides what the press does.

#include <QWidget>

#include "Overview/OverviewLogic.h"

namespace korvani::overview {

// One agent: its mark, badge, name, hint and button.
class AgentCardView final : public QWidget {
    Q_OBJECT
public:
    explicit AgentCardView(const AgentCardItem& item, QWidget* parent = nullptr);
    [[nodiscard]] korvani::agentconfig::Agent agent() const noexcept { return m_agent; }

Q_SIGNALS:
    void actionRequested(korvani::agentconfig::Agent agent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    korvani::agentconfig::Agent m_agent;
};

}  // namespace korvani::overview
