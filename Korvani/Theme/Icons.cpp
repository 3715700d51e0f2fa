#include "Theme/Icons.h"

#include <QFile>
#include <QPixmapCache>
#include <QPainter>
#include <QSvgRenderer>

namespace korvani::theme {

namespace {

QString resourcePath(const QString& symbolName) {
    return QStringLiteral(":/icons/") + symbolName + QStringLiteral(".svg");
}

}  // namespace

bool hasSymbol(const QString& symbolName) {
    return !symbolName.isEmpty() && QFile::exists(resourcePath(symbolName));
}

QPixmap symbolPixmap(const QString& symbolName, int side, const QColor& tint, qreal devicePixelRatio) {
    // Views ask for the same few symbols, sizes and tints on every redraw;
    // each is drawn from its SVG once and then found in Qt's pixmap cache
    // (which goes with the application).
    const QString key =
        QStringLiteral("korvani.symbol|%1|%2|%3|%4").arg(symbolName).arg(side).arg(tint.rgba()).arg(devicePixelRatio);
    if (QPixmap cached; QPixmapCache::find(key, &cached)) return cached;
    const int px = std::max(1, qRound(side * devicePixelRatio));
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer renderer(resourcePath(symbolName));
        if (hasSymbol(symbolName) && renderer.isValid()) {
            renderer.render(&p, QRectF(0, 0, px, px));
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawEllipse(QRectF(px * 0.35, px * 0.35, px * 0.3, px * 0.3));
        }
        // The icons are drawn in one colour; keep their coverage, take the tint.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), tint);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon symbolIcon(const QString& symbolName, const QColor& tint) {
    QIcon icon;
    for (const int side : {16, 24, 32, 48}) icon.addPixmap(symbolPixmap(symbolName, side, tint));
    return icon;
}

QIcon dotIcon(const QColor& color, int diameter) {
    QIcon icon;
    for (const int side : {16, 32}) {
        QPixmap pm(side, side);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const qreal d = diameter * side / 16.0;
        p.drawEllipse(QRectF((side - d) / 2, (side - d) / 2, d, d));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

}  // namespace korvani::theme
