#include "Insights/AnalyticsSyncBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Insights/ViewKit.h"
#include "KorvaniTexts.h"
#include "Theme/Palette.h"
#include "Theme/SmallViews.h"
#include "Theme/TextStyles.h"

using korvani::TextStyle;
using korvani::textFont;
namespace palette = korvani::palette;
namespace viewkit = korvani::viewkit;

// ---- AnalyticsSyncBanner --------------------------------------------------------------

AnalyticsSyncBanner::AnalyticsSyncBanner(QWidget* parent) : korvani::CardSurface(12, parent) {
    setObjectName(QStringLiteral("analyticsSyncBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(viewkit::makeSymbol(QStringLiteral("clock.arrow.circlepath"), 20, palette::warning(),
                                       QStringLiteral("analyticsBannerIcon"), this),
                   0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(viewkit::makeLabel(texts::overview::analyticsBannerTitle.toString(), textFont(TextStyle::headline),
                                        palette::textPrimary(), QStringLiteral("analyticsBannerTitle"), this));
    auto* body = viewkit::makeLabel(texts::overview::analyticsBannerBody.toString(), textFont(TextStyle::caption),
                                    palette::textSecondary(), QStringLiteral("analyticsBannerBody"), this);
    body->setWordWrap(true);
    lines->addWidget(body);
    row->addLayout(lines, 1);
    row->addSpacing(8);
}

