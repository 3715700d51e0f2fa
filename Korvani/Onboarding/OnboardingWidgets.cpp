/*
 * Builds the wizard's self-painted widgets and the small factories its pages use. WelcomeStage
 * runs on one clock: playEntrance and showFinal record a start time on it, a frame timer asks for
 * repaints, and each paint works out scale, opacity and position from the time passed. PEMDropView
 * takes a key file from a drop, a click or a key press; all three end in loadFirstOf, which reads
 * the file off the UI thread, hands the text to the m_onKeyRead handler and then emits
 * readFinished. Painted text is repeated as accessible names, since screen readers cannot see it.
 */
#include "Onboarding/OnboardingWidgets.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainterPath>
#include <QStandardPaths>
#include <QVariantAnimation>

#include <algorithm>
#include <memory>
#include <atomic>
#include <cmath>
#include <vector>

#include "KorvaniTexts.h"
#include "Theme/AssetPainting.h"
#include "Theme/Palette.h"
#include "Onboarding/OnboardingLogic.h"
#include "Shared/OffUIThread.h"
#include "core/ProductTexts.h"
#include "core/SamplePrompts.h"

namespace onboarding {

namespace {

// Seeded from the theme's switch on first use and not read from it again; after that
// setAnimationsEnabled alone changes it.
std::atomic<int>& animationSwitch() {
    static std::atomic<int> value{korvani::theme::animationsEnabled() ? 1 : 0};
    return value;
}

QString tr8(QStringView s) { return s.toString(); }

// Leaves the painter's pen and brush changed, so a caller that goes on drawing must set its own
// again.
void fillRounded(QPainter& p, const QRectF& r, double radius, const QColor& fill, const QColor& border,
                 double borderWidth = 1.0, Qt::PenStyle penStyle = Qt::SolidLine) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    if (border.alpha() == 0) return;
    QPen pen(border, borderWidth, penStyle);
    // Dash lengths count in pen widths, so dividing keeps them at 6 pixels: a 1.5 wide border gets
    // dashes and gaps of 4 units.
    if (penStyle == Qt::DashLine) pen.setDashPattern({6.0 / borderWidth, 6.0 / borderWidth});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Half of a pen's width falls outside its path. A 1.5 border on a radius of 12 therefore moves
    // in by 0.75 and uses a radius of 11.25.
    const double inset = borderWidth / 2;
    p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
}

// A soft shadow: a few widening, fading copies of the shape.
void softShadow(QPainter& p, const QRectF& r, double radius, double opacity, double blur, double dy) {
    p.save();
    p.setPen(Qt::NoPen);
    const int steps = 6;
    // Goes from the widest copy to the narrowest: with a blur of 18 the first reaches 9 pixels
    // past each side and the last 1.5. Their overlap makes the shadow darkest near the shape.
    for (int i = steps; i >= 1; --i) {
        const double grow = blur * i / steps;
        // The alpha is cut to a whole number, so 0.18 gives 7 per layer, and an opacity below
        // about 0.024 would draw nothing.
        p.setBrush(QColor(0, 0, 0, static_cast<int>(255 * opacity / steps)));
        p.drawRoundedRect(r.translated(0, dy).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), radius + grow / 2,
                          radius + grow / 2);
    }
    p.restore();
}

// Cubic easing for x from 0 to 1: 0.25 gives 0.0625, 0.5 gives 0.5 and 0.75 gives 0.9375, so
// motion is slow at both ends and the halves meet without a jump.
double easeInOut(double x) { return x < 0.5 ? 4 * x * x * x : 1 - std::pow(-2 * x + 2, 3) / 2; }

// Used both to measure the wrapped text and to draw it; the two must agree or lines would break
// differently from the height worked out.
constexpr double kCardWidth = 268;
constexpr double kStageHeight = WelcomeStage::kFullHeight;
// Degrees by card index, positive turning clockwise. Drawing a fifth card would need a fifth
// entry.
constexpr std::array<double, 4> kTilt = {-3.0, 3.5, 2.5, -3.0};

}  // namespace

