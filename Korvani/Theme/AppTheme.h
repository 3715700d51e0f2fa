#pragma once
// The app-wide look: the bundled title face, the Fusion style (with check
// boxes and radio buttons drawn in the theme) and a dark
// palette built from the theme's colours, and the accent as the tint.

class QApplication;
class QString;

namespace korvani::theme {

void applyAppTheme(QApplication& app);

// Thin dark scroll bars without arrow buttons; Fusion draws a light groove
// on the dark palette. Applied app-wide by applyAppTheme.
QString scrollBarStyleSheet();

}  // namespace korvani::theme
