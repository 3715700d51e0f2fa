/*
 * Draws a faint full ring with a brighter 100-degree arc over it, moved on by a timer that the
 * show event starts and the hide event stops.
 */
#include "Theme/Spinner.h"

#include <QPainter>
#include <QTimer>

#include "Theme/Palette.h"

namespace korvani::theme {

Spinner::Spinner(int side, QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
    setFixedSize(side, side);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees make a turn, in 960 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = 2.0;
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    p.setPen(QPen(palette::fieldBorder(), w));
    p.drawEllipse(r);
    p.setPen(QPen(palette::info(), w, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise, so the minus turns it clockwise.
    p.drawArc(r, -m_angle * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent*) {
    if (animationsEnabled()) m_timer->start();
}

void Spinner::hideEvent(QHideEvent*) {
    m_timer->stop();
}

}  // namespace korvani::theme
