/*
 * Builds plain-text labels, tinted symbols and title rows, and prepares texts for tooltips and
 * menus, which would otherwise read markup or shortcuts into them. cardTitles goes through
 * makeLabel and that through plainLabel, so their texts are shown as written. makeSymbol leaves
 * the drawing to setSymbol, which can be called again later to change the symbol.
 */
#include "Theme/Labels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextDocument>
#include <QVBoxLayout>

#include "Theme/Icons.h"
#include "base/EscapedText.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"
#include "Theme/WidgetColors.h"

namespace korvani::theme {

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set before the text: QLabel guesses the format by default and could take tags in a name for
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, const QString& objectName,
                  QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setObjectName(objectName);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

// A tooltip guesses its format as well, so a text that looks like markup is escaped and shows its
// tags as written.
QString plainToolTip(const QString& text) {
    // Kept as it is where it can be: a plain tooltip is laid out on one line
    // a paragraph, a rich one wrapped.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}

// A single & marks a shortcut letter in a menu, so "Save & Quit" is passed as "Save && Quit" and
// shows one.
QString plainMenuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

QString outsideWords(const QString& text, bool keepLineEnds) {
    return QString::fromStdString(qelt::escapedControls(text.toStdString(), keepLineEnds));
}

void setSymbol(QLabel* label, const QString& symbolName, int side, const QColor& color) {
    // Drawing a symbol renders its SVG: only when it changed.
    const QString key = QStringLiteral("%1|%2|%3").arg(symbolName, color.name(QColor::HexArgb)).arg(side);
    // The last key is kept on the label itself, so a new symbol, side or colour, alpha included,
    // leads to a redraw.
    if (label->property("symbolKey").toString() == key) return;
    label->setProperty("symbolKey", key);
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

QHBoxLayout* centredWrappedLabel(QLabel* label) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    // The label takes its whole width first, the two ends share the rest.
    row->addStretch();
    row->addWidget(label, 1);
    row->addStretch();
    return row;
}

QVBoxLayout* cardTitles(const QString& title, qreal titleSize, const QString& subtitle, int spacing,
                        const QString& name, QWidget* parent) {
    auto* titles = new QVBoxLayout;
    titles->setSpacing(spacing);
    // The last font argument follows the size: a title of 20 passes -0.4. A name of "plan" gives
    // the labels the object names "planTitle" and "planSubtitle".
    titles->addWidget(makeLabel(title, titleFont(titleSize, QFont::Bold, -0.02 * titleSize), palette::textPrimary(),
                                name + QStringLiteral("Title"), parent));
    titles->addWidget(makeLabel(subtitle, titleFont(13, QFont::Medium), palette::textSecondary(),
                                name + QStringLiteral("Subtitle"), parent));
    return titles;
}

}  // namespace korvani::theme
