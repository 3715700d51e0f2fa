#pragma once
// Our bundled images (":/assets/<name>.svg" or ".png") drawn into a tile.
// Marks of other companies are neutral glyphs of our own, never their logos.
// UI thread only.

#include <QString>

class QPainter;
class QRectF;

namespace korvani::theme {

// Draws an image resource of ours, fitted (aspect kept) or stretched into
// `rect` and clipped to the tile shape. False when no such asset exists.
bool paintAsset(QPainter& painter, const QRectF& rect, const QString& assetName, bool stretch);

}  // namespace korvani::theme