// The label has no parent yet; a layout or parent must take it over.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap, const QString& objectName) {
    auto* l = new QLabel(text);
    l->setFont(font);
    l->setStyleSheet(style::labelStyle(colour));
    l->setWordWrap(wrap);
    // Without this QLabel guesses the format, and text that looks like markup would be rendered
    // instead of shown as written.
    l->setTextFormat(Qt::PlainText);
    if (!objectName.isEmpty()) l->setObjectName(objectName);
    return l;
}

QPushButton* borderedButton(const QString& title, style::Symbol symbol, const QString& objectName) {
    auto* b = new QPushButton(style::symbolIcon(symbol, korvani::theme::palette::textPrimary()), title);
    b->setObjectName(objectName);
    b->setStyleSheet(style::borderedButtonStyle());
    b->setCursor(Qt::PointingHandCursor);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

namespace {
// QScrollArea caps its own size hint, so a tall page would ask for less height than it needs. This
// asks for the content's full height plus the frame on both sides, and keeps the base class's
// width.
class FittedScrollArea final : public QScrollArea {
public:
    QSize sizeHint() const override {
        QSize size = QScrollArea::sizeHint();
        if (widget()) size.setHeight(widget()->sizeHint().height() + 2 * frameWidth());
        return size;
    }
};
}  // namespace

// The area becomes the owner of content and deletes it.
QScrollArea* makeScrollArea(QWidget* content, bool fitted) {
    QScrollArea* area = fitted ? new FittedScrollArea : new QScrollArea;
    area->setWidget(content);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(style::scrollAreaStyle());
    area->viewport()->setAutoFillBackground(false);
    // Must come after setWidget, which turns the content's background filling on; otherwise an
    // opaque page would cover what lies behind it.
    content->setAutoFillBackground(false);
    return area;
}

namespace {
// Runs a handler when the watched object gets one of the listed events. The hook is a child of
// that object, so it is deleted with it and needs no other owner.
class EventHook final : public QObject {
public:
    EventHook(QObject* watched, std::initializer_list<QEvent::Type> types, std::function<void()> handler)
        : QObject(watched), m_types(types), m_handler(std::move(handler)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The handler runs before the widget's own event code, and returning false lets the event
        // go on to it.
        if (std::find(m_types.begin(), m_types.end(), event->type()) != m_types.end()) m_handler();
        return false;
    }

private:
    std::vector<QEvent::Type> m_types;
    std::function<void()> m_handler;
};
}  // namespace

// There is no way to remove a handler: it lasts as long as the widget, and a second call adds
// another that runs as well.
void onGeometryChange(QWidget* widget, std::function<void()> handler) {
    new EventHook(widget, {QEvent::Resize, QEvent::Move, QEvent::Show}, std::move(handler));
}

// The search starts at the parent, so a scroll area passed in does not find itself. The nearest
// one wins; a null widget or no match gives null.
QScrollArea* enclosingScrollArea(QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
    }
    return nullptr;
}

bool animationsEnabled() { return animationSwitch().load() != 0; }
void setAnimationsEnabled(bool on) { animationSwitch().store(on ? 1 : 0); }

// A zero or negative time gives 0, which lets callers subtract a delay without a check. The curve
// passes 1 before settling, by about 2 percent at a damping of 0.78, so uses that cannot exceed 1
// must clamp it. Damping has to be below 1, or omegaD is not a positive number to divide by.
double springProgress(double t, double response, double damping) {
    if (t <= 0) return 0;
    const double omega = 2 * M_PI / response;
    const double decay = std::exp(-damping * omega * t);
    const double omegaD = omega * std::sqrt(1 - damping * damping);
    return 1 - decay * (std::cos(omegaD * t) + damping * omega / omegaD * std::sin(omegaD * t));
}

// ---- CardFrame, SymbolView, NumberBadge ----------------------------

CardFrame::CardFrame(QColor fill, QColor border, double radius, QWidget* parent)
    : QFrame(parent), m_fill(fill), m_border(border), m_radius(radius) {}

// QFrame's own painting is not called, so a frame shape set on this widget would not show.
void CardFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, rect(), m_radius, m_fill, m_border);
}

