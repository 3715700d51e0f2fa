#pragma once
// The small building blocks the wizard's steps (and the help sheet) are laid
// out with.

#include <functional>
#include <vector>

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringView>

#include "Onboarding/OnboardingStyle.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace korvani::onboarding {

// A plain-text label in a font and colour, wrapping unless told otherwise.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap = true,
                  const QString& objectName = {});
QLabel* capsLabel(const QString& text);
// A bordered button with a symbol before its title.
QPushButton* borderedButton(const QString& title, style::Symbol symbol, const QString& objectName);
QWidget* titleBlock(QStringView title, QStringView subtitle);
// The shared frame of the guidance callouts: symbol and a text block on a tinted panel.
QWidget* callout(const QString& objectName, const QColor& tint, double fillOpacity, style::Symbol symbol,
                 QStringView title, const std::vector<QStringView>& lines, int titleSpacing);
// A wrapping label centred in its row: one line when the room allows,
// never wider than maxWidth, wrapping (never cut) below that.
QHBoxLayout* centredLine(QLabel* text, int maxWidth);
QFrame* divider();

// A frameless vertical scroll area over the content, with the quiet scroll
// bar. Fitted, it asks for the content's whole height (so what follows it
// sits right under a short list) and shrinks, scrolling, when room is short.
QScrollArea* makeScrollArea(QWidget* content, bool fitted = false);

// Runs `handler` each time the widget is shown, moved or resized (the
// handler lives as long as the widget).
void onGeometryChange(QWidget* widget, std::function<void()> handler);
// The nearest scroll area the widget lies in, or none.
QScrollArea* enclosingScrollArea(QWidget* widget);

}  // namespace korvani::onboarding
