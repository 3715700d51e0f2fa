#pragma once
// A push button whose face is a row of widgets (a spinner, a text, symbols)
// instead of its own text. UI thread only.

#include <QColor>
#include <QFont>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace korvani::theme {

// The row laid over `button`'s face, with the button's padding.
QHBoxLayout* buttonFace(QPushButton* button);

// A label for a button's face; presses go through it to the button.
QLabel* buttonFaceLabel(const QString& name, QWidget* parent, const QColor& color, const QFont& font);

}  // namespace korvani::theme
