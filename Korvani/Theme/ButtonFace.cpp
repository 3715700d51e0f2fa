/*
 * Lets a push button carry its own row of child widgets, with labels that leave mouse presses to
 * the button.
 */
#include "Theme/ButtonFace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "Theme/Labels.h"

namespace korvani::theme {

QHBoxLayout* buttonFace(QPushButton* button) {
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(10, 3, 10, 3);
    row->setSpacing(6);
    return row;
}

QLabel* buttonFaceLabel(const QString& name, QWidget* parent, const QColor& color, const QFont& font) {
    // The text starts empty, for the caller to fill.
    auto* label = makeLabel({}, font, color, name, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace korvani::theme
