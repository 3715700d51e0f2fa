/*
 * Builds a fixed notice card in its constructor: a symbol on the left and a title over a wrapped
 * body on the right. Texts and colours are read once, and nothing here changes them afterwards.
 */
#include "Insights/AnalyticsSyncBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Theme/CardSurface.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"

using korvani::theme::TextStyle;
using korvani::theme::textFont;
namespace palette = korvani::theme::palette;

namespace korvani::insights {

// ---- AnalyticsSyncBanner --------------------------------------------------------------

AnalyticsSyncBanner::AnalyticsSyncBanner(QWidget* parent) : theme::CardSurface(12, parent) {
    // The object names let style sheets and lookups find the card and its parts.
    setObjectName(QStringLiteral("analyticsSyncBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(theme::makeSymbol(QStringLiteral("clock.arrow.circlepath"), 20, palette::warning(),
                                     QStringLiteral("analyticsBannerIcon"), this),
                   0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(theme::makeLabel(texts::overview::analyticsBannerTitle.toString(), textFont(TextStyle::headline),
                                      palette::textPrimary(), QStringLiteral("analyticsBannerTitle"), this));
    auto* body = theme::makeLabel(texts::overview::analyticsBannerBody.toString(), textFont(TextStyle::caption),
                                  palette::textSecondary(), QStringLiteral("analyticsBannerBody"), this);
    // Without wrapping, the body's full length on one line would set the card's minimum width.
    body->setWordWrap(true);
    lines->addWidget(body);
    // The text column has the only stretch, so it takes all spare width.
    row->addLayout(lines, 1);
    row->addSpacing(8);
}

}  // namespace korvani::insights
