/*
 * Paints a decorative stage: a drawn dashboard in the middle and up to four sample prompt cards
 * floating over its corners. One running clock, read through seconds(), drives both the entrance
 * and the floating. playEntrance() and showFinal() set m_visible and m_entranceStart, from which
 * the progress methods compute spring values at each paint. The frame timer only requests repaints
 * and runs while the widget is visible and animations are on. cardHeight() is shared by the layout
 * and the painting, so both must agree on fonts and spacing.
 */
#include "Onboarding/WelcomeStage.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>

#include "KorvaniTexts.h"
#include "Onboarding/OnboardingMotion.h"
#include "Onboarding/OnboardingPainting.h"
#include "Onboarding/OnboardingStyle.h"
#include "Shared/Qs.h"
#include "Theme/Palette.h"
#include "core/SamplePrompts.h"

namespace korvani::onboarding {

using shared::qs;

namespace {

// Cubic easing from 0 to 1, slow at both ends: 0.25 gives 0.0625, 0.5 gives 0.5 and 0.75 gives
// 0.9375.
double easeInOut(double x) { return x < 0.5 ? 4 * x * x * x : 1 - std::pow(-2 * x + 2, 3) / 2; }

constexpr double kCardWidth = 268;
constexpr double kStageHeight = WelcomeStage::kFullHeight;
// Rotation of each card in degrees, by card index; positive values turn clockwise.
constexpr std::array<double, 4> kTilt = {-3.0, 3.5, 2.5, -3.0};

}  // namespace

WelcomeStage::WelcomeStage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("welcomeStage"));
    setAccessibleName(qs(texts::onboarding::previewAccessibleName));
    QStringList prompts;
    // The cards are only painted, so their words are also given to assistive tools, one prompt per
    // line.
    for (const auto& prompt : qelt::SamplePrompts::featured()) {
        prompts << QString::fromStdString(prompt.shortLabel) + QStringLiteral(": ") +
                       QString::fromStdString(prompt.prompt);
    }
    setAccessibleDescription(prompts.join(QLatin1Char('\n')));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(kStageHeight));
    m_clock.start();
    // About 60 repaints a second. The timer is started by updateTimer(), not here.
    m_frame.setInterval(16);
    connect(&m_frame, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QSize WelcomeStage::sizeHint() const { return {860, height()}; }
// Wide enough for two cards side by side with a gap of 24: 268 * 2 + 24 = 560.
QSize WelcomeStage::minimumSizeHint() const { return {static_cast<int>(kCardWidth * 2 + 24), height()}; }

int WelcomeStage::minimumStageHeight() const {
    // Each column holds a card at the top and one at the bottom; with their
    // insets, the float and the tilt's reach they must not touch.
    constexpr double kClearance = 24;
    // Cards 0 and 2 share the left column, 1 and 3 the right, and the outer numbers are the insets
    // used in paintCard. With every card 100 high, left is 232 and right is 240, so the stage
    // needs 240. A missing card counts as 0.
    const double left = 4 + cardHeight(0) + kClearance + cardHeight(2) + 4;
    const double right = 12 + cardHeight(1) + kClearance + cardHeight(3) + 4;
    return std::min(static_cast<int>(kStageHeight), static_cast<int>(std::ceil(std::max(left, right))));
}

void WelcomeStage::fitHeight(int available) {
    // minimumStageHeight() never exceeds kStageHeight, which keeps the bounds in the order
    // std::clamp requires.
    const int h = std::clamp(available, minimumStageHeight(), static_cast<int>(kStageHeight));
    // The minimum is compared too, because the current height can match while the fixed constraint
    // is still a different one.
    if (h != height() || minimumHeight() != h) setFixedHeight(h);
}

double WelcomeStage::seconds() const { return static_cast<double>(m_clock.nsecsElapsed()) / 1e9; }

void WelcomeStage::playEntrance() {
    if (!animationsEnabled()) {
        showFinal();
        return;
    }
    m_visible = false;
    // With no start time both progress methods return 0: the cards are fully transparent and the
    // preview waits at opacity 0.4 and scale 0.96.
    m_entranceStart.reset();
    Q_EMIT promptsVisibleChanged(false);
    update();
    QPointer<WelcomeStage> self(this);
    // The entrance begins after a pause of 150 ms. Its start time is taken inside the callback, so
    // the springs count from the moment the prompts become visible.
    QTimer::singleShot(150, this, [self] {
        if (!self) return;
        self->m_visible = true;
        self->m_entranceStart = self->seconds();
        Q_EMIT self->promptsVisibleChanged(true);
        self->updateTimer();
    });
    updateTimer();
}

void WelcomeStage::showFinal() {
    const bool changed = !m_visible;
    m_visible = true;
    // Even the last card's delay of 0.54 s lies far in the past, so the springs are evaluated near
    // their end.
    m_entranceStart = seconds() - 100.0;  // long settled
    if (changed) Q_EMIT promptsVisibleChanged(true);
    updateTimer();
    // Needed because with animations off the frame timer doesn't run, and nothing else here would
    // request a repaint.
    update();
}

double WelcomeStage::previewProgress() const {
    if (!m_visible || !m_entranceStart) return 0;
    return springProgress(seconds() - *m_entranceStart, 0.55, 0.82);
}

double WelcomeStage::cardProgress(int index) const {
    if (!m_visible || !m_entranceStart) return 0;
    // The cards follow one another 0.12 s apart: card 0 starts at 0.18 s and card 3 at 0.54 s.
    // Until then the time passed to the spring is negative.
    return springProgress(seconds() - *m_entranceStart - (0.18 + 0.12 * index), 0.55, 0.78);
}

void WelcomeStage::showEvent(QShowEvent*) { updateTimer(); }
void WelcomeStage::hideEvent(QHideEvent*) { m_frame.stop(); }

void WelcomeStage::updateTimer() {
    // The cards float for as long as they are on screen.
    if (animationsEnabled() && isVisible()) {
        // Starting an active QTimer restarts its interval, so a running one is left alone.
        if (!m_frame.isActive()) m_frame.start();
    } else {
        m_frame.stop();
    }
}

void WelcomeStage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF stage = rect();
    const double t = seconds();
    // Painted first so the cards lie on top. The spring may go past 1, and the limit of 1.2 keeps
    // the preview's scale at or below 1.008.
    paintPreview(p, stage, std::clamp(previewProgress(), 0.0, 1.2));
    // Bounded by four, the size of kTilt, and by the number of prompts, since paintCard indexes
    // both without checking.
    for (int i = 0; i < 4 && i < static_cast<int>(qelt::SamplePrompts::featured().size()); ++i) {
        paintCard(p, i, stage, cardProgress(i), t);
    }
}

