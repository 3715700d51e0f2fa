#pragma once
// Fonts and the few drawn symbols the onboarding screens use; colours are
// the theme's palette.

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>

#include "Theme/Palette.h"

namespace korvani::onboarding::style {

// The title face at a pixel size and weight, with letter tracking in points.
QFont display(int pixelSize, QFont::Weight weight, double tracking = 0);
// The platform text styles by name.
enum class TextStyle { Title, Title3, Headline, Subheadline, Body, Callout, Caption };
QFont text(TextStyle style, QFont::Weight weight = QFont::Normal);

// The symbols the onboarding screens show, from the app's icon set.
enum class Symbol {
    CheckCircle,
    XCircle,
    XOctagon,
    Warning,
    DocPlus,
    Shield,
    Lock,
    Sparkles,
    PersonKey,
    Key,
    Circle,
    OpenExternal,
    Copy,
    Drive,
    Link,
    Gear,
};
// The icon set's name of the symbol.
QString symbolName(Symbol symbol);
void drawSymbol(QPainter& p, Symbol symbol, const QRectF& box, const QColor& colour);
// A small pixmap of the symbol, for buttons and labels.
QIcon symbolIcon(Symbol symbol, const QColor& colour, int size = 16);

// Style sheet fragments shared by the steps.
QString labelStyle(const QColor& colour);
QString fieldStyle();
QString borderedButtonStyle();
QString prominentButtonStyle();
// A quiet dark scroll bar for the scrolling pages.
QString scrollAreaStyle();

}  // namespace korvani::onboarding::style
