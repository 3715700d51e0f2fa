/*
 * Paints a symbol on a rounded, tinted tile and can fade it in and out in a loop. setPulsing
 * creates and ends the animation; each of its ticks stores an opacity and asks for a repaint, and
 * paintEvent applies that opacity to the symbol but not to the tile.
 */
#include "Theme/IconWell.h"

#include <QPainter>
#include <QVariantAnimation>

#include "Theme/Icons.h"
#include "Theme/Palette.h"

namespace korvani::theme {

IconWell::IconWell(const QString& systemName, int size, bool pulsing, QWidget* parent)
    : QWidget(parent), m_systemName(systemName) {
    setFixedSize(size, size);
    setPulsing(pulsing);
}

void IconWell::setSystemName(const QString& systemName) {
    m_systemName = systemName;
    update();
}

void IconWell::setPulsing(bool pulsing) {
    if (pulsing == m_pulsing) return;
    m_pulsing = pulsing;
    if (m_pulse) {
        m_pulse->stop();
        // m_pulse is a QPointer, so it reads as null again after the delete.
        delete m_pulse;
    }
    m_opacity = 1.0;
    // With animations off the symbol stays fully opaque, yet isPulsing() still reports true.
    if (pulsing && animationsEnabled()) {
        auto* pulse = new QVariantAnimation(this);
        pulse->setStartValue(1.0);
        // Fades from 1 to 0.35 at 600 ms and back to 1 at 1200 ms, so the endless loop has no
        // jump.
        pulse->setKeyValueAt(0.5, 0.35);
        pulse->setEndValue(1.0);
        pulse->setDuration(1200);
        pulse->setLoopCount(-1);
        connect(pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_opacity = v.toReal();
            update();
        });
        pulse->start();
        m_pulse = pulse;
    }
    update();
}

void IconWell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(palette::accentWash());
    p.drawPath(tilePath(r, r.width() * kSymbolTileRadiusFactor));
    const int glyph = qRound(r.width() * kTileGlyphFactor);
    p.setOpacity(m_opacity);
    const QPixmap pm = symbolPixmap(m_systemName, glyph, palette::accent(), devicePixelRatioF());
    p.drawPixmap(QPointF((r.width() - glyph) / 2, (r.height() - glyph) / 2), pm);
}

}  // namespace korvani::theme
