/*
 * Draws one line of text in the largest font step that fits the width, and adds an ellipsis when
 * even the smallest is too wide.
 */
#include "Theme/FittedLabel.h"

#include <QPainter>

namespace korvani::theme {

FittedLabel::FittedLabel(qreal minimumScale, QWidget* parent) : QLabel(parent), m_minimumScale(minimumScale) {
    setTextFormat(Qt::PlainText);
}

QFont FittedLabel::fittedFont() const {
    QFont f = font();
    // pointSizeF() is -1 for a font set in pixels, so such a font is scaled in pixels instead.
    const qreal full = f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize();
    const bool pixels = f.pointSizeF() <= 0;
    const int available = contentsRect().width();
    // A minimum of 0.8 tries 1.0, 0.95, 0.9, 0.85 and 0.8; the 1e-9 keeps rounding in the
    // subtraction from dropping the last step.
    for (qreal scale = 1.0; scale >= m_minimumScale - 1e-9; scale -= 0.05) {
        QFont candidate = font();
        if (pixels) {
            candidate.setPixelSize(qMax(1, qRound(full * scale)));
        } else {
            candidate.setPointSizeF(full * scale);
        }
        f = candidate;
        if (QFontMetricsF(candidate).horizontalAdvance(text()) <= available) break;
    }
    return f;
}

void FittedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFont f = fittedFont();
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    const QRect r = contentsRect();
    const QString shown = QFontMetrics(f).elidedText(text(), Qt::ElideRight, r.width());
    p.drawText(r, static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter), shown);
}

QSize FittedLabel::minimumSizeHint() const {
    return {10, QLabel::minimumSizeHint().height()};
}

}  // namespace korvani::theme
