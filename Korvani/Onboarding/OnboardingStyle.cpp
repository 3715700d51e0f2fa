/*
 * Gives the onboarding screens their fonts, symbols and style sheets by translating local names
 * into calls on the theme. Symbols go through symbolName, whose string is what both the drawn form
 * and the button icon are looked up by. The style functions return strings with the palette's
 * colours already filled in, so a widget keeps the colours it had when its sheet was set.
 */
#include "Onboarding/OnboardingStyle.h"

#include <QIcon>
#include <QPaintDevice>
#include <QPixmap>

#include "Theme/AppTheme.h"
#include "Theme/Icons.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"

#include <algorithm>
#include <cmath>

namespace korvani::onboarding::style {

using namespace korvani::theme::palette;


QFont display(int pixelSize, QFont::Weight weight, double tracking) {
    return korvani::theme::titleFont(pixelSize, weight, tracking);
}

QFont text(TextStyle style, QFont::Weight weight) {
    using K = korvani::theme::TextStyle;
    // Body is the fallback for a value outside the enum.
    K k = K::body;
    switch (style) {
    case TextStyle::Title: k = K::title; break;
    case TextStyle::Title3: k = K::title3; break;
    case TextStyle::Headline: k = K::headline; break;
    case TextStyle::Subheadline: k = K::subheadline; break;
    case TextStyle::Body: k = K::body; break;
    case TextStyle::Callout: k = K::callout; break;
    case TextStyle::Caption: k = K::caption; break;
    }
    return korvani::theme::textFont(k, weight);
}

// Without a default case the compiler can warn when a new symbol has no name here. The strings are
// lookup keys, so they must match the theme's icon names exactly.
QString symbolName(Symbol symbol) {
    switch (symbol) {
    case Symbol::CheckCircle: return QStringLiteral("checkmark.circle.fill");
    case Symbol::XCircle: return QStringLiteral("xmark.circle.fill");
    case Symbol::XOctagon: return QStringLiteral("xmark.octagon.fill");
    case Symbol::Warning: return QStringLiteral("exclamationmark.triangle.fill");
    case Symbol::DocPlus: return QStringLiteral("doc.badge.plus");
    case Symbol::Shield: return QStringLiteral("checkmark.shield");
    case Symbol::Lock: return QStringLiteral("lock.shield");
    case Symbol::Sparkles: return QStringLiteral("sparkles");
    case Symbol::PersonKey: return QStringLiteral("person.badge.key.fill");
    case Symbol::Key: return QStringLiteral("key.fill");
    case Symbol::Circle: return QStringLiteral("circle");
    case Symbol::OpenExternal: return QStringLiteral("arrow.up.right.square");
    case Symbol::Copy: return QStringLiteral("doc.on.doc");
    case Symbol::Drive: return QStringLiteral("externaldrive");
    case Symbol::Link: return QStringLiteral("link");
    case Symbol::Gear: return QStringLiteral("gearshape");
    }
    return {};
}

void drawSymbol(QPainter& p, Symbol symbol, const QRectF& box, const QColor& colour) {
    // The symbol keeps its shape in the largest centred square: a box of 12 by 20 draws it 12 by
    // 12, 4 down from the top.
    const double side = std::min(box.width(), box.height());
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Rendered at no less than twice the size, so it stays sharp when a caller has scaled the
    // painter; smooth scaling then brings it down.
    const QPixmap pm = korvani::theme::symbolPixmap(symbolName(symbol), static_cast<int>(std::ceil(side)), colour,
                                                    std::max<qreal>(ratio, 2.0));
    // The source rectangle is in the pixmap's own pixels, so the whole image lands in the square
    // whatever ratio it was rendered at.
    p.drawPixmap(square, pm, QRectF(QPointF(0, 0), QSizeF(pm.size())));
    p.restore();
}

QIcon symbolIcon(Symbol symbol, const QColor& colour, int) { return korvani::theme::symbolIcon(symbolName(symbol), colour); }

QString labelStyle(const QColor& colour) {
    // HexArgb keeps the alpha, which the default name() would drop, so translucent label colours
    // survive.
    return QStringLiteral("color: %1; background: transparent;").arg(colour.name(QColor::HexArgb));
}

QString fieldStyle() {
    // The accent fills %4 twice, for selected text and for the focus border. Passing the colours
    // in one arg() call replaces them together.
    return QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px; color: %3; "
                          "padding: 10px 12px; selection-background-color: %4; }"
                          "QLineEdit:focus { border-color: %4; }")
        .arg(fieldBackground().name(), fieldBorder().name(), fieldText().name(), accent().name());
}

QString borderedButtonStyle() {
    // The border colour %2 doubles as the pressed background.
    return QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 6px; color: %3; "
                          "padding: 5px 12px; }"
                          "QPushButton:hover { border-color: %4; }"
                          "QPushButton:pressed { background: %2; }")
        .arg(surface().name(), fieldBorder().name(), textPrimary().name(), accent().name());
}

QString prominentButtonStyle() {
    // darker(120) divides the accent's brightness by 1.2 for the pressed look.
    return QStringLiteral("QPushButton { background: %1; border: none; border-radius: 6px; color: %2; "
                          "padding: 6px 16px; font-weight: 600; }"
                          "QPushButton:pressed { background: %3; }"
                          "QPushButton:disabled { background: %4; color: %5; }")
        .arg(accent().name(), onAccent().name(), accent().darker(120).name(), fieldBorder().name(),
             textTertiary().name());
}

QString scrollAreaStyle() {
    // setStyleSheet replaces a widget's whole sheet, so the scroll bar rules are joined on here
    // rather than set in a second call.
    return QStringLiteral("QScrollArea { background: transparent; }") + theme::scrollBarStyleSheet();
}

}  // namespace korvani::onboarding::style
