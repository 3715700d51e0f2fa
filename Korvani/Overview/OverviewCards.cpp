/*
 * Draws the cards of the Overview together with the small painted widgets they use: a switch, a
 * status pill with a breathing dot and a numbered badge. The cards share one pattern: the
 * constructor builds the widgets and connects presses to signals, and setInput copies a plain
 * input into them as often as it is called. The input alone decides what shows, so a press changes
 * a card lastingly only through the next input. The pill is the exception with a life of its own,
 * an animation that runs only while it is visible.
 */
#include "Overview/OverviewCards.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "Insights/ViewKit.h"
#include "KorvaniTexts.h"
#include "Overview/OverviewLogic.h"
#include "Theme/Icons.h"
#include "Theme/Palette.h"
#include "Theme/SmallViews.h"
#include "Theme/TextStyles.h"

using korvani::TextStyle;
using korvani::textFont;
using korvani::titleFont;
using korvani::viewkit::ButtonLook;
using korvani::viewkit::ControlSize;
namespace palette = korvani::palette;
namespace viewkit = korvani::viewkit;
namespace ov = korvani::overview;
namespace t = texts::overview;

namespace {

// A button whose face is a row of widgets (spinner, text, symbols).
QHBoxLayout* faceLayout(QPushButton* button) {
    // Constructing the layout with the button as parent installs it there, so widgets added later
    // become children of the button. A push button does not take its size hint from a layout,
    // which is why the setInput methods read the layout's hint and set a minimum themselves.
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(10, 3, 10, 3);
    row->setSpacing(6);
    return row;
}

// A label for such a face, created empty because setInput supplies the text. It lets mouse events
// through, so a press on the words still reaches the button below.
QLabel* faceLabel(const QString& name, QWidget* parent, const QColor& color, const QFont& font) {
    auto* label = viewkit::makeLabel({}, font, color, name, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

// ---- ToggleSwitch -----------------------------------------------------------------------

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    // A checkable button flips itself on a click and then emits clicked with the new state, which
    // is the value the card passes on.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // The switch can be reached with the Tab key, but a mouse click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
}

// At this size the track is 36 by 20 and the knob 16 across; painting derives both from the real
// size, so another size scales.
QSize ToggleSwitch::sizeHint() const {
    return {38, 22};
}

// Draws a rounded track and a round knob. At 38 by 22 the knob's left edge is at 3 when off and at
// 19 when on, 2 pixels inside the track either way.
void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Pulled in by one pixel so that the smoothed edge is not cut off at the widget's border.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = isChecked() ? palette::accent() : palette::fieldBorder();
    // Disabled keeps the on or off colour and only fades it, so the state can still be read.
    if (!isEnabled()) fill = viewkit::withAlpha(fill, 0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(200, 200, 200));
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

// ---- StatusPill -------------------------------------------------------------------------

StatusPill::StatusPill(QWidget* parent) : QWidget(parent), m_animation(new QVariantAnimation(this)) {
    // Set on the widget itself, because sizeHint and paintEvent both measure and draw with font().
    setFont(textFont(TextStyle::caption, QFont::DemiBold));
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    // The time for one direction; a full breath out and back takes 2400 ms.
    m_animation->setDuration(1200);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    // Forever, forth and back: the dot breathes.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_phase = v.toReal();
        update();
    });
    // One run goes a single way, from 0 to 1 or back. Reversing the direction at its end and
    // starting again joins the runs without a jump.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_animation->setDirection(m_animation->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                          : QAbstractAnimation::Forward);
        // Tested again at each turn, so the chain ends if the pulse was switched off or the pill
        // was hidden meanwhile.
        if (m_pulsing && isVisible()) m_animation->start();
    });
}

// Takes over label, colour and pulse together. It may be called with unchanged values on every
// redraw of the card.
void StatusPill::setStatus(const QString& label, const QColor& color, bool pulsing) {
    // Compared before the label is overwritten. Only the text affects the size hint, so a new
    // colour does not trigger a new layout.
    const bool sizeChanged = label != m_label;
    m_label = label;
    m_color = color;
    m_pulsing = pulsing;
    // With no tooltip of its own, the pill leaves a hover to its parent, so the card's tooltip
    // appears there.
    setToolTip({});
    if (sizeChanged) updateGeometry();
    updatePulse();
    update();
}