SymbolView::SymbolView(style::Symbol symbol, QColor colour, int size, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_colour(colour) {
    setFixedSize(size, size);
}

// The size was fixed in the constructor, so a repaint is enough and no layout pass follows.
void SymbolView::setSymbol(style::Symbol symbol, QColor colour) {
    m_symbol = symbol;
    m_colour = colour;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    style::drawSymbol(p, m_symbol, rect(), m_colour);
}

NumberBadge::NumberBadge(int number, int diameter, QColor fill, QColor textColour, QWidget* parent)
    : QWidget(parent), m_number(number), m_fill(fill), m_text(textColour) {
    setFixedSize(diameter, diameter);
}

void NumberBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_fill);
    p.drawEllipse(rect());
    p.setPen(m_text);
    p.setFont(style::text(style::TextStyle::Caption, QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
}

// ---- HeadlineRow ----------------------------------------------------------------------

namespace {
constexpr int kHeadlineSize = 28;
constexpr double kHeadlineSpacing = 8;
constexpr double kMarkSize = 32;

// The letter spacing shrinks with the text. At the smallest scale, 0.7, 28 pixels become 19.6 and
// round to 20; the floor of 1 is there because a font's pixel size must be positive.
QFont headlineFont(double scale) {
    QFont f = style::display(kHeadlineSize, QFont::Bold, -0.56 * scale);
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

// The headline is painted, not a label, so its words are given to screen readers here. The length
// is passed explicitly rather than relying on a terminating zero.
HeadlineRow::HeadlineRow(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QString::fromUtf8(qelt::QeltCopy::welcomeHeadline.data(),
                                        static_cast<qsizetype>(qelt::QeltCopy::welcomeHeadline.size())));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(40);
}

// Adds up the same parts as paintEvent at full scale; a part added in one place must be added in
// the other, or the fit will be wrong.
double HeadlineRow::naturalWidth() const {
    const QFontMetricsF fm(headlineFont(1.0));
    return fm.horizontalAdvance(tr8(texts::onboarding::headlineLead)) + kHeadlineSpacing + kMarkSize +
           kHeadlineSpacing + fm.horizontalAdvance(tr8(texts::onboarding::headlineTrail));
}

// With a natural width of 500, a width of 450 scales to 0.9, 300 stops at the floor of 0.7, and
// 800 stays at 1.
double HeadlineRow::fitScale() const { return std::clamp(width() / naturalWidth(), 0.7, 1.0); }

QSize HeadlineRow::sizeHint() const { return {static_cast<int>(std::ceil(naturalWidth())), 40}; }

void HeadlineRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double scale = fitScale();
    const QFont font = headlineFont(scale);
    const QFontMetricsF fm(font);
    const QString lead = tr8(texts::onboarding::headlineLead);
    const QString trail = tr8(texts::onboarding::headlineTrail);
    const double mark = kMarkSize * scale;
    const double gap = kHeadlineSpacing * scale;
    // Measured again with the scaled font, because rounding its pixel size makes the text slightly
    // wider or narrower than the scale predicts.
    const double total = fm.horizontalAdvance(lead) + gap + mark + gap + fm.horizontalAdvance(trail);
    double x = (width() - total) / 2;  // may start left of 0 below the floor: clipped, never wrapped
    const double cy = height() / 2.0;
    // Centres the span from ascent to descent: with a centre of 20, an ascent of 26 and a descent
    // of 6 the baseline is 30, so the text runs from 4 to 36.
    const double baseline = cy + (fm.ascent() - fm.descent()) / 2;
    p.setFont(font);
    p.setPen(korvani::theme::palette::textPrimary());
    p.drawText(QPointF(x, baseline), lead);
    x += fm.horizontalAdvance(lead) + gap;
    paintConnectMark(p, QRectF(x, cy - mark / 2, mark, mark));
    x += mark + gap;
    p.drawText(QPointF(x, baseline), trail);
}

// ---- WelcomeStage ---------------------------------------------------------------------

WelcomeStage::WelcomeStage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("welcomeStage"));
    setAccessibleName(tr8(texts::onboarding::previewAccessibleName));
    QStringList prompts;
    for (const auto& prompt : qelt::SamplePrompts::featured()) {
        prompts << QString::fromStdString(prompt.shortLabel) + QStringLiteral(": ") +
                       QString::fromStdString(prompt.prompt);
    }
    setAccessibleDescription(prompts.join(QLatin1Char('\n')));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(kStageHeight));
    // This clock is the time base for both the entrance and the floating, and it runs on while the
    // stage is hidden. The frame timer, about 60 ticks a second, only asks for repaints.
    m_clock.start();
    m_frame.setInterval(16);
    connect(&m_frame, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QSize WelcomeStage::sizeHint() const { return {860, height()}; }
// Two card columns with 24 between them: 560 wide.
QSize WelcomeStage::minimumSizeHint() const { return {static_cast<int>(kCardWidth * 2 + 24), height()}; }

int WelcomeStage::minimumStageHeight() const {
    // Each column holds a card at the top and one at the bottom; with their
    // insets, the float and the tilt's reach they must not touch.
    constexpr double kClearance = 24;
    // Cards 0 and 2 share the left column, 1 and 3 the right; the 4 and 12 repeat the insets in
    // paintCard. With every card 110 high the left needs 252 and the right 260, so the result is
    // 260. A card that does not exist counts as 0.
    const double left = 4 + cardHeight(0) + kClearance + cardHeight(2) + 4;
    const double right = 12 + cardHeight(1) + kClearance + cardHeight(3) + 4;
    return std::min(static_cast<int>(kStageHeight), static_cast<int>(std::ceil(std::max(left, right))));
}

void WelcomeStage::fitHeight(int available) {
    // The bounds are in order because minimumStageHeight never returns more than kStageHeight, as
    // std::clamp requires.
    const int h = std::clamp(available, minimumStageHeight(), static_cast<int>(kStageHeight));
    // Setting the height only on a real change avoids needless layout passes. The minimum is
    // compared too, as a layout could have given the same height without it being fixed.
    if (h != height() || minimumHeight() != h) setFixedHeight(h);
}

double WelcomeStage::seconds() const { return static_cast<double>(m_clock.nsecsElapsed()) / 1e9; }

// Hides the cards, waits 150 ms, then starts the springs. With animations off it goes straight to
// the settled state.
void WelcomeStage::playEntrance() {
    if (!animationsEnabled()) {
        showFinal();
        return;
    }
    m_visible = false;
    m_entranceStart.reset();
    Q_EMIT promptsVisibleChanged(false);
    update();
    QPointer<WelcomeStage> self(this);
    // Passing this as the context cancels the call if the stage is destroyed first.
    QTimer::singleShot(150, this, [self] {
        if (!self) return;
        self->m_visible = true;
        // Taken when the wait ends, not when playEntrance was called, so the springs start from 0
        // in the first visible frame.
        self->m_entranceStart = self->seconds();
        Q_EMIT self->promptsVisibleChanged(true);
        self->updateTimer();
    });
    updateTimer();
}

// The signal goes out only if the cards were hidden, so calling this again does not repeat it.
void WelcomeStage::showFinal() {
    const bool changed = !m_visible;
    m_visible = true;
    // With a start 100 seconds back the springs have long since reached 1, so painting needs no
    // separate path for the final state.
    m_entranceStart = seconds() - 100.0;  // long settled
    if (changed) Q_EMIT promptsVisibleChanged(true);
    updateTimer();
    update();
}

double WelcomeStage::previewProgress() const {
    if (!m_visible || !m_entranceStart) return 0;
    return springProgress(seconds() - *m_entranceStart, 0.55, 0.82);
}

// The delays stagger the cards: 0.18 s for the first, then 0.30, 0.42 and 0.54. Until its delay is
// over a card's progress is 0 and it is fully transparent.
double WelcomeStage::cardProgress(int index) const {
    if (!m_visible || !m_entranceStart) return 0;
    return springProgress(seconds() - *m_entranceStart - (0.18 + 0.12 * index), 0.55, 0.78);
}

void WelcomeStage::showEvent(QShowEvent*) { updateTimer(); }
void WelcomeStage::hideEvent(QHideEvent*) { m_frame.stop(); }

void WelcomeStage::updateTimer() {
    // The cards float for as long as they are on screen.
    if (animationsEnabled() && isVisible()) {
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
    // The upper bound is above 1 so that the spring's overshoot still shows in the preview's
    // scale.
    paintPreview(p, stage, std::clamp(previewProgress(), 0.0, 1.2));
    // Stops at four cards, the number kTilt and the corner layout hold, or earlier if fewer
    // prompts are featured.
    for (int i = 0; i < 4 && i < static_cast<int>(qelt::SamplePrompts::featured().size()); ++i) {
        paintCard(p, i, stage, cardProgress(i), t);
    }
}

void WelcomeStage::paintPreview(QPainter& p, const QRectF& stage, double progress) {
    // Our own picture of the dashboard, 16:10, at most 620 wide, fit to the stage.
    double w = std::min(620.0, stage.width());
    // The width sets the size first and the height takes over if that is too tall: a stage of 700
    // by 300 starts at 620 by 387.5 and ends at 480 by 300.
    double h = w * 10.0 / 16.0;
    if (h > stage.height()) {
        h = stage.height();
        w = h * 16.0 / 10.0;
    }
    const double scale = 0.96 + 0.04 * progress;
    // At progress 0 the picture is already drawn at 0.4 opacity and 0.96 scale, so the stage is
    // not empty while the cards wait.
    const double opacity = std::clamp(0.4 + 0.6 * progress, 0.0, 1.0);
    p.save();
    // Moving the origin to the centre makes the scale grow from the middle rather than from a
    // corner.
    p.translate(stage.center());
    p.scale(scale, scale);
    const QRectF r(-w / 2, -h / 2, w, h);
    p.setOpacity(opacity);
    // Drawn before the clip is set, since a shadow reaches outside the picture and would be cut
    // off.
    softShadow(p, r, 12, 0.12, 18, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 56));
    p.drawRoundedRect(r, 12, 12);
    QPainterPath clip;
    clip.addRoundedRect(r, 12, 12);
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
        // Four cards and three gaps fill the inner width: a picture 620 wide leaves 446.4, gaps of
        // 12.4, and cards of 102.3.
        const double cw = (inner - 3 * w * 0.02) / 4;
        const QRectF card(left + i * (cw + w * 0.02), r.top() + h * 0.17, cw, h * 0.2);
        fillRounded(p, card, 8, korvani::theme::palette::surface(), korvani::theme::palette::surfaceBorder());
        // fillRounded left its border pen set, which would outline the accent bar.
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
    const std::array<double, 9> ys = {0.7, 0.62, 0.66, 0.5, 0.54, 0.4, 0.44, 0.3, 0.22};
    for (std::size_t i = 0; i < ys.size(); ++i) {
        // Points run from 6 to 94 percent of the panel's width. Heights are measured from the top,
        // so the falling numbers draw a rising line.
        const QPointF pt(chart.left() + chart.width() * (0.06 + 0.88 * i / (ys.size() - 1)),
                         chart.top() + chart.height() * ys[i]);
        if (i == 0) line.moveTo(pt); else line.lineTo(pt);
    }
    p.setPen(QPen(korvani::theme::palette::accent(), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);
    // The outline follows the clip's own edge, so it is drawn with clipping off to keep its
    // smoothed pixels whole.
    p.setClipping(false);
    p.setPen(QPen(korvani::theme::palette::surfaceBorder(), 1));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
    p.restore();
}

// An index without a prompt gives 0, which minimumStageHeight relies on. Otherwise the height is
// padding, label row, a gap of 8, body and padding: a row of 18 and a body of 68 give 126.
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
    // The height of 1e4 leaves the text free to wrap, so the result is its full height before the
    // four-line limit.
    const QRectF bodyBounds = bfm.boundingRect(QRectF(0, 0, kCardWidth - 2 * pad, 1e4),
                                               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, body);
    const double bodyH = std::min(bodyBounds.height(), bfm.lineSpacing() * 4);  // four lines at most
    return pad + rowH + 8 + bodyH + pad;
}

// The index must have a featured prompt and a tilt; paintEvent's loop sees to both.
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
    // Takes cardHeight's sum apart again, so a change to the padding, gap or row height has to be
    // made in both methods.
    const double bodyH = h - (pad + rowH + 8 + pad);

    // Even cards go to the left edge and odd ones to the right. Cards 0 and 1 hang from the top,
    // the others stand on the bottom.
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
        // Each card has its own pace, from 2.2 s one way for the first to 2.95 s for the fourth,
        // so they do not move in step.
        const double period = 2.2 + 0.25 * index;
        const double phase = std::fmod(t, 2 * period);
        // One cycle goes from 3 down to 3 up and back, and both halves meet at -3, so there is no
        // jump. Card 0 is in the middle at 1.1 s, halfway through its first half.
        bob = phase < period ? 3 - 6 * easeInOut(phase / period) : -3 + 6 * easeInOut((phase - period) / period);
    }
    // Cards rise into place from 16 pixels below. A progress of 1.02 lifts a card about 0.3 past
    // its place before it settles.
    const double entranceOffset = 16 * (1 - progress);
    y += bob + entranceOffset;

    p.save();
    p.setOpacity(std::clamp(progress, 0.0, 1.0));
    const QRectF box(x, y, kCardWidth, h);
    // Turns the card about its own centre; without the two moves it would swing around the
    // widget's top left corner.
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

