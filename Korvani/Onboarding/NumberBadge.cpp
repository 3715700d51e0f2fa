/*
 * Paints a number in bold over a filled ellipse spanning the whole widget; the constructor fixes
 * the widget to a square, which is what makes the ellipse a circle.
 */
#include "Onboarding/NumberBadge.h"

#include <QPainter>

#include "Onboarding/OnboardingStyle.h"

namespace korvani::onboarding {

NumberBadge::NumberBadge(int number, int diameter, QColor fill, QColor textColour, QWidget* parent)
    : QWidget(parent), m_number(number), m_fill(fill), m_text(textColour) {
    setFixedSize(diameter, diameter);
}

void NumberBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // No outline, so the fill alone shapes the disc.
    p.setPen(Qt::NoPen);
    p.setBrush(m_fill);
    p.drawEllipse(rect());
    p.setPen(m_text);
    p.setFont(style::text(style::TextStyle::Caption, QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
}

}  // namespace korvani::onboarding