// Starts or stops the animation to match the current state, called after each status and whenever
// the pill appears. It needs a wanted pulse, a visible widget and animations switched on.
void StatusPill::updatePulse() {
    if (m_pulsing && isVisible() && korvani::animationsEnabled()) {
        // A running animation is left alone, so repeated updates do not disturb the rhythm.
        if (m_animation->state() != QAbstractAnimation::Running) m_animation->start();
    } else {
        m_animation->stop();
        // Phase 0 is the resting look, a dot of normal size in full colour; otherwise it would
        // freeze at whatever size it had.
        m_phase = 0;
    }
}

// A pulse requested while the pill was hidden starts here, since updatePulse does nothing for an
// invisible widget.
void StatusPill::showEvent(QShowEvent*) {
    updatePulse();
}

// Saves the repaints while nobody sees them. The wish to pulse is kept, so showEvent can resume
// it.
void StatusPill::hideEvent(QHideEvent*) {
    m_animation->stop();
}

// Adds up 9 for the left margin, 7 for the dot, 6 for the gap, the text and 9 on the right: a text
// 50 wide gives 81. paintEvent uses the same numbers, so both must change together.
QSize StatusPill::sizeHint() const {
    const QFontMetrics fm(font());
    return {9 + 7 + 6 + fm.horizontalAdvance(m_label) + 9, fm.height() + 8};
}

void StatusPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    // The background is the status colour itself at 14 percent, so a single colour sets the whole
    // pill.
    p.setBrush(viewkit::withAlpha(m_color, 0.14));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // At phase 1 the dot has grown from 7 to 8.75 across and faded to 75 percent.
    const qreal scale = 1.0 + 0.25 * m_phase;
    const qreal d = 7 * scale;
    // The centre stays at 12.5 whatever the size, so the dot grows evenly to all sides and never
    // pushes the text.
    const QPointF centre(9 + 3.5, r.center().y());
    p.setBrush(viewkit::withAlpha(m_color, 1.0 - 0.25 * m_phase));
    p.drawEllipse(centre, d / 2, d / 2);
    p.setPen(m_color);
    p.setFont(font());
    // The text starts at 22, which is margin, dot and gap. Its rectangle runs to the right edge,
    // so the margin there absorbs small differences in width.
    p.drawText(QRectF(9 + 7 + 6, 0, r.width() - 22, r.height()), Qt::AlignVCenter | Qt::AlignLeft, m_label);
}

// ---- SyncCard ---------------------------------------------------------------------------

SyncCard::SyncCard(QWidget* parent) : korvani::CardSurface(12, parent) {
    // One row: state symbol, two lines of text, then the two buttons. Only the widgets that
    // setInput changes are kept as members.
    setObjectName(QStringLiteral("syncCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    // Spinner and icon sit side by side in the layout, but setInput shows exactly one of them, so
    // they appear to share a place.
    m_spinner = new viewkit::Spinner(18, this);
    m_spinner->setObjectName(QStringLiteral("syncStateSpinner"));
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_icon = viewkit::makeSymbol(QStringLiteral("arrow.triangle.2.circlepath"), 20, palette::textSecondary(),
                                 QStringLiteral("syncStateIcon"), this);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    m_headline = viewkit::makeLabel({}, textFont(TextStyle::headline), palette::textPrimary(),
                                    QStringLiteral("syncHeadline"), this);
    m_summary = viewkit::makeLabel({}, textFont(TextStyle::subheadline), palette::textSecondary(),
                                   QStringLiteral("syncSummary"), this);
    m_summary->setWordWrap(true);
    lines->addWidget(m_headline);
    lines->addWidget(m_summary);
    // The texts take the spare width, which keeps the buttons at the right edge and lets the
    // summary wrap.
    row->addLayout(lines, 1);
    row->addSpacing(8);

    auto* openData = new QPushButton(t::openData.toString(), this);
    openData->setObjectName(QStringLiteral("openDataButton"));
    viewkit::styleButton(openData, ButtonLook::bordered);
    connect(openData, &QPushButton::clicked, this, &SyncCard::openDataRequested);
    row->addWidget(openData, 0, Qt::AlignVCenter);

    m_syncButton = new QPushButton(this);
    m_syncButton->setObjectName(QStringLiteral("syncButton"));
    viewkit::styleButton(m_syncButton, ButtonLook::prominent);
    auto* face = faceLayout(m_syncButton);
    m_buttonSpinner = new viewkit::Spinner(12, m_syncButton);
    // As with the title, presses on the spinner must go through to the button.
    m_buttonSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    face->addWidget(m_buttonSpinner);
    m_buttonTitle = faceLabel(QStringLiteral("syncButtonTitle"), m_syncButton, palette::onAccent(),
                              textFont(TextStyle::body, QFont::DemiBold));
    face->addWidget(m_buttonTitle);
    connect(m_syncButton, &QPushButton::clicked, this, &SyncCard::syncRequested);
    row->addWidget(m_syncButton, 0, Qt::AlignVCenter);

    // Ctrl+R presses the button, and so does nothing while it is disabled.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    // Works wherever the focus is within the window, not only inside this card.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, m_syncButton, [this] {
        // Going through click() means the shortcut and the mouse share one path to syncRequested.
        if (m_syncButton->isEnabled()) m_syncButton->click();
    });
}