// ---- PEMDropView ----------------------------------------------------------------------

PEMDropView::PEMDropView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pemDropView"));
    setAcceptDrops(true);
    // A button too: in the tab order, and a click, Enter or Space chooses a file.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(140);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text());
}

QSize PEMDropView::sizeHint() const { return {320, 140}; }

QString PEMDropView::text() const {
    return tr8(m_loaded ? texts::onboarding::dropLoaded : texts::onboarding::dropEmpty);
}

// The text depends on this state, so the accessible name is renewed with it. loadFirstOf does not
// call this; showing a key as loaded is left to the owner.
void PEMDropView::setLoaded(bool loaded) {
    m_loaded = loaded;
    setAccessibleName(text());
    update();
}

void PEMDropView::setTargeted(bool targeted) {
    if (m_targeted == targeted) return;
    m_targeted = targeted;
    const double target = targeted ? 1.15 : 1.0;
    if (!animationsEnabled()) {
        m_iconScale = target;
        update();
        return;
    }
    auto* anim = new QVariantAnimation(this);
    // Starts from the scale held at this moment rather than assuming the last move had finished.
    anim->setStartValue(m_iconScale);
    anim->setEndValue(target);
    anim->setDuration(200);
    anim->setEasingCurve(QEasingCurve::InOutQuad);
    connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_iconScale = v.toDouble();
        update();
    });
    // Each change of target makes a new animation, which deletes itself when done; as a child of
    // the view it also goes if the view does.
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    update();
}