void WelcomeStage::paintPreview(QPainter& p, const QRectF& stage, double progress) {
    // Our own picture of the dashboard, 16:10, at most 620 wide, fit to the stage.
    double w = std::min(620.0, stage.width());
    double h = w * 10.0 / 16.0;
    // Too tall at full width, so the height decides: a stage of 860 by 300 first gives 620 by
    // 387.5, then 480 by 300.
    if (h > stage.height()) {
        h = stage.height();
        w = h * 16.0 / 10.0;
    }
    const double scale = 0.96 + 0.04 * progress;
    const double opacity = std::clamp(0.4 + 0.6 * progress, 0.0, 1.0);
    p.save();
    // The origin moves to the stage's centre and the rectangle is laid out around it, so scaling
    // leaves the centre in place.
    p.translate(stage.center());
    p.scale(scale, scale);
    const QRectF r(-w / 2, -h / 2, w, h);
    p.setOpacity(opacity);
    softShadow(p, r, 12, 0.12, 18, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 56));
    p.drawRoundedRect(r, 12, 12);
    QPainterPath clip;
    clip.addRoundedRect(r, 12, 12);
    // Keeps the square corners of the background and sidebar inside the rounded frame.
    p.setClipPath(clip);
    p.fillRect(r, QColor(0x12, 0x15, 0x1C));
    // Sidebar with the app list.
    const QRectF side(r.left(), r.top(), w * 0.22, h);
    p.fillRect(side, korvani::theme::palette::surface());
    for (int i = 0; i < 5; ++i) {
        const QRectF row(side.left() + w * 0.02, side.top() + h * (0.14 + 0.09 * i), side.width() - w * 0.04, h * 0.06);
        p.setBrush(i == 1 ? korvani::theme::palette::accentWash() : QColor(0x1E, 0x23, 0x2E));
        p.drawRoundedRect(row, 4, 4);
    }
    const double left = side.right() + w * 0.03;
    const double inner = r.right() - w * 0.03 - left;
    // Title bar line and four metric cards.
    p.setBrush(QColor(0x2A, 0x30, 0x3D));
    p.drawRoundedRect(QRectF(left, r.top() + h * 0.07, inner * 0.4, h * 0.05), 3, 3);
    const std::array<QColor, 4> accents = {korvani::theme::palette::accent(), korvani::theme::palette::success(), korvani::theme::palette::warning(), korvani::theme::palette::accent()};
    for (int i = 0; i < 4; ++i) {
        // Four equal cards with three gaps of 2% of the width. At w = 600, inner is 432 and each
        // gap 12, so a card is (432 - 36) / 4 = 99 wide.
        const double cw = (inner - 3 * w * 0.02) / 4;
        const QRectF card(left + i * (cw + w * 0.02), r.top() + h * 0.17, cw, h * 0.2);
        fillRounded(p, card, 8, korvani::theme::palette::surface(), korvani::theme::palette::surfaceBorder());
        p.setPen(Qt::NoPen);
        p.setBrush(accents[static_cast<std::size_t>(i)]);
        p.drawRoundedRect(QRectF(card.left() + cw * 0.12, card.top() + card.height() * 0.5, cw * 0.5,
                                 card.height() * 0.2),
                          3, 3);
    }
    // A chart panel with a rising line.
    const QRectF chart(left, r.top() + h * 0.42, inner, h * 0.5);
    fillRounded(p, chart, 8, korvani::theme::palette::surface(), korvani::theme::palette::surfaceBorder());
    QPainterPath line;
    // Fractions of the panel's height measured from its top, so falling values draw a rising line.
    const std::array<double, 9> ys = {0.7, 0.62, 0.66, 0.5, 0.54, 0.4, 0.44, 0.3, 0.22};
    for (std::size_t i = 0; i < ys.size(); ++i) {
        const QPointF pt(chart.left() + chart.width() * (0.06 + 0.88 * i / (ys.size() - 1)),
                         chart.top() + chart.height() * ys[i]);
        if (i == 0) line.moveTo(pt); else line.lineTo(pt);
    }
    p.setPen(QPen(korvani::theme::palette::accent(), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);
    // Clipping ends before the border is drawn, so the clip can't trim its edge. The half-pixel
    // inset keeps the one-pixel stroke inside the frame.
    p.setClipping(false);
    p.setPen(QPen(korvani::theme::palette::surfaceBorder(), 1));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
    p.restore();
}

