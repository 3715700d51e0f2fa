#include "App/AppTheme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include "Theme/Palette.h"
#include "Theme/TextStyles.h"

namespace korvani {

void applyAppTheme(QApplication& app) {
    loadBundledFonts();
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
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        pal.setColor(QPalette::Disabled, role, palette::textTertiary());
    }
    app.setPalette(pal);
}

}  // namespace korvani