void PEMDropView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus draws the outline in the accent, as a hovering file does.
    const bool accented = m_targeted || hasFocus();
    fillRounded(p, rect(), 12, m_targeted ? korvani::theme::palette::accentWash() : korvani::theme::palette::fieldBackground(),
                accented ? korvani::theme::palette::accent() : korvani::theme::palette::fieldBorder(), 1.5, Qt::DashLine);
    const QColor iconColour = m_loaded ? korvani::theme::palette::success() : (m_targeted ? korvani::theme::palette::accent() : korvani::theme::palette::textSecondary());
    const QFont font = style::text(style::TextStyle::Body);
    const QFontMetricsF fm(font);
    const double icon = 30;
    // The line wraps in a narrow zone rather than being cut.
    const QRectF textArea(12, 0, std::max(1, width() - 24), height());
    const double textHeight =
        fm.boundingRect(textArea, Qt::AlignHCenter | Qt::TextWordWrap, text()).height();
    // Icon, gap and text are centred as one block: a text 17 high gives 57 in all, so the icon
    // starts at 41.5 in a zone of 140.
    const double total = icon + 10 + textHeight;
    const double top = (height() - total) / 2;
    p.save();
    const QPointF c(width() / 2.0, top + icon / 2);
    // Scaling about the icon's centre lets it grow in place without moving the text below.
    p.translate(c);
    p.scale(m_iconScale, m_iconScale);
    style::drawSymbol(p, m_loaded ? style::Symbol::CheckCircle : style::Symbol::DocPlus,
                      QRectF(-icon / 2, -icon / 2, icon, icon), iconColour);
    p.restore();
    p.setFont(font);
    p.setPen(korvani::theme::palette::textSecondary());
    p.drawText(QRectF(textArea.left(), top + icon + 10, textArea.width(), textHeight),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text());
}