// Repeats the fonts, padding and quotation marks of paintCard; a change in one must be made in the
// other. With a label row of 16 and two body lines totalling 40, the result is 16 + 16 + 8 + 40 +
// 16 = 96. An index without a prompt gives 0.
double WelcomeStage::cardHeight(int index) const {
    const auto& featured = qelt::SamplePrompts::featured();
    if (index < 0 || index >= static_cast<int>(featured.size())) return 0;
    const QString body = QStringLiteral("\u201C") +
                         QString::fromStdString(featured[static_cast<std::size_t>(index)].prompt) +
                         QStringLiteral("\u201D");
    const QFontMetricsF lfm(style::text(style::TextStyle::Subheadline, QFont::DemiBold));
    const QFontMetricsF bfm(style::display(14, QFont::Medium));
    const double pad = 16;
    const double rowH = std::max(lfm.height(), 12.0);
    // The height of 1e4 is just ample room, so only the width of 236 decides where the text wraps.
    const QRectF bodyBounds = bfm.boundingRect(QRectF(0, 0, kCardWidth - 2 * pad, 1e4),
                                               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, body);
    const double bodyH = std::min(bodyBounds.height(), bfm.lineSpacing() * 4);  // four lines at most
    return pad + rowH + 8 + bodyH + pad;
}

