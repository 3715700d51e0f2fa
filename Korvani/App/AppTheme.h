#pragma once
// The app-wide look: the bundled title face, the Fusion style with a dark
// palette built from the theme's colours, and the accent as the tint.

class QApplication;

namespace korvani {

void applyAppTheme(QApplication& app);

}  // namespace korvani
