/*
 * Builds one application-wide look from the theme's colour functions: a palette for what the style
 * paints, then a style sheet for the scroll bars. The colours are read during the call and copied,
 * so a later change to them shows only after applyAppTheme runs again.
 */
#include "App/AppTheme.h"

#include <QApplication>
#include <QPalette>
#include <QString>
#include <QStyleFactory>

#include "Theme/Palette.h"
#include "Theme/TextStyles.h"

namespace korvani {

void applyAppTheme(QApplication& app) {
    loadBundledFonts();
    // Fusion paints from the palette instead of a native theme, so the roles set below take
    // effect. The application owns the style object.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette pal;
    pal.setColor(QPalette::Window, palette::windowBackground());
    pal.setColor(QPalette::WindowText, palette::textPrimary());
    pal.setColor(QPalette::Base, palette::fieldBackground());
    pal.setColor(QPalette::AlternateBase, palette::surface());
    pal.setColor(QPalette::Text, palette::textPrimary());
    pal.setColor(QPalette::PlaceholderText, palette::textTertiary());
    pal.setColor(QPalette::Button, palette::surface());
    pal.setColor(QPalette::ButtonText, palette::textPrimary());
    pal.setColor(QPalette::BrightText, palette::textPrimary());
    pal.setColor(QPalette::Highlight, palette::accent());
    pal.setColor(QPalette::HighlightedText, palette::onAccent());
    pal.setColor(QPalette::Link, palette::accent());
    pal.setColor(QPalette::ToolTipBase, palette::surface());
    pal.setColor(QPalette::ToolTipText, palette::textPrimary());
    pal.setColor(QPalette::Light, palette::surfaceBorder());
    pal.setColor(QPalette::Midlight, palette::surfaceBorder());
    pal.setColor(QPalette::Mid, palette::fieldBorder());
    pal.setColor(QPalette::Dark, palette::fieldBackground());
    pal.setColor(QPalette::Shadow, Qt::black);
    // setColor without a group writes the Active, Inactive and Disabled groups alike, so this loop
    // has to follow the calls above, or they would undo the dimmer disabled text.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        pal.setColor(QPalette::Disabled, role, palette::textTertiary());
    }
    app.setPalette(pal);
    app.setStyleSheet(scrollBarStyleSheet());
}

// A 10px bar less its 2px margins leaves a 6px handle, which the 3px radius rounds fully. The
// single arg() fills both %1 markers.
QString scrollBarStyleSheet() {
    return QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                          "QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }"
                          "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 24px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(palette::fieldBorder().name());
}

}  // namespace korvani
