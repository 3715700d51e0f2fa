/*
 * Draws a checkable button as a rounded track with a round knob, working out the picture from the
 * checked and enabled states at each paint; clicks and toggling are left to the base class.
 */
#include "Theme/ToggleSwitch.h"

#include <QPainter>

#include "Theme/Palette.h"

namespace korvani::theme {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QSize ToggleSwitch::sizeHint() const {
    return {38, 22};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = isChecked() ? palette::accent() : palette::fieldBorder();
    if (!isEnabled()) fill = withAlpha(fill, 0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // At 38 by 22 the track spans 1 to 37 across and is 20 high, so the knob is 16 wide and starts
    // at 3 when off and at 19 when on.
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(200, 200, 200));
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

}  // namespace korvani::theme
