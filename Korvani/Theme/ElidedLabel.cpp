/*
 * Gives a label and a combo box that cut their text with an ellipsis at the present width and keep
 * the whole text in the tooltip. Both work out the shown text on demand from the current font and
 * width, and store none of it. The label leaves painting to QLabel while nothing is cut, whereas
 * the combo box draws its frame and text itself each time.
 */
#include "Theme/ElidedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "Theme/Labels.h"
#include "Theme/WidgetColors.h"

namespace korvani::theme {

namespace {

// Room for "…" and a letter or two: a label squeezed further shows nothing.
constexpr int kMinimumWidth = 24;

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    QLabel::setText(text);
    updateToolTip();
}

// A text with a line break differs from its shown form even when it fits, so isElided() is then
// true and the label draws itself.
QString ElidedLabel::shownText() const {
    // A name of one line: a line break inside would be drawn as a box.
    const QString line = QString(text()).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    // With side margins of 4 the least width is 32, but a label whose full hint is 20 asks for
    // just 20.
    return {std::min(kMinimumWidth + m.left() + m.right(), sizeHint().width()), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    updateToolTip();  // also after QLabel::setText, which does not tell us
    // Whole, it is a QLabel's (a selection included); cut, it is drawn here.
    if (!isElided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    style()->drawItemText(&p, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new font or style can change the text's width without a resize event.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateToolTip();
}

void ElidedLabel::updateToolTip() {
    const QString tip = isElided() ? plainToolTip(text()) : QString();
    // Painting comes through here too, so an unchanged tip is left alone.
    if (tip != toolTip()) setToolTip(tip);
}

ElidedComboBox::ElidedComboBox(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::currentIndexChanged, this, &ElidedComboBox::updateToolTip);
}

QString ElidedComboBox::shownText() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The style says how much room its arrow and frame leave for the text, so the cut follows the
    // style in use.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    return fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
}

void ElidedComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // Only this copy of the option carries the cut text; currentText() keeps the whole item for
    // the tooltip and for callers.
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void ElidedComboBox::resizeEvent(QResizeEvent* event) {
    QComboBox::resizeEvent(event);
    updateToolTip();
}

void ElidedComboBox::updateToolTip() {
    const QString whole = currentText();
    setToolTip(shownText() != whole ? plainToolTip(whole) : QString());
}

ElidedLabel* makeElidedLabel(const QString& text, const QFont& font, const QColor& color, const QString& objectName,
                             QWidget* parent) {
    auto* label = new ElidedLabel(parent);
    label->setObjectName(objectName);
    label->setFont(font);
    setTextColor(label, color);
    label->setText(text);
    return label;
}

}  // namespace korvani::theme