// Applies one complete state. Texts and the enabled flag arrive ready made; only the choice of
// symbol and colours is made here.
void SyncCard::setInput(const Input& input) {
    m_spinner->setVisible(input.isSyncing);
    m_icon->setVisible(!input.isSyncing);
    // Chosen even while the spinner hides the icon, so the right symbol is there when the sync
    // ends. During a repeated sync with data present, the spinner shows and not the check.
    if (input.hasSyncedData) {
        viewkit::setSymbol(m_icon, QStringLiteral("checkmark.circle.fill"), 20, palette::success());
    } else {
        viewkit::setSymbol(m_icon, QStringLiteral("arrow.triangle.2.circlepath"), 20, palette::textSecondary());
    }
    m_headline->setText(input.headline);
    m_summary->setText(input.summary);
    m_buttonSpinner->setVisible(input.isSyncing);
    m_buttonTitle->setText(input.buttonTitle);
    m_syncButton->setAccessibleName(input.buttonTitle);  // the face draws the title
    m_syncButton->setEnabled(input.buttonEnabled);
    // The title is a label with a fixed colour, so disabling the button needs a matching colour
    // here.
    viewkit::setTextColor(m_buttonTitle, input.buttonEnabled ? palette::onAccent() : palette::textTertiary());
    // Comes after the title and spinner have changed, as the space they need depends on both.
    m_syncButton->setMinimumSize(m_syncButton->layout()->sizeHint());
}

// ---- GettingStartedCard ------------------------------------------------------------------

// A numbered circle, or a check once the step is done.
class StepBadge final : public QWidget {
public:
    // The fixed size is part of the card's geometry: the check mark's offset and the indent of the
    // quoted prompt both build on 22.
    StepBadge(int number, QWidget* parent) : QWidget(parent), m_number(number) { setFixedSize(22, 22); }
    void setDone(bool done) {
        m_done = done;
        update();
    }

protected:
    // Fills a circle and puts either the check or the number on it, depending on the last setDone.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_done ? palette::success() : palette::accent());
        p.drawEllipse(QRectF(rect()));
        if (m_done) {
            // Rendered for the screen's pixel ratio so that it stays sharp on dense displays.
            const QPixmap check = korvani::symbolPixmap(QStringLiteral("checkmark"), 12, Qt::white, devicePixelRatioF());
            // The offset centres the 12 wide check in the 22 wide badge: 22 less 12, halved, is 5.
            p.drawPixmap(QPointF(5, 5), check);
        } else {
            p.setPen(palette::onAccent());
            p.setFont(textFont(TextStyle::caption2, QFont::Bold));
            p.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
        }
    }

private:
    int m_number;
    bool m_done = false;
};

