/*
 * Turns an app's name into one upper-cased character and paints it centred on a rounded tile. The
 * widget works the letter out when the name is set and keeps only that, so a repaint does no text
 * work. Painting itself is a free function, so code with its own painter can draw the same tile,
 * and it puts the painter's state back when done.
 */
#include "Theme/AppMonogram.h"

#include <algorithm>

#include <QPainter>
#include <QTextBoundaryFinder>

#include "Theme/Palette.h"
#include "Theme/TextStyles.h"

namespace korvani::theme {

namespace {

// Draws nothing on a tile: a direction override, a joiner, a space.
bool showsNothing(QChar c) {
    switch (c.category()) {
    case QChar::Other_Format:
    case QChar::Other_Control:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

}  // namespace

QString monogramLetter(const QString& name) {
    // The first character that shows: a name starting with an invisible one
    // would leave the tile blank.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    for (qsizetype start = 0; start < name.size();) {
        qsizetype end = finder.toNextBoundary();
        // The finder gives -1 when no boundary is left, and stepping one unit keeps the loop
        // moving. For " ab" the space spans 0 to 1 and is skipped, then 1 to 2 gives "A".
        if (end <= start) end = start + 1;
        if (!showsNothing(name.at(start))) return name.mid(start, end - start).toUpper();
        start = end;
    }
    return QStringLiteral("\u2022");
}

void paintMonogram(QPainter& painter, const QRectF& rect, const QString& letter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::accentWash());
    painter.drawPath(tilePath(rect, rect.width() * kTileRadiusFactor));
    QFont f = textFont(TextStyle::body, QFont::DemiBold);
    // A pixel size must be above zero, so a tile small enough to round to 0 still gets 1.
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
