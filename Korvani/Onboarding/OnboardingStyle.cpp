#include "Onboarding/OnboardingStyle.h"

#include <QIcon>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace onboarding::style {

QColor accent() { return QColor(0x6E, 0xA8, 0xFF); }
QColor accentWash() { return withAlpha(accent(), 0.22); }
QColor surface() { return QColor(0x16, 0x19, 0x22); }
QColor surfaceBorder() { return QColor(0x23, 0x28, 0x35); }
QColor fieldBackground() { return QColor(0x0B, 0x0D, 0x11); }
QColor fieldBorder() { return QColor(0x2A, 0x2F, 0x3B); }
QColor textPrimary() { return QColor(0xF2, 0xF4, 0xF8); }
QColor textSecondary() { return QColor(0xA7, 0xAE, 0xBD); }
QColor textTertiary() { return QColor(0x88, 0x92, 0xA6); }
QColor fieldText() { return QColor(0xC9, 0xD1, 0xE0); }
QColor onAccent() { return QColor(0x0B, 0x12, 0x20); }
QColor success() { return QColor(0x5E, 0xEA, 0xD4); }
QColor warning() { return QColor::fromRgbF(0.76f, 0.52f, 0.20f); }
QColor danger() { return QColor::fromRgbF(0.74f, 0.30f, 0.28f); }
QColor wizardBackground() { return QColor(0x0F, 0x11, 0x15); }

QColor withAlpha(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QFont display(int pixelSize, QFont::Weight weight, double tracking) {
    QFont f(QStringLiteral("Bricolage Grotesque"));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    if (tracking != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return f;
}

QFont text(TextStyle style, QFont::Weight weight) {
    QFont f;
    int size = 13;
    switch (style) {
    case TextStyle::Title: size = 28; break;
    case TextStyle::Title3: size = 20; break;
    case TextStyle::Headline: size = 13; break;
    case TextStyle::Subheadline: size = 11; break;
    case TextStyle::Body: size = 13; break;
    case TextStyle::Callout: size = 12; break;
    case TextStyle::Caption: size = 10; break;
    }
    f.setPixelSize(size + 2);  // the platform's points read small at 96 dpi
    f.setWeight(weight);
    return f;
}

namespace {

QPointF at(const QRectF& b, double x, double y) { return {b.left() + b.width() * x, b.top() + b.height() * y}; }

void checkMark(QPainter& p, const QRectF& b, const QColor& c, double width) {
    QPainterPath path;
    path.moveTo(at(b, 0.3, 0.52));
    path.lineTo(at(b, 0.45, 0.67));
    path.lineTo(at(b, 0.71, 0.36));
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void cross(QPainter& p, const QRectF& b, const QColor& c, double width, double inset) {
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at(b, inset, inset), at(b, 1 - inset, 1 - inset));
    p.drawLine(at(b, 1 - inset, inset), at(b, inset, 1 - inset));
}

}  // namespace

void drawSymbol(QPainter& p, Symbol symbol, const QRectF& box, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    const double line = std::max(1.2, s * 0.09);
    const QColor knockout = QColor(0x0F, 0x11, 0x15);
    switch (symbol) {
    case Symbol::CheckCircle:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(b.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04));
        checkMark(p, b, knockout, line);
        break;
    case Symbol::XCircle:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(b.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04));
        cross(p, b, knockout, line, 0.34);
        break;
    case Symbol::XOctagon: {
        QPolygonF oct;
        for (int i = 0; i < 8; ++i) {
            const double a = (22.5 + 45.0 * i) * M_PI / 180.0;
            oct << QPointF(b.center().x() + std::cos(a) * s * 0.47, b.center().y() + std::sin(a) * s * 0.47);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPolygon(oct);
        cross(p, b, knockout, line, 0.34);
        break;
    }
    case Symbol::Circle:
        p.setPen(QPen(colour, line));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(b.adjusted(s * 0.08, s * 0.08, -s * 0.08, -s * 0.08));
        break;
    case Symbol::Warning: {
        QPainterPath tri;
        tri.moveTo(at(b, 0.5, 0.06));
        tri.lineTo(at(b, 0.96, 0.9));
        tri.lineTo(at(b, 0.04, 0.9));
        tri.closeSubpath();
        p.setPen(QPen(colour, line * 0.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(colour);
        p.drawPath(tri);
        p.setPen(QPen(knockout, line, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(b, 0.5, 0.36), at(b, 0.5, 0.6));
        p.drawPoint(at(b, 0.5, 0.75));
        break;
    }
    case Symbol::DocPlus: {
        QPainterPath doc;
        doc.moveTo(at(b, 0.22, 0.06));
        doc.lineTo(at(b, 0.62, 0.06));
        doc.lineTo(at(b, 0.8, 0.24));
        doc.lineTo(at(b, 0.8, 0.94));
        doc.lineTo(at(b, 0.22, 0.94));
        doc.closeSubpath();
        p.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(doc);
        p.drawLine(at(b, 0.51, 0.4), at(b, 0.51, 0.74));
        p.drawLine(at(b, 0.34, 0.57), at(b, 0.68, 0.57));
        break;
    }
    case Symbol::Shield:
    case Symbol::Lock: {
        QPainterPath shield;
        shield.moveTo(at(b, 0.5, 0.04));
        shield.lineTo(at(b, 0.88, 0.18));
        shield.cubicTo(at(b, 0.88, 0.62), at(b, 0.7, 0.84), at(b, 0.5, 0.96));
        shield.cubicTo(at(b, 0.3, 0.84), at(b, 0.12, 0.62), at(b, 0.12, 0.18));
        shield.closeSubpath();
        p.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shield);
        if (symbol == Symbol::Shield) {
            checkMark(p, b.adjusted(s * 0.05, s * 0.02, -s * 0.05, 0), colour, line);
        } else {
            p.setBrush(colour);
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(QRectF(at(b, 0.36, 0.46), at(b, 0.64, 0.7)), s * 0.03, s * 0.03);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(colour, line * 0.8));
            p.drawArc(QRectF(at(b, 0.41, 0.32), at(b, 0.59, 0.56)), 0, 180 * 16);
        }
        break;
    }
    case Symbol::Sparkles: {
        const auto star = [&](QPointF c, double r) {
            QPainterPath path;
            path.moveTo(c.x(), c.y() - r);
            path.quadTo(c, QPointF(c.x() + r, c.y()));
            path.quadTo(c, QPointF(c.x(), c.y() + r));
            path.quadTo(c, QPointF(c.x() - r, c.y()));
            path.quadTo(c, QPointF(c.x(), c.y() - r));
            p.drawPath(path);
        };
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        star(at(b, 0.42, 0.56), s * 0.4);
        star(at(b, 0.8, 0.2), s * 0.18);
        break;
    }
    case Symbol::PersonKey:
    case Symbol::Key: {
        p.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        if (symbol == Symbol::PersonKey) {
            p.setBrush(colour);
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRectF(at(b, 0.12, 0.1), at(b, 0.44, 0.42)));
            p.drawChord(QRectF(at(b, 0.02, 0.5), at(b, 0.54, 1.1)), 0, 180 * 16);
            p.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(at(b, 0.6, 0.32), at(b, 0.84, 0.56)));
            p.drawLine(at(b, 0.72, 0.56), at(b, 0.72, 0.92));
            p.drawLine(at(b, 0.72, 0.76), at(b, 0.84, 0.76));
        } else {
            p.drawEllipse(QRectF(at(b, 0.1, 0.1), at(b, 0.46, 0.46)));
            p.drawLine(at(b, 0.4, 0.4), at(b, 0.88, 0.88));
            p.drawLine(at(b, 0.7, 0.7), at(b, 0.82, 0.58));
            p.drawLine(at(b, 0.8, 0.8), at(b, 0.92, 0.68));
        }
        break;
    }
    case Symbol::OpenExternal:
        p.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(b.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1), s * 0.14, s * 0.14);
        p.drawLine(at(b, 0.38, 0.62), at(b, 0.66, 0.34));
        p.drawLine(at(b, 0.44, 0.34), at(b, 0.66, 0.34));
        p.drawLine(at(b, 0.66, 0.34), at(b, 0.66, 0.56));
        break;
    case Symbol::Copy:
        p.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(at(b, 0.14, 0.06), at(b, 0.66, 0.7)), s * 0.08, s * 0.08);
        p.drawRoundedRect(QRectF(at(b, 0.34, 0.3), at(b, 0.86, 0.94)), s * 0.08, s * 0.08);
        break;
    case Symbol::Drive:
        p.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(at(b, 0.06, 0.3), at(b, 0.94, 0.74)), s * 0.1, s * 0.1);
        p.drawPoint(at(b, 0.76, 0.52));
        break;
    case Symbol::Link:
        p.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.save();
        p.translate(b.center());
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-s * 0.46, -s * 0.14, s * 0.5, s * 0.28), s * 0.14, s * 0.14);
        p.drawRoundedRect(QRectF(-s * 0.04, -s * 0.14, s * 0.5, s * 0.28), s * 0.14, s * 0.14);
        p.restore();
        break;
    case Symbol::Gear: {
        p.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(b.center(), s * 0.26, s * 0.26);
        p.drawEllipse(b.center(), s * 0.09, s * 0.09);
        for (int i = 0; i < 8; ++i) {
            const double a = 45.0 * i * M_PI / 180.0;
            const QPointF dir(std::cos(a), std::sin(a));
            p.drawLine(b.center() + dir * s * 0.3, b.center() + dir * s * 0.44);
        }
        break;
    }
    }
    p.restore();
}