// Builds the part that all three steps have in common and hands back pointers to its pieces. The
// card owns the widgets, so the Step struct must not free them. Whatever the constructor later
// adds to the body appears below the detail text.
GettingStartedCard::Step GettingStartedCard::addStep(QVBoxLayout* column, int number, const QString& title,
                                                     const QString& objectPrefix) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* badge = new StepBadge(number, this);
    // Part names derive from the prefix, so connectStep yields connectStepBadge, connectStepTitle
    // and connectStepDetail. Each step needs its own prefix to keep them distinct.
    badge->setObjectName(objectPrefix + QStringLiteral("Badge"));
    row->addWidget(badge, 0, Qt::AlignTop);
    auto* body = new QVBoxLayout;
    body->setSpacing(6);
    auto* titleLabel = viewkit::makeLabel(title, textFont(TextStyle::subheadline, QFont::DemiBold),
                                          palette::textPrimary(), objectPrefix + QStringLiteral("Title"), this);
    auto* detail = viewkit::makeLabel({}, textFont(TextStyle::callout), palette::textSecondary(),
                                      objectPrefix + QStringLiteral("Detail"), this);
    detail->setWordWrap(true);
    body->addWidget(titleLabel);
    body->addWidget(detail);
    row->addLayout(body, 1);
    column->addLayout(row);
    return Step{badge, titleLabel, detail, body};
}

// Sets badge, strike-out and colour for either state, so calling it with false undoes an earlier
// true.
void GettingStartedCard::showStepDone(const Step& step, bool done) {
    step.badge->setDone(done);
    // Lets the state be read by property name from a plain widget pointer; the badge class is
    // local to this source file.
    step.badge->setProperty("done", done);
    // The font is read, changed and set again, so only the strike-out differs.
    QFont f = step.title->font();
    f.setStrikeOut(done);
    step.title->setFont(f);
    viewkit::setTextColor(step.title, done ? palette::textSecondary() : palette::textPrimary());
}

