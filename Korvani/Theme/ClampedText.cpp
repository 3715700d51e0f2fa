/*
 * Wraps a text to the width, shows at most a set number of lines and cuts the last one with an
 * ellipsis. shownLines does the layout; the height, the painting and the tooltip test all start
 * from its result, so they agree on the line breaks. The lines are laid out anew at each call, not
 * stored.
 */
#include "Theme/ClampedText.h"

#include <QPainter>
#include <QTextLayout>

#include "Theme/Labels.h"

namespace korvani::theme {

// A limit below 1 would never match the count test in shownLines, which would then keep every
// line.
ClampedText::ClampedText(int maxLines, QWidget* parent) : QWidget(parent), m_maxLines(std::max(1, maxLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    updateGeometry();
    update();
    updateToolTip();
}

void ClampedText::setMaxLines(int maxLines) {
    m_maxLines = std::max(1, maxLines);
    updateGeometry();
    update();
}

QStringList ClampedText::shownLines(int width) const {
    QStringList lines;
    if (m_text.isEmpty() || width <= 0) return lines;
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // With a limit of 2 this holds once one line is kept: the second takes the rest, its runs
        // of whitespace folded to single spaces.
        if (lines.size() + 1 == m_maxLines) {
            // The last line we show takes everything left, cut to fit.
            const QString rest = m_text.mid(line.textStart()).simplified();
            lines << fontMetrics().elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << m_text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int ClampedText::heightForWidth(int width) const {
    // An empty text or a width of 0 gives no lines, but still takes the height of one.
    const int count = std::max<int>(1, static_cast<int>(shownLines(width).size()));
    return count * fontMetrics().lineSpacing();
}

QSize ClampedText::sizeHint() const {
    // Asks for the text on one line up to 480 pixels; a longer one wraps there.
    const int natural = std::min(fontMetrics().horizontalAdvance(m_text), 480);
    return {natural, heightForWidth(natural)};
}

QSize ClampedText::minimumSizeHint() const {
    return {0, fontMetrics().lineSpacing()};
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    // drawText takes a baseline, so the first line sits one ascent below the top.
    int y = fontMetrics().ascent();
    for (const QString& line : shownLines(width())) {
        p.drawText(0, y, line);
        y += fontMetrics().lineSpacing();
    }
}

void ClampedText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateToolTip();
}

void ClampedText::updateToolTip() {
    const bool cut = shownLines(width()).join(QLatin1Char(' ')) != m_text.simplified();
    setToolTip(cut ? theme::plainToolTip(m_text) : QString());
}

}  // namespace korvani::theme
