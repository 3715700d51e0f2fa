#pragma once
// Platform symbol names ("gearshape", "checkmark.circle.fill" ...) drawn from
// the bundled Tabler SVG icons, tinted in code. UI thread only.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace korvani::theme {

// Whether the bundled set maps `symbolName`.
[[nodiscard]] bool hasSymbol(const QString& symbolName);

// The symbol drawn in `tint` on a transparent square of `side` device-
// independent pixels at `devicePixelRatio`. An unknown name draws a small
// neutral circle, so a missing mapping shows as a dot, never as nothing.
[[nodiscard]] QPixmap symbolPixmap(const QString& symbolName, int side, const QColor& tint, qreal devicePixelRatio = 1.0);

// The symbol as an icon for menus, buttons and list rows.
[[nodiscard]] QIcon symbolIcon(const QString& symbolName, const QColor& tint);

// A filled circle of `diameter` in `color` (status dots in menus).
[[nodiscard]] QIcon dotIcon(const QColor& color, int diameter = 6);

}  // namespace korvani::theme