GettingStartedCard::GettingStartedCard(QWidget* parent) : korvani::CardSurface(12, parent) {
    setObjectName(QStringLiteral("gettingStartedCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addLayout(viewkit::cardTitles(t::gettingStartedTitle.toString(), 18, t::gettingStartedSubtitle.toString(),
                                          3, QStringLiteral("gettingStarted"), this),
                      1);
    header->addSpacing(8);
    auto* dismiss = new QPushButton(t::dismiss.toString(), this);
    dismiss->setObjectName(QStringLiteral("dismissButton"));
    viewkit::styleButton(dismiss, ButtonLook::borderless);
    dismiss->setFont(textFont(TextStyle::caption, QFont::DemiBold));
    viewkit::setTextColor(dismiss, palette::textSecondary());
    // Adds a colour rule after the existing sheet. Replacing the sheet would lose the borderless
    // look, while a later rule of equal weight overrides just the colour.
    dismiss->setStyleSheet(dismiss->styleSheet() +
                           QStringLiteral("QAbstractButton { color: %1; }").arg(palette::textSecondary().name()));
    connect(dismiss, &QPushButton::clicked, this, &GettingStartedCard::dismissRequested);
    header->addWidget(dismiss, 0, Qt::AlignTop);
    column->addLayout(header);

    // Step 1: sync.
    m_steps[0] = addStep(column, 1, t::step1Title.toString(), QStringLiteral("syncStep"));
    m_steps[0].detail->setText(t::step1Detail.toString());
    m_syncButton = new QPushButton(this);
    m_syncButton->setObjectName(QStringLiteral("syncStepButton"));
    viewkit::styleButton(m_syncButton, ButtonLook::prominent, ControlSize::small);
    auto* syncFace = faceLayout(m_syncButton);
    m_syncSpinner = new viewkit::Spinner(11, m_syncButton);
    m_syncSpinner->setObjectName(QStringLiteral("syncStepSpinner"));
    // Keeps the whole face pressable, including the spot where the spinner turns.
    m_syncSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    syncFace->addWidget(m_syncSpinner);
    m_syncTitle = faceLabel(QStringLiteral("syncStepButtonTitle"), m_syncButton, palette::onAccent(),
                            textFont(TextStyle::callout, QFont::DemiBold));
    syncFace->addWidget(m_syncTitle);
    connect(m_syncButton, &QPushButton::clicked, this, &GettingStartedCard::syncRequested);
    m_steps[0].body->addWidget(m_syncButton, 0, Qt::AlignLeft);

    // Step 2: connect.
    m_steps[1] = addStep(column, 2, t::step2Title.toString(), QStringLiteral("connectStep"));
    m_connectButton = new QPushButton(this);
    m_connectButton->setObjectName(QStringLiteral("connectStepButton"));
    viewkit::styleButton(m_connectButton, ButtonLook::prominent, ControlSize::large, palette::accent());
    auto* connectFace = faceLayout(m_connectButton);
    connectFace->addWidget(viewkit::makeSymbol(QStringLiteral("bolt.horizontal.circle.fill"), 14, palette::onAccent(),
                                               QStringLiteral("connectStepSymbol"), m_connectButton));
    m_connectTitle = faceLabel(QStringLiteral("connectStepButtonTitle"), m_connectButton, palette::onAccent(),
                               textFont(TextStyle::body, QFont::DemiBold));
    connectFace->addWidget(m_connectTitle);
    // Separates the face into symbol and title on the left and the chevron on the right, as the
    // button spans the whole step.
    connectFace->addStretch(1);
    m_connectChevron = viewkit::makeSymbol(QStringLiteral("chevron.right"), 12, palette::onAccent(),
                                           QStringLiteral("connectStepChevron"), m_connectButton);
    connectFace->addWidget(m_connectChevron);
    m_connectButton->setMinimumHeight(32);
    connect(m_connectButton, &QPushButton::clicked, this, &GettingStartedCard::connectRequested);

    // Step 3: ask.
    m_steps[2] = addStep(column, 3, t::step3Title.toString(), QStringLiteral("askStep"));
    m_steps[2].detail->setText(t::step3Detail.toString());
    // Copy and Done are grouped in a widget of their own, so they enter the step's body as one
    // left-aligned row.
    auto* askRow = new QWidget(this);
    auto* askLayout = new QHBoxLayout(askRow);
    askLayout->setContentsMargins(0, 0, 0, 0);
    askLayout->setSpacing(8);
    m_copyButton = new QPushButton(t::copyPrompt.toString(), askRow);
    m_copyButton->setObjectName(QStringLiteral("copyPromptButton"));
    m_copyButton->setIcon(korvani::symbolIcon(QStringLiteral("doc.on.doc"), palette::textPrimary()));
    viewkit::styleButton(m_copyButton, ButtonLook::bordered, ControlSize::small);
    // The card handles this press itself instead of signalling it. The prompt is fetched when the
    // button is pressed, not stored when the card is built.
    connect(m_copyButton, &QPushButton::clicked, this, [] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(ov::featuredPrompt());
    });
    askLayout->addWidget(m_copyButton);
    m_doneButton = new QPushButton(t::done.toString(), askRow);
    m_doneButton->setObjectName(QStringLiteral("askDoneButton"));
    viewkit::styleButton(m_doneButton, ButtonLook::prominent, ControlSize::small);
    connect(m_doneButton, &QPushButton::clicked, this, &GettingStartedCard::askDoneRequested);
    askLayout->addWidget(m_doneButton);
    askLayout->addStretch(1);

    // No alignment here, so the connect button stretches across the step, while the row below
    // keeps its natural width.
    m_steps[1].body->addWidget(m_connectButton);
    m_steps[2].body->addWidget(askRow, 0, Qt::AlignLeft);

    m_quote = viewkit::makeLabel({}, textFont(TextStyle::caption), palette::textSecondary(), QStringLiteral("quotedPrompt"),
                                 this);
    m_quote->setWordWrap(true);
    // Lines the quote up with the step texts: 22 for the badge plus 12 for the row spacing is 34.
    m_quote->setContentsMargins(34, 0, 0, 0);
    // Limits the quote to two lines plus 2 pixels; with a line spacing of 15 that is 32. The rest
    // of a long prompt stays out of sight.
    m_quote->setMaximumHeight(QFontMetrics(m_quote->font()).lineSpacing() * 2 + 2);
    column->addWidget(m_quote);
    // Gives all widgets a consistent first state, and must stay at the end because it uses nearly
    // all of them.
    setInput({});
}

