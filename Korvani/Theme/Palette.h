#pragma once
// The app's one dark visual vocabulary: hex colour texts, the fifteen named
// palette colours (and their see-through variants), and the tile shape the
// small views share. UI thread only.

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QStringView>

namespace korvani::theme {

// "#6EA8FF", " 6ea8ff ", "6EA8FF;" ... to a colour. The text is trimmed of
// everything but letters and digits at both ends; its leading hex digits are
// read ("0x" skipped); the trimmed length picks the layout: 8 is ARGB, 6 RGB,
// 3 RGB with each digit doubled; any other length is opaque black.
[[nodiscard]] QColor colorFromHex(QStringView text);

// `color` with its alpha replaced by `alpha` (0 to 1).
[[nodiscard]] QColor withAlpha(QColor color, qreal alpha);

// The palette: each colour is made on first use and shared afterwards.
namespace palette {
[[nodiscard]] const QColor& accent();
[[nodiscard]] const QColor& accentWash();
[[nodiscard]] const QColor& surface();
[[nodiscard]] const QColor& surfaceBorder();
[[nodiscard]] const QColor& fieldBackground();
[[nodiscard]] const QColor& fieldBorder();
[[nodiscard]] const QColor& textPrimary();
[[nodiscard]] const QColor& textSecondary();
[[nodiscard]] const QColor& textTertiary();
[[nodiscard]] const QColor& fieldText();
[[nodiscard]] const QColor& onAccent();
[[nodiscard]] const QColor& success();
[[nodiscard]] const QColor& info();
[[nodiscard]] const QColor& warning();
[[nodiscard]] const QColor& danger();
// The window's background behind every screen.
[[nodiscard]] const QColor& windowBackground();
}  // namespace palette

// Corner radius of the logo, brand, monogram and App Store icon tiles.
inline constexpr qreal kTileRadiusFactor = 0.2237;
// Corner radius of the symbol tile.
inline constexpr qreal kSymbolTileRadiusFactor = 0.25;
// Point size of a symbol or letter inside a tile.
inline constexpr qreal kTileGlyphFactor = 0.46;

// A rounded square with smooth (continuous-curvature) corners.
[[nodiscard]] QPainterPath tilePath(const QRectF& rect, qreal radius);

// Whether views animate; KORVANI_ANIMATIONS=0 turns every animation off
// (tests, screenshots).
[[nodiscard]] bool animationsEnabled();

}  // namespace korvani::theme
