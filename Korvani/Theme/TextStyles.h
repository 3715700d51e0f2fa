#pragma once
// Text styles: the title face "Bricolage Grotesque" (bundled, loaded once at
// start) and the hierarchy of system text sizes the views name. Sizes are
// design points, used as pixel sizes.

#include <QFont>
#include <QString>

namespace korvani::theme {

enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

// Registers the bundled title face from the resources; returns the family a
// title font uses: "Bricolage Grotesque", or the system sans-serif when the
// face could not be loaded. Safe to call more than once.
QString loadBundledFonts();

// The family titles use (after loadBundledFonts()).
[[nodiscard]] QString titleFamily();

// The title face at `pointSize`, with `weight` and letter spacing `tracking`
// (in points, negative tightens).
[[nodiscard]] QFont titleFont(qreal pointSize, QFont::Weight weight = QFont::Bold, qreal tracking = 0);

// The system sans-serif in one of the named sizes; headline is semibold.
[[nodiscard]] QFont textFont(TextStyle style);
[[nodiscard]] QFont textFont(TextStyle style, QFont::Weight weight);

// The point size of a named style.
[[nodiscard]] qreal textSize(TextStyle style);

}  // namespace korvani::theme