// Sets everything from the input and remembers nothing, so a step can also go back to not done.
void GettingStartedCard::setInput(const Input& input) {
    showStepDone(m_steps[0], input.syncDone);
    showStepDone(m_steps[1], input.aiConnected);
    showStepDone(m_steps[2], input.askDone);

    m_syncSpinner->setVisible(input.isSyncing);
    m_syncTitle->setText(ov::syncStepButtonText(input.syncDone, input.isSyncing));
    // Disabled both during a sync and after one, so this button starts at most the first sync.
    const bool syncEnabled = !input.isSyncing && !input.syncDone;
    m_syncButton->setEnabled(syncEnabled);
    // The button has no text of its own, only a label on its face, so its accessible name is
    // copied from there.
    m_syncButton->setAccessibleName(m_syncTitle->text());
    viewkit::setTextColor(m_syncTitle, syncEnabled ? palette::onAccent() : palette::textTertiary());
    // The button would otherwise be sized for its empty text; the layout knows what spinner and
    // title need now.
    m_syncButton->setMinimumSize(m_syncButton->layout()->sizeHint());

    m_steps[1].detail->setText(ov::connectStepDetail(input.syncDone));
    m_connectTitle->setText((input.aiConnected ? t::step2Connected : t::step2ConnectAI).toString());
    m_connectChevron->setVisible(!input.aiConnected);
    // Waits for the sync and switches off again once connected. With syncDone true and aiConnected
    // false it can be pressed.
    const bool connectEnabled = !input.aiConnected && input.syncDone;
    m_connectButton->setEnabled(connectEnabled);
    m_connectButton->setAccessibleName(m_connectTitle->text());
    // Fixes the height alone, since the width follows the step's column.
    m_connectButton->setMinimumHeight(m_connectButton->layout()->sizeHint().height());
    viewkit::setTextColor(m_connectTitle, connectEnabled ? palette::onAccent() : palette::textTertiary());

    const QString prompt = ov::featuredPrompt();
    // Carries the full prompt, including whatever the two-line quote cuts off.
    m_copyButton->setToolTip(prompt);
    // Copy remains after the step is done, only the button that marks it done goes away.
    m_doneButton->setVisible(!input.askDone);
    m_quote->setText(t::quotedPrompt.toString().arg(prompt));
}

// ---- McpServerCard -------------------------------------------------------------------------

McpServerCard::McpServerCard(QWidget* parent) : korvani::CardSurface(14, parent) {
    // Stacks header, status line, error row and endpoint in one column. The rows all exist from
    // the start and setInput hides those that do not apply, so their order never changes.
    setObjectName(QStringLiteral("mcpServerCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(viewkit::makeLabel(t::mcpTitle.toString(), titleFont(20, QFont::Bold, -0.4),
                                           palette::textPrimary(), QStringLiteral("mcpTitle"), this));
    m_pill = new StatusPill(this);
    m_pill->setObjectName(QStringLiteral("mcpStatusPill"));
    titleRow->addWidget(m_pill, 0, Qt::AlignVCenter);
    header->addLayout(titleRow);
    header->addStretch(1);
    header->addSpacing(8);
    m_switch = new ToggleSwitch(this);
    m_switch->setObjectName(QStringLiteral("mcpSwitch"));
    // clicked comes from a press and not from setChecked, so only the user's flips are passed on.
    connect(m_switch, &ToggleSwitch::clicked, this, &McpServerCard::switchChanged);
    header->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_line = viewkit::makeLabel({}, titleFont(13, QFont::Medium), palette::textSecondary(), QStringLiteral("mcpStatusLine"),
                                this);
    m_line->setWordWrap(true);
    column->addWidget(m_line);

    // The wrapper lets the message and its Restart button appear and vanish as one.
    m_errorRow = new QWidget(this);
    m_errorRow->setObjectName(QStringLiteral("mcpErrorRow"));
    auto* errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(10);
    m_errorText = viewkit::makeLabel({}, titleFont(13, QFont::Medium), palette::danger(), QStringLiteral("mcpErrorText"),
                                     m_errorRow);
    m_errorText->setWordWrap(true);
    errorLayout->addWidget(m_errorText, 1, Qt::AlignTop);
    errorLayout->addSpacing(8);
    m_restart = new QPushButton(t::restart.toString(), m_errorRow);
    m_restart->setObjectName(QStringLiteral("restartButton"));
    viewkit::styleButton(m_restart, ButtonLook::bordered, ControlSize::small);
    connect(m_restart, &QPushButton::clicked, this, &McpServerCard::restartRequested);
    errorLayout->addWidget(m_restart, 0, Qt::AlignTop);
    column->addWidget(m_errorRow);

    m_endpointRow = new QWidget(this);
    m_endpointRow->setObjectName(QStringLiteral("mcpEndpointRow"));
    m_endpointRow->setAttribute(Qt::WA_StyledBackground, true);
    // Names the row by its id so that the label and the button inside do not get the same border;
    // renaming the row without changing this text would lose the box.
    m_endpointRow->setStyleSheet(
        QStringLiteral("#mcpEndpointRow { background: %1; border: 1px solid %2; border-radius: 6px; }")
            .arg(palette::fieldBackground().name(), palette::fieldBorder().name()));
    // Maximum keeps the box as narrow as the endpoint and its button, however wide the card is.
    m_endpointRow->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* endpointLayout = new QHBoxLayout(m_endpointRow);
    endpointLayout->setContentsMargins(8, 5, 8, 5);
    endpointLayout->setSpacing(6);
    QFont mono = textFont(TextStyle::caption);
    mono.setFamily(QStringLiteral("monospace"));
    // Asks for another fixed-width font when the family name above finds no match.
    mono.setStyleHint(QFont::Monospace);
    m_endpoint = viewkit::makeLabel({}, mono, palette::fieldText(), QStringLiteral("mcpEndpoint"), m_endpointRow);
    m_endpoint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    endpointLayout->addWidget(m_endpoint);
    auto* copy = new QToolButton(m_endpointRow);
    copy->setObjectName(QStringLiteral("copyEndpointButton"));
    copy->setIcon(korvani::symbolIcon(QStringLiteral("doc.on.doc"), palette::textSecondary()));
    copy->setIconSize(QSize(12, 12));
    copy->setToolTip(t::copyEndpoint.toString());
    copy->setAutoRaise(true);
    viewkit::styleButton(copy, ButtonLook::borderless);
    // Copying is left to whoever listens to the signal; this card does not touch the clipboard.
    connect(copy, &QToolButton::clicked, this, &McpServerCard::copyRequested);
    endpointLayout->addWidget(copy);
    column->addWidget(m_endpointRow, 0, Qt::AlignLeft);
}

