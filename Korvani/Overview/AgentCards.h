#pragma once
// The AI clients card (one card per agent, agents not found folded behind
// "More clients") and the dismissible message row under it.

#include <vector>

#include <QPointer>
#include <QWidget>

#include "Overview/OverviewLogic.h"
#include "Theme/CardSurface.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QVariantAnimation;

namespace korvani::overview {

// One agent: its mark, badge, name, hint and button.
class AgentCardView final : public QWidget {
    Q_OBJECT
public:
    explicit AgentCardView(const AgentCardItem& item, QWidget* parent = nullptr);
    [[nodiscard]] korvani::Agent agent() const noexcept { return m_agent; }

Q_SIGNALS:
    void actionRequested(korvani::Agent agent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    korvani::Agent m_agent;
};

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
    void actionRequested(korvani::Agent agent);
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

// The outcome of the last agent action: green with a check, or red with a
// warning sign; the close button hides it.
class AgentMessageRow final : public QWidget {
    Q_OBJECT
public:
    explicit AgentMessageRow(QWidget* parent = nullptr);
    void setMessage(const QString& text, bool isError);

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_isError = false;
    QLabel* m_symbol;
    QLabel* m_text;
};

}  // namespace korvani::overview
