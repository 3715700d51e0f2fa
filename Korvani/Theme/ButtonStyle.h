#pragma once
// The button looks the views name (prominent, bordered, borderless) in three
// control sizes, as style sheets. UI thread only.

#include <QColor>

class QAbstractButton;

namespace korvani::theme {

enum class ButtonLook { prominent, bordered, borderless };
enum class ControlSize { small, regular, large };

// Gives `button` the look and a pointing-hand cursor; `tint` replaces the
// accent of a prominent button when valid.
void styleButton(QAbstractButton* button, ButtonLook look, ControlSize size = ControlSize::regular,
                 const QColor& tint = QColor());

}  // namespace korvani::theme
