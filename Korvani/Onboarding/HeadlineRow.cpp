/*
 * Paints the headline by hand as lead text, mark and trailing text on one line. naturalWidth
 * measures it at full size, fitScale turns that and the current width into one factor, and
 * paintEvent applies the factor to font, gaps and mark alike. Nothing is cached, so a new width
 * takes effect at the next paint.
 */
#include "Onboarding/HeadlineRow.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "KorvaniTexts.h"
#include "Onboarding/OnboardingPainting.h"
#include "Onboarding/OnboardingStyle.h"
#include "Shared/Qs.h"
#include "Theme/AssetPainting.h"
#include "Theme/Palette.h"

namespace korvani::onboarding {

using shared::qs;

namespace {
constexpr int kHeadlineSize = 28;
constexpr double kHeadlineSpacing = 8;
constexpr double kMarkSize = 32;

QFont headlineFont(double scale) {
    QFont f = style::display(kHeadlineSize, QFont::Bold, -0.56 * scale);
    // Whole pixels only: scale 0.7 gives 28 * 0.7 = 19.6, drawn at 20.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(kHeadlineSize * scale))));
    return f;
}

// The App Store Connect mark (a neutral glyph of ours) with its soft shadow.
void paintConnectMark(QPainter& p, const QRectF& r) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    softShadow(p, r, 7, 0.08, 2, 1);
    korvani::theme::paintAsset(p, r, QStringLiteral("AppStoreConnectMark"), false);
    p.restore();
}
}  // namespace

HeadlineRow::HeadlineRow(QWidget* parent) : QWidget(parent) {
    setAccessibleName(qs(texts::product::welcomeHeadline));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(40);
}

double HeadlineRow::naturalWidth() const {
    const QFontMetricsF fm(headlineFont(1.0));
    return fm.horizontalAdvance(qs(texts::onboarding::headlineLead)) + kHeadlineSpacing + kMarkSize +
           kHeadlineSpacing + fm.horizontalAdvance(qs(texts::onboarding::headlineTrail));
}

// The mark and its two gaps keep the divisor at 48 or more even with empty texts. For a natural
// width of 400, a width of 300 gives 0.75, while 200 gives 0.5 and is raised to 0.7.
double HeadlineRow::fitScale() const { return std::clamp(width() / naturalWidth(), 0.7, 1.0); }

QSize HeadlineRow::sizeHint() const { return {static_cast<int>(std::ceil(naturalWidth())), 40}; }

void HeadlineRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double scale = fitScale();
    const QFont font = headlineFont(scale);
    const QFontMetricsF fm(font);
    const QString lead = qs(texts::onboarding::headlineLead);
    const QString trail = qs(texts::onboarding::headlineTrail);
    const double mark = kMarkSize * scale;
    const double gap = kHeadlineSpacing * scale;
    const double total = fm.horizontalAdvance(lead) + gap + mark + gap + fm.horizontalAdvance(trail);
    double x = (width() - total) / 2;  // may start left of 0 below the floor: clipped, never wrapped
    const double cy = height() / 2.0;
    // Centres the span from ascent to descent: at height 40 with ascent 26 and descent 6 the
    // baseline is 20 + 10 = 30, so the text runs from 4 to 36.
    const double baseline = cy + (fm.ascent() - fm.descent()) / 2;
    p.setFont(font);
    p.setPen(korvani::theme::palette::textPrimary());
    p.drawText(QPointF(x, baseline), lead);
    x += fm.horizontalAdvance(lead) + gap;
    paintConnectMark(p, QRectF(x, cy - mark / 2, mark, mark));
    x += mark + gap;
    p.drawText(QPointF(x, baseline), trail);
}

}  // namespace korvani::onboarding
