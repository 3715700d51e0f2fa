/*
 * Draws a three-quarter arc and turns it by 30 degrees on each 50 ms tick, a full turn in 600 ms,
 * but only between showEvent() and hideEvent(). With animations off there is no timer, hence the
 * null checks.
 */
#include "Data/BusySpinner.h"

#include <QPainter>
#include <QTimer>

#include "Theme/Palette.h"

namespace korvani {

BusySpinner::BusySpinner(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    if (animationsEnabled()) {
        m_timer = new QTimer(this);
        m_timer->setInterval(50);
        connect(m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(1.5, width() / 8.0);
    QPen arc(palette::onAccent(), pen, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    const QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Qt counts angles in sixteenths of a degree, counter-clockwise; the minus sign turns the arc
    // clockwise.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_timer) m_timer->start();
}

void BusySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_timer) m_timer->stop();
}

}  // namespace korvani
