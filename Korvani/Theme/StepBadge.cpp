/*
 * Paints a 22-pixel step marker whose disc colour and content both follow one done flag. The
 * number is kept when the step is done, so clearing the flag shows it again.
 */
#include "Theme/StepBadge.h"

#include <QPainter>

#include "Theme/Icons.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"

namespace korvani::theme {

StepBadge::StepBadge(int number, QWidget* parent) : QWidget(parent), m_number(number) {
    setFixedSize(22, 22);
}

void StepBadge::setDone(bool done) {
    m_done = done;
    update();
}

void StepBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_done ? palette::success() : palette::accent());
    p.drawEllipse(QRectF(rect()));
    if (m_done) {
        const QPixmap check = symbolPixmap(QStringLiteral("checkmark"), 12, Qt::white, devicePixelRatioF());
        // Centres the 12-pixel check in the badge, (22 - 12) / 2 = 5; the three sizes change
        // together.
        p.drawPixmap(QPointF(5, 5), check);
    } else {
        p.setPen(palette::onAccent());
        p.setFont(textFont(TextStyle::caption2, QFont::Bold));
        p.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
    }
}

}  // namespace korvani::theme
