/*
 * Changes a widget's text colour or style sheet only when the new value differs from the current
 * one, and reads the colour back from the same palette role that the comparison uses.
 */
#include "Theme/WidgetColors.h"

#include <QPalette>
#include <QWidget>

namespace korvani::theme {

void setTextColor(QWidget* widget, const QColor& color) {
    // Views set their colours on every redraw; an unchanged one costs nothing.
    if (widget->testAttribute(Qt::WA_SetPalette) && widget->palette().color(QPalette::WindowText) == color) return;
    // Starting from the current palette keeps the other roles as they are.
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

QColor textColor(const QWidget* widget) {
    return widget->palette().color(QPalette::WindowText);
}

void setStyleSheetIfChanged(QWidget* widget, const QString& styleSheet) {
    if (widget->styleSheet() != styleSheet) widget->setStyleSheet(styleSheet);
}

}  // namespace korvani::theme
