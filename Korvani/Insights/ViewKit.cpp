/*
 * Holds the small widget helpers that views share: text colours, labels, symbols, button styles, a
 * busy spinner and a label that shrinks its text to fit. The colour, style sheet and symbol
 * setters compare with what the widget already has and return early, so views may call them on
 * every redraw. The label and symbol makers go through these same setters. The spinner and the
 * fitted label paint themselves.
 */
#include "Insights/ViewKit.h"

#include <QPainter>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>

#include "Theme/Icons.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"

namespace korvani::viewkit {

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// The early return also asks whether the widget has a palette of its own: a matching colour that
// is merely inherited could change with the parent, so it is still set. Only one role is compared,
// which works as long as the three are set together.
void setTextColor(QWidget* widget, const QColor& color) {
    // Views set their colours on every redraw; an unchanged one costs nothing.
    if (widget->testAttribute(Qt::WA_SetPalette) && widget->palette().color(QPalette::WindowText) == color) return;
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

// Setting a sheet makes Qt restyle the widget and its children, even when the text is the same.
void setStyleSheetIfChanged(QWidget* widget, const QString& styleSheet) {
    if (widget->styleSheet() != styleSheet) widget->setStyleSheet(styleSheet);
}

QColor textColor(const QWidget* widget) {
    return widget->palette().color(QPalette::WindowText);
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, const QString& objectName,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

// The key holds all that this function draws from: name, colour with alpha, and side. It is stored
// on the label itself, so no other cache has to be kept in step.
void setSymbol(QLabel* label, const QString& symbolName, int side, const QColor& color) {
    // Drawing a symbol renders its SVG: only when it changed.
    const QString key = QStringLiteral("%1|%2|%3").arg(symbolName, color.name(QColor::HexArgb)).arg(side);
    if (label->property("symbolKey").toString() == key) return;
    label->setProperty("symbolKey", key);
    // Rendered for the label's pixel ratio, so it stays sharp on dense screens.
    label->setPixmap(symbolPixmap(symbolName, side, color, label->devicePixelRatioF()));
    label->setProperty("symbolName", symbolName);
    label->setFixedSize(side, side);
}

QLabel* makeSymbol(const QString& symbolName, int side, const QColor& color, const QString& objectName,
                   QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    setSymbol(label, symbolName, side, color);
    return label;
}

// The labels belong to `parent` at once, but the returned layout has no owner until the caller
// adds it to another layout.
QVBoxLayout* cardTitles(const QString& title, qreal titleSize, const QString& subtitle, int spacing,
                        const QString& name, QWidget* parent) {
    auto* titles = new QVBoxLayout;
    titles->setSpacing(spacing);
    // The tracking grows with the size: a 20 title gets -0.4.
    titles->addWidget(makeLabel(title, titleFont(titleSize, QFont::Bold, -0.02 * titleSize), palette::textPrimary(),
                                name + QStringLiteral("Title"), parent));
    titles->addWidget(makeLabel(subtitle, titleFont(13, QFont::Medium), palette::textSecondary(),
                                name + QStringLiteral("Subtitle"), parent));
    return titles;
}

// Small gives 3 and 10 pixels of padding with 12-pixel text, large 8, 14 and 13, and the remaining
// size 5, 14 and 13. An invalid tint means the palette's accent, and only the prominent look uses
// the tint.
void styleButton(QAbstractButton* button, ButtonLook look, ControlSize size, const QColor& tint) {
    const QColor accent = tint.isValid() ? tint : palette::accent();
    const int padV = size == ControlSize::small ? 3 : size == ControlSize::large ? 8 : 5;
    const int padH = size == ControlSize::small ? 10 : 14;
    const int fontPx = size == ControlSize::small ? 12 : 13;
    QString css;
    switch (look) {
    case ButtonLook::prominent:
        // Each arg() fills the lowest markers still open, so the calls must follow the numbering.
        // The hover colour is the accent made 12% brighter.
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
        // The padding is fixed here, so the control size has no effect on this look.
        css = QStringLiteral("QAbstractButton { background: transparent; border: none; padding: 2px; }");
        break;
    }
    button->setStyleSheet(css);
    button->setCursor(Qt::PointingHandCursor);
}

Spinner::Spinner(int side, QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
    setFixedSize(side, side);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // 30 degrees every 80 ms makes a full turn in 12 steps, or 960 ms; the remainder keeps the
        // angle below 360.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = 2.0;
    // The pen is centred on the outline, so the circle is inset to keep its stroke from being cut
    // off at the edge.
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    p.setPen(QPen(palette::fieldBorder(), w));
    p.drawEllipse(r);
    p.setPen(QPen(palette::info(), w, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree and counter-clockwise, hence the factor 16
    // and the minus sign for a clockwise turn. The arc spans 100 degrees.
    p.drawArc(r, -m_angle * 16, 100 * 16);
}

// With animations off the timer never starts and the arc stands still.
void Spinner::showEvent(QShowEvent*) {
    if (animationsEnabled()) m_timer->start();
}

// No ticks run while hidden; the angle is kept, so the arc goes on from where it was.
void Spinner::hideEvent(QHideEvent*) {
    m_timer->stop();
}

FittedLabel::FittedLabel(qreal minimumScale, QWidget* parent) : QLabel(parent), m_minimumScale(minimumScale) {}

// Tries the full size, then steps of 5% down to the minimum, and takes the first that fits. For
// 0.7 that is seven sizes, and 22 pixels end at 15. If none fits, the smallest is returned and
// painting shortens the text.
QFont FittedLabel::fittedFont() const {
    QFont f = font();
    // Qt reports a point size of -1 for a font set in pixels, so the unit in use is found first
    // and kept for the candidates.
    const qreal full = f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize();
    const bool pixels = f.pointSizeF() <= 0;
    const int available = contentsRect().width();
    // The tiny tolerance keeps rounding from the repeated subtraction from skipping the last step.
    for (qreal scale = 1.0; scale >= m_minimumScale - 1e-9; scale -= 0.05) {
        QFont candidate = font();
        if (pixels) {
            candidate.setPixelSize(qMax(1, qRound(full * scale)));
        } else {
            candidate.setPointSizeF(full * scale);
        }
        f = candidate;
        if (QFontMetricsF(candidate).horizontalAdvance(text()) <= available) break;
    }
    return f;
}

// Replaces QLabel's own painting, so the text is always one plain line, left-aligned and centred
// vertically, whatever alignment or format is set on the label.
void FittedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFont f = fittedFont();
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    const QRect r = contentsRect();
    const QString shown = QFontMetrics(f).elidedText(text(), Qt::ElideRight, r.width());
    p.drawText(r, static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter), shown);
}

// A layout may squeeze the label to 10 pixels wide. With QLabel's own hint the full-size text
// would hold the width, and there would be little left to fit.
QSize FittedLabel::minimumSizeHint() const {
    return {10, QLabel::minimumSizeHint().height()};
}

}  // namespace korvani::viewkit
