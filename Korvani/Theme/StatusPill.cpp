/*
 * Draws a status capsule and drives its breathing dot from a single phase between 0 and 1.
 * setStatus stores the inputs, and updatePulse then decides whether the animation runs; showEvent
 * asks it again, because a status set while hidden cannot start the pulse. Each tick stores the
 * phase and repaints.
 */
#include "Theme/StatusPill.h"

#include <QPainter>
#include <QVariantAnimation>

#include "Theme/Palette.h"
#include "Theme/TextStyles.h"

namespace korvani::theme {

StatusPill::StatusPill(QWidget* parent) : QWidget(parent), m_animation(new QVariantAnimation(this)) {
    setFont(textFont(TextStyle::caption, QFont::DemiBold));
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(1200);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    // Forever, forth and back: the dot breathes.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_phase = v.toReal();
        update();
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        // One run covers only half a breath, so the direction flips at its end and the next run
        // goes back the way it came.
        m_animation->setDirection(m_animation->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                          : QAbstractAnimation::Forward);
        if (m_pulsing && isVisible()) m_animation->start();
    });
}

void StatusPill::setStatus(const QString& label, const QColor& color, bool pulsing) {
    const bool sizeChanged = label != m_label;
    m_label = label;
    m_color = color;
    m_pulsing = pulsing;
    // Drops the tooltip of the previous status, so a caller sets a new one after this call.
    setToolTip({});
    if (sizeChanged) updateGeometry();
    updatePulse();
    update();
}

void StatusPill::updatePulse() {
    if (m_pulsing && isVisible() && animationsEnabled()) {
        if (m_animation->state() != QAbstractAnimation::Running) m_animation->start();
    } else {
        m_animation->stop();
        // Phase 0 puts the dot back to its resting size and full colour.
        m_phase = 0;
    }
}

void StatusPill::showEvent(QShowEvent*) {
    updatePulse();
}

void StatusPill::hideEvent(QHideEvent*) {
    m_animation->stop();
}

QSize StatusPill::sizeHint() const {
    const QFontMetrics fm(font());
    // Left margin 9, dot 7, gap 6, label, right margin 9. paintEvent starts the text at the same
    // 22, so change both together.
    return {9 + 7 + 6 + fm.horizontalAdvance(m_label) + 9, fm.height() + 8};
}

void StatusPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(m_color, 0.14));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // At phase 1 the dot is 8.75 across instead of 7, at alpha 0.75, around the same centre.
    const qreal scale = 1.0 + 0.25 * m_phase;
    const qreal d = 7 * scale;
    const QPointF centre(9 + 3.5, r.center().y());
    p.setBrush(withAlpha(m_color, 1.0 - 0.25 * m_phase));
    p.drawEllipse(centre, d / 2, d / 2);
    p.setPen(m_color);
    p.setFont(font());
    p.drawText(QRectF(9 + 7 + 6, 0, r.width() - 22, r.height()), Qt::AlignVCenter | Qt::AlignLeft, m_label);
}

}  // namespace korvani::theme
