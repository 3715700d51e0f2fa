#pragma once
// Labels the views build their cards from: a text in a given font and
// colour, a tinted symbol, and a card's title over its subtitle. UI thread
// only.

#include <QColor>
#include <QFont>
#include <QString>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace korvani::theme {

// A label that shows `text` as written. QLabel on its own reads a text that
// looks like HTML as HTML, and our labels show names, folders, causes and
// Apple's texts: a name "<img src='...'>" must read as those characters, not
// draw a file into the window. Every label with words is made here or by
// makeLabel.
QLabel* plainLabel(const QString& text, QWidget* parent);
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, const QString& objectName,
                  QWidget* parent);
// A tooltip that shows `text` as written: as it is where Qt shows it as
// plain text anyway, else as rich text with the text escaped in it.
QString plainToolTip(const QString& text);
// A menu entry's text that shows `text` as written: a menu reads "&" as the
// mark of its shortcut letter, so "Tom & Jerry" would lose its "&".
QString plainMenuText(QString text);
// Words from outside (an app's name, Apple's or a program's error, a path)
// as a label shows them: escaped as our messages escape them
// (qelt::escapedControls). A direction override (U+202E) would show
// "gnp.exe" after it as "exe.png", a joiner hides in a name: each shows as
// its escape. Our own texts are shown as they are. With `keepLineEnds`, line
// feeds and tabs stay, for a text of several lines.
[[nodiscard]] QString outsideWords(const QString& text, bool keepLineEnds = false);
// A label showing a bundled symbol tinted `color`, `side` pixels square.
QLabel* makeSymbol(const QString& symbolName, int side, const QColor& color, const QString& objectName,
                   QWidget* parent);
void setSymbol(QLabel* label, const QString& symbolName, int side, const QColor& color);

// A row that holds `label` (wrapped, at most its maximum width) in its
// middle. A layout places a widget it aligns at its size hint's height, so
// a wrapped label added with AlignHCenter loses the lines its width needs.
QHBoxLayout* centredWrappedLabel(QLabel* label);

// A card's header: a title in the title face over a medium 13-point
// subtitle, both labels named "<name>Title" and "<name>Subtitle".
QVBoxLayout* cardTitles(const QString& title, qreal titleSize, const QString& subtitle, int spacing,
                        const QString& name, QWidget* parent);

}  // namespace korvani::theme
