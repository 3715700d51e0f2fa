/*
 * Turns a look, a size and an optional tint into one style sheet for a button. The size settles
 * padding and font pixels first, then the look picks the template these numbers go into. The
 * result replaces any sheet the button had before.
 */
#include "Theme/ButtonStyle.h"

#include <QAbstractButton>

#include "Theme/Palette.h"

namespace korvani::theme {

void styleButton(QAbstractButton* button, ButtonLook look, ControlSize size, const QColor& tint) {
    const QColor accent = tint.isValid() ? tint : palette::accent();
    // Gives 3 for small, 8 for large and 5 for regular; side padding and font only set small
    // apart, so large differs from regular in its height alone.
    const int padV = size == ControlSize::small ? 3 : size == ControlSize::large ? 8 : 5;
    const int padH = size == ControlSize::small ? 10 : 14;
    const int fontPx = size == ControlSize::small ? 12 : 13;
    QString css;
    switch (look) {
    case ButtonLook::prominent:
        // Each arg call fills the lowest placeholders still open, so their order matters: the
        // accent goes to %1, the paddings to %3 and %4, the lighter hover colour to %6.
        css = QStringLiteral(
                  "QAbstractButton { background: %1; color: %2; border: none; border-radius: 6px; padding: %3px %4px;"
                  " font-weight: 600; font-size: %5px; }"
                  "QAbstractButton:hover { background: %6; }"
                  "QAbstractButton:disabled { background: %7; color: %8; }")
                  .arg(accent.name(), palette::onAccent().name())
                  .arg(padV)
                  .arg(padH)
                  .arg(fontPx)
                  .arg(accent.lighter(112).name(), palette::fieldBorder().name(), palette::textTertiary().name());
        break;
    case ButtonLook::bordered:
        css = QStringLiteral(
                  "QAbstractButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                  " padding: %4px %5px; font-size: %6px; }"
                  "QAbstractButton:hover { border-color: %7; }"
                  "QAbstractButton:disabled { color: %8; }")
                  .arg(palette::fieldBackground().name(), palette::textPrimary().name(), palette::fieldBorder().name())
                  .arg(padV)
                  .arg(padH)
                  .arg(fontPx)
                  .arg(palette::accent().name(), palette::textTertiary().name());
        break;
    case ButtonLook::borderless:
        // Neither the size nor the tint enters this look.
        css = QStringLiteral("QAbstractButton { background: transparent; border: none; padding: 2px; }");
        break;
    }
    button->setStyleSheet(css);
    button->setCursor(Qt::PointingHandCursor);
}

}  // namespace korvani::theme
