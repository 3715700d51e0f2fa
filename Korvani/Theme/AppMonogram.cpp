#include "Theme/AppMonogram.h"

#include <algorithm>

#include <QPainter>
#include <QTextBoundaryFinder>

#include "Theme/Palette.h"
#include "Theme/TextStyles.h"

namespace korvani::theme {

QString monogramLetter(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("\u2022");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    return trimmed.left(end > 0 ? end : 1).toUpper();
}

void paintMonogram(QPainter& painter, const QRectF& rect, const QString& letter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::accentWash());
    painter.drawPath(tilePath(rect, rect.width() * kTileRadiusFactor));
    QFont f = textFont(TextStyle::body, QFont::DemiBold);
    f.setPixelSize(std::max(1, qRound(rect.width() * kTileGlyphFactor)));
    painter.setFont(f);
    painter.setPen(palette::accent());
    painter.drawText(rect, Qt::AlignCenter, letter);
    painter.restore();
}

AppMonogram::AppMonogram(const QString& name, int size, QWidget* parent)
    : QWidget(parent), m_letter(monogramLetter(name)) {
    setFixedSize(size, size);
}

void AppMonogram::setName(const QString& name) {
    m_letter = monogramLetter(name);
    update();
}

void AppMonogram::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintMonogram(p, QRectF(rect()), m_letter);
}

}  // namespace korvani::theme
