/*
 * Builds and paints the tile for one agent, and turns its button press into a signal that names
 * the agent. The constructor copies what it shows from the item into child widgets and keeps just
 * the agent itself, so a changed status or text calls for a new card. The tile's background is
 * painted by the card, while the badge paints its own capsule behind its text.
 */
#include "Overview/AgentCardView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Theme/BrandMark.h"
#include "Theme/ButtonStyle.h"
#include "Theme/IconWell.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"
#include "Theme/WidgetColors.h"

using korvani::agentconfig::AgentConfigStatus;
using korvani::theme::ButtonLook;
using korvani::theme::ControlSize;
using korvani::theme::TextStyle;
using korvani::theme::textFont;
namespace palette = korvani::theme::palette;

namespace korvani::overview {

namespace {

// The switch has no default, so a compiler can warn when an agent is added without a name here.
QString cardName(korvani::agentconfig::Agent agent) {
    switch (agent) {
    case korvani::agentconfig::Agent::cursor: return QStringLiteral("cursorCard");
    case korvani::agentconfig::Agent::vsCode: return QStringLiteral("vsCodeCard");
    case korvani::agentconfig::Agent::claudeCode: return QStringLiteral("claudeCodeCard");
    case korvani::agentconfig::Agent::claudeDesktop: return QStringLiteral("claudeDesktopCard");
    }
    return {};
}

// The status badge: a capsule tinted with the status colour.
class Badge final : public QLabel {
public:
    Badge(AgentConfigStatus status, QWidget* parent) : QLabel(badgeText(status), parent) {
        setObjectName(QStringLiteral("agentBadge"));
        // Keeps the badge text from being read as rich text.
        setTextFormat(Qt::PlainText);
        setFont(textFont(TextStyle::caption2, QFont::DemiBold));
        m_color = badgeColor(status);
        theme::setTextColor(this, m_color);
        // The margins count towards the label's size hint, and the fixed policy holds it to that:
        // the capsule is the text plus 8 at each side and 3 above and below.
        setContentsMargins(8, 3, 8, 3);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::withAlpha(m_color, 0.14));
        // A radius of half the height makes the ends half circles: 10 for a badge 20 high.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // The label opens its own painter on this widget, so this one must be finished first. The
        // text then lands on top of the capsule.
        p.end();
        QLabel::paintEvent(event);
    }

private:
    QColor m_color;
};

}  // namespace

AgentCardView::AgentCardView(const AgentCardItem& item, QWidget* parent) : QWidget(parent), m_agent(item.agent) {
    setObjectName(cardName(item.agent));
    setMinimumHeight(148);
    // An explicit minimum replaces the one the card's layout would ask for, so a long title cannot
    // hold a grid column wide.
    setMinimumWidth(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    // An agent without a brand asset gets its icon in a well of the same size, 36, so the row
    // keeps its shape.
    QWidget* mark = item.brandAsset.isEmpty() ? static_cast<QWidget*>(new theme::IconWell(item.icon, 36, false, this))
                                              : static_cast<QWidget*>(new theme::BrandMark(item.brandAsset, 36, this));
    mark->setObjectName(QStringLiteral("agentMark"));
    mark->setProperty("markName", item.brandAsset.isEmpty() ? item.icon : item.brandAsset);
    top->addWidget(mark, 0, Qt::AlignTop);
    top->addStretch(1);
    top->addWidget(new Badge(item.status, this), 0, Qt::AlignTop);
    column->addLayout(top);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    lines->addWidget(theme::makeLabel(item.title, textFont(TextStyle::headline), palette::textPrimary(),
                                      QStringLiteral("agentTitle"), this));
    auto* detail = theme::makeLabel(item.detail, textFont(TextStyle::caption), palette::textSecondary(),
                                    QStringLiteral("agentDetail"), this);
    detail->setWordWrap(true);
    // Room for two lines whether the hint fills them or not, so cards keep the same height here.
    // With a line spacing of 15 the label stays between 30 and 32; longer text gets no third line.
    detail->setMaximumHeight(QFontMetrics(detail->font()).lineSpacing() * 2 + 2);
    detail->setMinimumHeight(QFontMetrics(detail->font()).lineSpacing() * 2);
    detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lines->addWidget(detail);
    column->addLayout(lines);
    column->addStretch(1);

    auto* button = new QPushButton(item.actionTitle, this);
    button->setObjectName(QStringLiteral("agentActionButton"));
    // The button stands out until the agent is configured, then steps back to a bordered look. The
    // property below repeats that choice in a form that can be read from outside.
    theme::styleButton(button,
                       item.status == AgentConfigStatus::configured ? ButtonLook::bordered : ButtonLook::prominent,
                       ControlSize::small);
    button->setProperty("prominent", item.status != AgentConfigStatus::configured);
    button->setEnabled(item.actionEnabled);
    connect(button, &QPushButton::clicked, this, [this] { Q_EMIT actionRequested(m_agent); });
    column->addWidget(button, 0, Qt::AlignLeft);
}

void AgentCardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = theme::tilePath(r, 12);
    p.fillPath(shape, theme::withAlpha(palette::fieldBackground(), 0.55));
    p.strokePath(shape, QPen(palette::fieldBorder(), 1));
}

}  // namespace korvani::overview
