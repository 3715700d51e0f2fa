/*
 * Fills a rounded card and outlines it, either through a painter the caller owns or as a widget
 * that calls the same function on each paint.
 */
#include "Theme/CardSurface.h"

#include <algorithm>

#include <QPainter>

#include "Theme/Palette.h"

namespace korvani::theme {

void paintCardSurface(QPainter& painter, const QRectF& rect, qreal radius) {
    // The caller gets its own pen, brush and render hints back at restore().
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::surface());
    painter.drawPath(tilePath(rect, radius));
    // The border sits inside the shape: inset by half the line width.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette::surfaceBorder(), 1.0));
    // The radius shrinks with the inset, so 12 becomes 11.5, while 0 stays 0 instead of going
    // negative.
    painter.drawPath(tilePath(rect.adjusted(0.5, 0.5, -0.5, -0.5), std::max<qreal>(0, radius - 0.5)));
    painter.restore();
}

CardSurface::CardSurface(qreal radius, QWidget* parent) : QFrame(parent), m_radius(radius) {
    setFrameShape(QFrame::NoFrame);
    setContentsMargins(0, 0, 0, 0);
}

void CardSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintCardSurface(p, QRectF(rect()), m_radius);
}

}  // namespace korvani::theme
