/*
 * Shows a bundled image in a fixed square and falls back to a monogram of the asset's name when
 * paintAsset reports that nothing was drawn.
 */
#include "Theme/BrandMark.h"

#include <QPainter>

#include "Theme/AppMonogram.h"
#include "Theme/AssetPainting.h"

namespace korvani::theme {

BrandMark::BrandMark(const QString& assetName, int size, QWidget* parent) : QWidget(parent), m_assetName(assetName) {
    setFixedSize(size, size);
}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!paintAsset(p, QRectF(rect()), m_assetName, false)) paintMonogram(p, QRectF(rect()), monogramLetter(m_assetName));
}

}  // namespace korvani::theme
