/*
 * Paints the bundled logo stretched over a fixed square, and draws nothing if the image is
 * missing.
 */
#include "Theme/KorvaniMark.h"

#include <QPainter>

#include "Theme/AssetPainting.h"

namespace korvani::theme {

KorvaniMark::KorvaniMark(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
}

void KorvaniMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintAsset(p, QRectF(rect()), QStringLiteral("KorvaniLogo"), true);
}

}  // namespace korvani::theme
