#pragma once
// Setting a widget's colours cheaply: views set them on every redraw, so an
// unchanged colour or style sheet costs nothing. UI thread only.

#include <QColor>
#include <QString>

class QWidget;

namespace korvani::theme {

// Sets the widget's text colour (window, text and button text roles).
void setTextColor(QWidget* widget, const QColor& color);
[[nodiscard]] QColor textColor(const QWidget* widget);

// Sets the style sheet only when it differs: each set polishes the widget
// and its children again, which redraws on every status change cost.
void setStyleSheetIfChanged(QWidget* widget, const QString& styleSheet);

}  // namespace korvani::theme
