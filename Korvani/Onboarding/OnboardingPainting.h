#pragma once
// Drawing shared by the wizard's painted widgets.

#include <QColor>
#include <QPainter>
#include <QRectF>

namespace korvani::onboarding {

// A rounded rectangle: the fill, then (unless the border is transparent) a
// border drawn inside the rectangle, solid or dashed.
void fillRounded(QPainter& p, const QRectF& r, double radius, const QColor& fill, const QColor& border,
                 double borderWidth = 1.0, Qt::PenStyle penStyle = Qt::SolidLine);

// A soft shadow: a few widening, fading copies of the shape.
void softShadow(QPainter& p, const QRectF& r, double radius, double opacity, double blur, double dy);

}  // namespace korvani::onboarding
