/*
 * Fills the widget with the surface colour, then paints a one-pixel border column over its right
 * edge.
 */
#include "Theme/SidebarSurface.h"

#include <QPainter>

#include "Theme/Palette.h"

namespace korvani::theme {

void SidebarSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette::surface());
    p.fillRect(QRect(width() - 1, 0, 1, height()), palette::surfaceBorder());
}

}  // namespace korvani::theme
