/*
 * Gives the whole application its dark look: fonts, a style that draws its own check and radio
 * indicators, a palette and a scroll bar style sheet. Colours come from the shared palette
 * functions, apart from the black shadow, so the indicators, the standard widgets and the scroll
 * bars stay in step. applyAppTheme() sets these in a fixed order, style before palette and general
 * colours before the disabled ones. Everything the style does not draw itself goes on to Fusion.
 */
#include "Theme/AppTheme.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QString>
#include <QStyleFactory>
#include <QStyleOption>

#include "Theme/Palette.h"
#include "Theme/TextStyles.h"

namespace korvani::theme {

namespace {

// Fusion over the dark palette draws an unticked box as a borderless black
// square and a ticked one as a bare mark. Both states here are drawn in the
// theme: a field-coloured well with the field border, filled with the accent
// when ticked or chosen.
class ThemeStyle final : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style it wraps.
    ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        switch (element) {
        case PE_IndicatorCheckBox:
        // Check boxes inside item views have an element of their own; without this case, lists and
        // tables would show Fusion's box beside themed ones elsewhere.
        case PE_IndicatorItemViewItemCheck: drawIndicator(option, painter, false); return;
        case PE_IndicatorRadioButton: drawIndicator(option, painter, true); return;
        default: QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

private:
    static void drawIndicator(const QStyleOption* option, QPainter* painter, bool round) {
        const bool on = option->state & State_On;
        // The third state of a tristate box. It is filled like a ticked one but gets a dash
        // instead of a tick.
        const bool partial = option->state & State_NoChange;
        const bool filled = on || partial;
        // A disabled control does not light up under the mouse, as it would not react to a click.
        const bool hover = (option->state & State_MouseOver) && (option->state & State_Enabled);
        const qreal side = std::min(option->rect.width(), option->rect.height());
        QRectF box(0, 0, side, side);
        box.moveCenter(QRectF(option->rect).center());
        // Half the 1.5 pen width, because a stroke is centred on its path. A 16 pixel square
        // shrinks to 14.5, and the border's outer edge then falls back on 16 and is not clipped.
        box.adjust(0.75, 0.75, -0.75, -0.75);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Dims border, fill and mark together. The restore() at the end undoes it, so what is
        // drawn next with this painter keeps its own opacity.
        if (!(option->state & State_Enabled)) painter->setOpacity(0.45);
        painter->setPen(QPen(filled || hover ? palette::accent() : palette::fieldBorder().lighter(135), 1.5));
        painter->setBrush(filled ? palette::accent() : palette::fieldBackground());
        if (round) {
            painter->drawEllipse(box);
        } else {
            painter->drawRoundedRect(box, 3.5, 3.5);
        }
        if (filled) {
            const QRectF b = box;
            if (round) {
                // In a 16 pixel indicator the dot is 14.5 × 0.36 = 5.22 wide. drawEllipse() takes
                // radii here, hence the halves.
                const qreal dot = b.width() * 0.36;
                painter->setPen(Qt::NoPen);
                painter->setBrush(palette::onAccent());
                painter->drawEllipse(b.center(), dot / 2, dot / 2);
            } else {
                // The mark thickens with the box but never gets thinner than 1.6: a side of 16
                // gives 2, while a side of 12 would give 1.5 and is raised to 1.6.
                QPen mark(palette::onAccent(), std::max<qreal>(1.6, side / 8.0), Qt::SolidLine, Qt::RoundCap,
                          Qt::RoundJoin);
                painter->setPen(mark);
                painter->setBrush(Qt::NoBrush);
                if (partial && !on) {
                    painter->drawLine(QPointF(b.left() + b.width() * 0.28, b.center().y()),
                                      QPointF(b.right() - b.width() * 0.28, b.center().y()));
                } else {
                    QPainterPath check;
                    // Points are fractions of the box, so the tick keeps its shape at any size:
                    // down from the left to the low point at 43% across, then up to the right.
                    check.moveTo(b.left() + b.width() * 0.25, b.top() + b.height() * 0.52);
                    check.lineTo(b.left() + b.width() * 0.43, b.top() + b.height() * 0.70);
                    check.lineTo(b.left() + b.width() * 0.76, b.top() + b.height() * 0.32);
                    painter->drawPath(check);
                }
            }
        }
        painter->restore();
    }
};

}  // namespace

void applyAppTheme(QApplication& app) {
    loadBundledFonts();
    // The application takes ownership of the style. It is set before the palette, because changing
    // the style can reset the application's colours.
    app.setStyle(new ThemeStyle);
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
    // setColor() without a group writes all groups, the disabled one included, so these overrides
    // have to come after the general colours or they would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        pal.setColor(QPalette::Disabled, role, palette::textTertiary());
    }
    app.setPalette(pal);
    app.setStyleSheet(scrollBarStyleSheet());
}

QString scrollBarStyleSheet() {
    // One arg() call fills both %1 marks, so the two handles share a colour. The arrow buttons
    // shrink to nothing, and the minimum lengths keep a handle large enough to grab in very long
    // content.
    return QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                          "QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }"
                          "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 24px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(palette::fieldBorder().name());
}

}  // namespace korvani::theme
