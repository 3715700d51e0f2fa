/*
 * Draws a bundled image clipped to the rounded tile shape and keeps the result in Qt's pixmap
 * cache. paintAsset looks for a finished pixmap first, and only a miss goes on to drawAsset, which
 * renders into an off-screen image. A null pixmap from there comes back to the caller as false, so
 * that it can paint something else.
 */
#include "Theme/AssetPainting.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>

#include "Theme/Palette.h"

namespace korvani::theme {

namespace {

// The asset drawn into a square of `rect`'s size, its tile corners clipped;
// null when there is no such asset.
QPixmap drawAsset(const QRectF& rect, const QString& assetName, bool stretch, qreal dpr) {
    const QString svg = QStringLiteral(":/assets/") + assetName + QStringLiteral(".svg");
    const QString png = QStringLiteral(":/assets/") + assetName + QStringLiteral(".png");
    QImage canvas((rect.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Set before painting starts, so the painter works in logical units: a 40 x 40 tile at ratio 2
    // has 80 x 80 pixels but is still drawn as 40 x 40.
    canvas.setDevicePixelRatio(dpr);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    const QRectF local(QPointF(0, 0), rect.size());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipPath(tilePath(local, local.width() * kTileRadiusFactor));
    bool drawn = false;
    if (QFile::exists(svg)) {
        QSvgRenderer renderer(svg);
        QRectF target = local;
        if (!stretch) {
            // Scaled to the largest size that fits, then centred: a 100 x 50 drawing in a 40 x 40
            // tile becomes 40 x 20 at (0, 10).
            QSizeF s = renderer.defaultSize();
            s.scale(local.size(), Qt::KeepAspectRatio);
            target = QRectF(local.center() - QPointF(s.width() / 2, s.height() / 2), s);
        }
        renderer.render(&painter, target);
        drawn = renderer.isValid();
    } else if (QFile::exists(png)) {
        const QImage image(png);
        QSizeF s = image.size();
        s.scale(local.size(), stretch ? Qt::IgnoreAspectRatio : Qt::KeepAspectRatio);
        painter.drawImage(QRectF(local.center() - QPointF(s.width() / 2, s.height() / 2), s), image);
        drawn = !image.isNull();
    }
    painter.end();
    return drawn ? QPixmap::fromImage(canvas) : QPixmap();
}

}  // namespace

bool paintAsset(QPainter& painter, const QRectF& rect, const QString& assetName, bool stretch) {
    // Marks are painted on every redraw of their card: each asset is parsed
    // and drawn once per size, then copied from Qt's pixmap cache.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The position is not part of the key: the pixmap is drawn from its own origin, so one entry
    // serves the same tile anywhere.
    const QString key = QStringLiteral("korvani.asset|%1|%2x%3|%4|%5")
                            .arg(assetName)
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(stretch)
                            .arg(dpr);
    QPixmap drawn;
    if (!QPixmapCache::find(key, &drawn)) {
        drawn = drawAsset(rect, assetName, stretch, dpr);
        // Nothing is cached on failure, so a missing name is looked up again on the next paint.
        if (drawn.isNull()) return false;
        QPixmapCache::insert(key, drawn);
    }
    painter.drawPixmap(rect.topLeft(), drawn);
    return true;
}

}  // namespace korvani::theme