QIcon symbolIcon(Symbol symbol, const QColor& colour, int size) {
    QPixmap pm(size * 2, size * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    drawSymbol(p, symbol, QRectF(0, 0, size, size), colour);
    return QIcon(pm);
}

QString labelStyle(const QColor& colour) {
    return QStringLiteral("color: %1; background: transparent;").arg(colour.name(QColor::HexArgb));
}

QString fieldStyle() {
    return QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px; color: %3; "
                          "padding: 10px 12px; selection-background-color: %4; }"
                          "QLineEdit:focus { border-color: %4; }")
        .arg(fieldBackground().name(), fieldBorder().name(), fieldText().name(), accent().name());
}

QString borderedButtonStyle() {
    return QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 6px; color: %3; "
                          "padding: 5px 12px; }"
                          "QPushButton:hover { border-color: %4; }"
                          "QPushButton:pressed { background: %2; }")
        .arg(surface().name(), fieldBorder().name(), textPrimary().name(), accent().name());
}

QString prominentButtonStyle() {
    return QStringLiteral("QPushButton { background: %1; border: none; border-radius: 6px; color: %2; "
                          "padding: 6px 16px; font-weight: 600; }"
                          "QPushButton:pressed { background: %3; }"
                          "QPushButton:disabled { background: %4; color: %5; }")
        .arg(accent().name(), onAccent().name(), accent().darker(120).name(), fieldBorder().name(),
             textTertiary().name());
}

QString scrollAreaStyle() {
    return QStringLiteral("QScrollArea { background: transparent; }"
                          "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(fieldBorder().name());
}

}  // namespace onboarding::style