namespace {
// Any local file in the drag is enough to accept it, while firstLocalFile looks at the first URL
// alone; if that one is not local, the drop ends in readFinished(false).
bool offersFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return false;
    const auto urls = mime->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
}
}  // namespace

// Qt sends the drop only to a widget that accepted the drag on entry.
void PEMDropView::dragEnterEvent(QDragEnterEvent* event) {
    if (!offersFile(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setTargeted(true);
}

void PEMDropView::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargeted(false);
    event->accept();
}

void PEMDropView::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the highlight is taken off here.
    setTargeted(false);
    if (!event->mimeData() || !loadFirstOf(event->mimeData()->urls())) {
        event->ignore();
        return;
    }
    // Handled at once; the file is read afterwards.
    event->acceptProposedAction();
}

void PEMDropView::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

// Works like a button: the left button must go down on the zone and come up inside it, so dragging
// off before release cancels. The flag is cleared before the chooser opens.
void PEMDropView::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click) chooseFile();
}

void PEMDropView::keyPressEvent(QKeyEvent* event) {
    // The keypad's Enter carries the keypad modifier, so that one is masked out; with Ctrl, Shift
    // or Alt the key goes to the base class. Repeats from a held key do not choose again.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && !event->isAutoRepeat() &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Taken here, so Return chooses a file rather than pressing the wizard's button.
        event->accept();
        chooseFile();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PEMDropView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void PEMDropView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

// m_choosing stays set until the chooser calls back, so a chooser must answer on cancel too, or
// this zone would not open another.
void PEMDropView::chooseFile() {
    if (m_choosing || !m_chooser) return;  // one chooser at a time
    m_choosing = true;
    QPointer<PEMDropView> guard(this);
    m_chooser(this, [guard](std::optional<QString> path) {
        // The view can be destroyed while the chooser is open; the guard is then null and the
        // answer is dropped.
        if (!guard) return;
        guard->m_choosing = false;
        // The chosen file is read exactly as a dropped one.
        if (path && !path->isEmpty()) guard->loadFirstOf({QUrl::fromLocalFile(*path)});
    });
}

void PEMDropView::systemFileChooser(QWidget* parent, std::function<void(std::optional<QString>)> done) {
    // The key is usually where the browser saved it.
    QString start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Falls back to the home folder when the platform names no download folder or it does not
    // exist.
    if (start.isEmpty() || !QFileInfo(start).isDir()) start = QDir::homePath();
    auto* dialog = new QFileDialog(parent, tr8(texts::onboarding::chooseKeyTitle), start,
                                   tr8(texts::onboarding::chooseKeyFilter));
    dialog->setObjectName(QStringLiteral("keyFileChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Accepting a file sends both fileSelected and finished. The shared flag makes done run once,
    // with a path or with none on cancel; it depends on fileSelected coming first.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
        *answered = true;
        done(path);
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
        if (!*answered) done(std::nullopt);
    });
    // open() returns at once, so the answer comes through the signals and the dialog deletes
    // itself on closing.
    dialog->open();
}

// True means a read was started, not that it worked: a missing, oversized or non-local file is
// reported later through readFinished(false). Only an empty list gives false.
bool PEMDropView::loadFirstOf(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return false;
    const std::optional<QString> path = firstLocalFile(urls);
    // The worker captures just the path and touches no widget; the second function handles the
    // result for the view.
    korvani::runOffUIThread(
        this,
        [path]() -> std::shared_ptr<SecretText> {
            if (!path) return nullptr;
            auto text = readKeyFile(*path);
            if (!text) return nullptr;
            // SecretText cannot be copied, so a shared pointer carries it back, and its destructor
            // wipes the key if nobody takes it.
            auto key = std::make_shared<SecretText>();
            key->assign(std::move(*text));
            return key;  // dropped unread (and wiped) if the wizard has gone
        },
        [this](korvani::WorkResult<std::shared_ptr<SecretText>> result) {
            // Two things can be missing: the result may hold no value, or the value may be a null
            // pointer because the file was refused.
            const bool read = result.value && *result.value;
            // An empty file is read too: its empty text replaces the key.
            if (read && m_onKeyRead) m_onKeyRead((*result.value)->take());
            // Sent after the handler has run, so listeners find the new key already delivered.
            Q_EMIT readFinished(read);
        });
    return true;
}

}  // namespace onboarding
