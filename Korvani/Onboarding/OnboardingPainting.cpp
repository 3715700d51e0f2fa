/*
 * Draws two shapes with the caller's painter: a filled rounded rectangle with an optional border,
 * and a shadow stacked from translucent rectangles.
 */
#include "Onboarding/OnboardingPainting.h"

#include <QPen>

namespace korvani::onboarding {

void fillRounded(QPainter& p, const QRectF& r, double radius, const QColor& fill, const QColor& border,
                 double borderWidth, Qt::PenStyle penStyle) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    if (border.alpha() == 0) return;
    QPen pen(border, borderWidth, penStyle);
    if (penStyle == Qt::DashLine) pen.setDashPattern({6.0 / borderWidth, 6.0 / borderWidth});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A pen straddles its path, so moving in by half its width keeps the border inside r.
    const double inset = borderWidth / 2;
    p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
}

void softShadow(QPainter& p, const QRectF& r, double radius, double opacity, double blur, double dy) {
    p.save();
    p.setPen(Qt::NoPen);
    const int steps = 6;
    for (int i = steps; i >= 1; --i) {
        const double grow = blur * i / steps;
        // The six layers share the opacity: 0.12 gives each an alpha of 5. They overlap most in
        // the middle, so the edge fades out.
        p.setBrush(QColor(0, 0, 0, static_cast<int>(255 * opacity / steps)));
        p.drawRoundedRect(r.translated(0, dy).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), radius + grow / 2,
                          radius + grow / 2);
    }
    p.restore();
}

}  // namespace korvani::onboarding
