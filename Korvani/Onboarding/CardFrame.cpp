/*
 * Paints a rounded panel itself: each paint event draws the frame's whole rectangle, antialiased,
 * with the fill, border and radius given at construction.
 */
#include "Onboarding/CardFrame.h"

#include <QPainter>

#include "Onboarding/OnboardingPainting.h"

namespace korvani::onboarding {

CardFrame::CardFrame(QColor fill, QColor border, double radius, QWidget* parent)
    : QFrame(parent), m_fill(fill), m_border(border), m_radius(radius) {}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, rect(), m_radius, m_fill, m_border);
}

}  // namespace korvani::onboarding