// Works out two conditions first, ready and idle, and derives the controls from them. Idle alone
// frees Restart, while the switch needs both.
void McpServerCard::setInput(const Input& input) {
    const bool ready = ov::readyToConnect(input.hasSyncedData, input.mcpEnabled);
    const bool idle = ov::mcpControlsEnabled(input.activity);
    // The pulse needs a listening server, the input's wish and no running activity; if one is
    // missing the dot rests.
    m_pill->setStatus(ov::mcpPillLabel(input.status, input.activity), ov::mcpPillColor(input.status, input.activity),
                      idle && input.pulse && input.status == qelt::MCPServerStatus::listening);
    setToolTip(ov::mcpCardTooltip(input.mcpEnabled, input.supervisor));
    {
        // The switch always shows the model's value, also after a refused flip.
        const QSignalBlocker block(m_switch);
        m_switch->setChecked(input.mcpEnabled);
    }
    m_switch->setEnabled(ready && idle);
    // Set whether or not the switch is enabled, so its tooltip follows the same input as its
    // state.
    m_switch->setToolTip(ov::mcpSwitchTooltip(input.mcpEnabled, input.hasSyncedData));
    m_switch->update();

    // While a step runs the status it replaces would only mislead ("Turn on" while starting).
    const QString line = idle ? ov::mcpStatusLine(ready, input.status) : QString();
    m_line->setText(line);
    // Hidden when empty, so the column closes up instead of keeping a blank line.
    m_line->setVisible(!line.isEmpty());
    const bool errorLine = ov::showsMcpErrorLine(ready, input.status);
    m_errorRow->setVisible(errorLine);
    // The label keeps its previous message while the row is hidden; it is replaced before the row
    // is seen again.
    if (errorLine) m_errorText->setText(ov::mcpErrorText(input.detail));
    // Does not depend on ready: whenever the row shows, only a running activity blocks Restart.
    m_restart->setEnabled(idle);
    m_endpointRow->setVisible(ov::showsEndpointRow(input.status));
    // Written regardless of visibility, so a row that appears later does not show an old endpoint.
    m_endpoint->setText(input.endpoint);
}