void WelcomeStage::paintCard(QPainter& p, int index, const QRectF& stage, double progress, double t) {
    const auto& prompt = qelt::SamplePrompts::featured()[static_cast<std::size_t>(index)];
    const QString label = QString::fromStdString(prompt.shortLabel);
    const QString body = QStringLiteral("\u201C") + QString::fromStdString(prompt.prompt) + QStringLiteral("\u201D");
    const QFont labelFont = style::text(style::TextStyle::Subheadline, QFont::DemiBold);
    const QFont bodyFont = style::display(14, QFont::Medium);
    const double pad = 16;
    const double inner = kCardWidth - 2 * pad;
    const QFontMetricsF lfm(labelFont);
    const double rowH = std::max(lfm.height(), 12.0);
    const double h = cardHeight(index);
    // Undoes the sum in cardHeight() to recover the body height, including its limit of four
    // lines. Longer text is clipped at the rectangle when drawn.
    const double bodyH = h - (pad + rowH + 8 + pad);

    // Even cards stand at the left edge and odd ones at the right; the first two hang from the
    // top, the others rest at the bottom.
    double x = index % 2 == 0 ? stage.left() : stage.right() - kCardWidth;
    double y = 0;
    switch (index) {
    case 0: y = stage.top() + 4; break;
    case 1: y = stage.top() + 12; break;
    default: y = stage.bottom() - 4 - h; break;
    }
    // Float: between 3 down and 3 up, easing, for as long as shown.
    double bob = 0;
    if (animationsEnabled()) {
        const double period = 2.2 + 0.25 * index;
        // One cycle is a way up and a way back. For card 0 the period is 2.2 s: the offset is 3 at
        // 0 s, 0 at 1.1 s, -3 at 2.2 s and 3 again at 4.4 s. Each card's period differs, so they
        // drift out of step.
        const double phase = std::fmod(t, 2 * period);
        bob = phase < period ? 3 - 6 * easeInOut(phase / period) : -3 + 6 * easeInOut((phase - period) / period);
    }
    // A card enters from 16 below its place. Progress above 1 lifts it slightly past it, while the
    // opacity below is clamped to 1.
    const double entranceOffset = 16 * (1 - progress);
    y += bob + entranceOffset;

    p.save();
    p.setOpacity(std::clamp(progress, 0.0, 1.0));
    const QRectF box(x, y, kCardWidth, h);
    // Moves the origin to the card's centre and back, so the card tilts about its middle rather
    // than the stage's corner.
    p.translate(box.center());
    p.rotate(kTilt[static_cast<std::size_t>(index)]);
    p.translate(-box.center());
    softShadow(p, box, 12, 0.18, 14, 6);
    fillRounded(p, box, 12, korvani::theme::palette::surface(), korvani::theme::palette::surfaceBorder());
    const double iconSize = 12;
    style::drawSymbol(p, style::Symbol::Sparkles,
                      QRectF(box.left() + pad, box.top() + pad + (rowH - iconSize) / 2, iconSize, iconSize),
                      korvani::theme::palette::accent());
    p.setPen(korvani::theme::palette::accent());
    p.setFont(labelFont);
    p.drawText(QRectF(box.left() + pad + iconSize + 7, box.top() + pad, inner - iconSize - 7, rowH),
               Qt::AlignLeft | Qt::AlignVCenter, label);
    p.setPen(korvani::theme::palette::textPrimary());
    p.setFont(bodyFont);
    p.drawText(QRectF(box.left() + pad, box.top() + pad + rowH + 8, inner, bodyH),
               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, body);
    p.restore();
}

}  // namespace korvani::onboarding
