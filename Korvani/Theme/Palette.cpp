#include "Theme/Palette.h"

#include <QtGlobal>

namespace korvani::theme {

namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

}  // namespace

QColor colorFromHex(QStringView text) {
    // Trim anything that is not a letter or digit, from both ends.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !text[begin].isLetterOrNumber()) ++begin;
    while (end > begin && !text[end - 1].isLetterOrNumber()) --end;
    const QStringView trimmed = text.mid(begin, end - begin);

    QStringView digits = trimmed;
    if (digits.size() >= 2 && digits[0] == u'0' && (digits[1] == u'x' || digits[1] == u'X')) digits = digits.mid(2);
    quint64 v = 0;
    for (const QChar c : digits) {
        const int d = hexDigit(c);
        if (d < 0) break;
        v = (v << 4) | static_cast<quint64>(d);  // overflow wraps, as an unsigned read does
    }

    int a = 255, r = 0, g = 0, b = 0;
    switch (trimmed.size()) {
    case 8:
        a = int((v >> 24) & 0xFF), r = int((v >> 16) & 0xFF), g = int((v >> 8) & 0xFF), b = int(v & 0xFF);
        break;
    case 6:
        r = int((v >> 16) & 0xFF), g = int((v >> 8) & 0xFF), b = int(v & 0xFF);
        break;
    case 3:
        r = int((v >> 8) & 0xF) * 17, g = int((v >> 4) & 0xF) * 17, b = int(v & 0xF) * 17;
        break;
    default:
        break;
    }
    return QColor(r, g, b, a);
}

namespace palette {

#define KORVANI_COLOR(name, expr)          \
    const QColor& name() {                 \
        static const QColor color = expr;  \
        return color;                      \
    }

KORVANI_COLOR(accent, colorFromHex(u"#6EA8FF"))
KORVANI_COLOR(accentWash, [] {
    QColor c = colorFromHex(u"#6EA8FF");
    c.setAlphaF(0.22f);
    return c;
}())
KORVANI_COLOR(surface, colorFromHex(u"#161922"))
KORVANI_COLOR(surfaceBorder, colorFromHex(u"#232835"))
KORVANI_COLOR(fieldBackground, colorFromHex(u"#0B0D11"))
KORVANI_COLOR(fieldBorder, colorFromHex(u"#2A2F3B"))
KORVANI_COLOR(textPrimary, colorFromHex(u"#F2F4F8"))
KORVANI_COLOR(textSecondary, colorFromHex(u"#A7AEBD"))
KORVANI_COLOR(textTertiary, colorFromHex(u"#8892A6"))
KORVANI_COLOR(fieldText, colorFromHex(u"#C9D1E0"))
KORVANI_COLOR(onAccent, colorFromHex(u"#0B1220"))
KORVANI_COLOR(success, colorFromHex(u"#5EEAD4"))
KORVANI_COLOR(info, accent())
KORVANI_COLOR(warning, QColor::fromRgbF(0.76f, 0.52f, 0.20f, 1.0f))
KORVANI_COLOR(danger, QColor::fromRgbF(0.74f, 0.30f, 0.28f, 1.0f))
KORVANI_COLOR(windowBackground, colorFromHex(u"#0F1115"))

#undef KORVANI_COLOR

}  // namespace palette

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

QPainterPath tilePath(const QRectF& rect, qreal radius) {
    QPainterPath path;
    radius = qBound<qreal>(0, radius, std::min(rect.width(), rect.height()) / 2);
    if (radius <= 0) {
        path.addRect(rect);
        return path;
    }
    // Each corner starts its bend 1.28 radii from the corner, one cubic with
    // short control arms: the curvature grows gently from the straight edge
    // (the "squircle" look) instead of jumping as a circular arc's does. The
    // bend is capped at half the side so opposite bends never overlap.
    const qreal half = std::min(rect.width(), rect.height()) / 2;
    const qreal s = std::min(radius * 1.28, half);
    const qreal k = s * 0.45;  // control arm along the edge
    const qreal l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    path.moveTo(l + s, t);
    path.lineTo(r - s, t);
    path.cubicTo(r - s + k, t, r, t + s - k, r, t + s);
    path.lineTo(r, b - s);
    path.cubicTo(r, b - s + k, r - s + k, b, r - s, b);
    path.lineTo(l + s, b);
    path.cubicTo(l + s - k, b, l, b - s + k, l, b - s);
    path.lineTo(l, t + s);
    path.cubicTo(l, t + s - k, l + s - k, t, l + s, t);
    path.closeSubpath();
    return path;
}

bool animationsEnabled() {
    static const bool enabled = qEnvironmentVariable("KORVANI_ANIMATIONS") != QStringLiteral("0");
    return enabled;
}

}  // namespace korvani::theme
