/*
 * Shows agents as cards in two grids, the second of which folds away, and provides the row that
 * reports an outcome. State comes in whole through setInput, which compares what would be shown
 * with what is shown and rebuilds the cards only on a difference. Presses go out as signals: a
 * card's request is passed on by AiClientsCard, and the more button merely asks for a toggle. The
 * fold therefore moves when setInput is next called with the new flag. The message row works
 * separately, through setMessage and closeRequested.
 */
#include "Overview/AgentCards.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QTransform>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Theme/BrandMark.h"
#include "Theme/ButtonStyle.h"
#include "Theme/CardSurface.h"
#include "Theme/IconWell.h"
#include "Theme/Icons.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"
#include "Theme/Transitions.h"
#include "Theme/WidgetColors.h"

using korvani::AgentConfigStatus;
using korvani::theme::TextStyle;
using korvani::theme::textFont;
using korvani::theme::titleFont;
using korvani::theme::ButtonLook;
using korvani::theme::ControlSize;
namespace palette = korvani::theme::palette;
namespace t = texts::overview;

namespace korvani::overview {

namespace {

// With no default in the switch, a compiler can point out an agent that was added without a card
// name.
QString cardName(korvani::Agent agent) {
    switch (agent) {
    case korvani::Agent::cursor: return QStringLiteral("cursorCard");
    case korvani::Agent::vsCode: return QStringLiteral("vsCodeCard");
    case korvani::Agent::claudeCode: return QStringLiteral("claudeCodeCard");
    case korvani::Agent::claudeDesktop: return QStringLiteral("claudeDesktopCard");
    }
    return {};
}

// The platform's red and green of the message row.
const QColor kRed(0xFF, 0x45, 0x3A);
// Used at full strength for the symbol, and the red for error text too; the row's background thins
// them with an alpha.
const QColor kGreen(0x32, 0xD7, 0x4B);

// The status badge: a capsule tinted with the status colour.
class Badge final : public QLabel {
public:
    Badge(AgentConfigStatus status, QWidget* parent) : QLabel(badgeText(status), parent) {
        setObjectName(QStringLiteral("agentBadge"));
        setFont(textFont(TextStyle::caption2, QFont::DemiBold));
        m_color = badgeColor(status);
        theme::setTextColor(this, m_color);
        // Padding for the capsule: it is part of the size hint, which the fixed policy below turns
        // into the badge's size.
        setContentsMargins(8, 3, 8, 3);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::withAlpha(m_color, 0.14));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // Ends this painter before the label starts its own on the same widget; the text is then
        // drawn over the capsule.
        p.end();
        QLabel::paintEvent(event);
    }

private:
    QColor m_color;
};

}  // namespace

// ---- AgentCardView -------------------------------------------------------------------------

AgentCardView::AgentCardView(const AgentCardItem& item, QWidget* parent) : QWidget(parent), m_agent(item.agent) {
    setObjectName(cardName(item.agent));
    setMinimumHeight(148);
    // Overrides the minimum width the layout would work out from the texts, so the three grid
    // columns can shrink evenly in a narrow window.
    setMinimumWidth(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    // The brand mark wins when there is one, otherwise the icon is used. Both are made at 36, and
    // the property below records which name was taken.
    QWidget* mark = item.brandAsset.isEmpty() ? static_cast<QWidget*>(new theme::IconWell(item.icon, 36, false, this))
                                              : static_cast<QWidget*>(new theme::BrandMark(item.brandAsset, 36, this));
    mark->setObjectName(QStringLiteral("agentMark"));
    mark->setProperty("markName", item.brandAsset.isEmpty() ? item.icon : item.brandAsset);
    top->addWidget(mark, 0, Qt::AlignTop);
    top->addStretch(1);
    top->addWidget(new Badge(item.status, this), 0, Qt::AlignTop);
    column->addLayout(top);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    lines->addWidget(theme::makeLabel(item.title, textFont(TextStyle::headline), palette::textPrimary(),
                                      QStringLiteral("agentTitle"), this));
    auto* detail = theme::makeLabel(item.detail, textFont(TextStyle::caption), palette::textSecondary(),
                                    QStringLiteral("agentDetail"), this);
    detail->setWordWrap(true);
    // Holds the hint at two lines, so a short one does not pull the card's height in. At a line
    // spacing of 15 that is 30 to 32, and a third line gets no room.
    detail->setMaximumHeight(QFontMetrics(detail->font()).lineSpacing() * 2 + 2);
    detail->setMinimumHeight(QFontMetrics(detail->font()).lineSpacing() * 2);
    detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lines->addWidget(detail);
    column->addLayout(lines);
    column->addStretch(1);

    auto* button = new QPushButton(item.actionTitle, this);
    button->setObjectName(QStringLiteral("agentActionButton"));
    // Prominent while there is still something to set up, bordered once the agent is configured.
    theme::styleButton(button,
                       item.status == AgentConfigStatus::configured ? ButtonLook::bordered : ButtonLook::prominent,
                       ControlSize::small);
    button->setProperty("prominent", item.status != AgentConfigStatus::configured);
    button->setEnabled(item.actionEnabled);
    connect(button, &QPushButton::clicked, this, [this] { Q_EMIT actionRequested(m_agent); });
    column->addWidget(button, 0, Qt::AlignLeft);
}

void AgentCardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moves the outline half a pixel inwards, so the 1 wide stroke is not cut off at the widget's
    // edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = theme::tilePath(r, 12);
    p.fillPath(shape, theme::withAlpha(palette::fieldBackground(), 0.55));
    p.strokePath(shape, QPen(palette::fieldBorder(), 1));
}

// ---- AiClientsCard --------------------------------------------------------------------------

AiClientsCard::AiClientsCard(QWidget* parent) : theme::CardSurface(14, parent) {
    setObjectName(QStringLiteral("aiClientsCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addLayout(theme::cardTitles(t::clientsTitle.toString(), 18, t::clientsSubtitle.toString(), 4,
                                        QStringLiteral("clients"), this),
                      1);
    header->addSpacing(8);
    // The button has no text of its own. Its face is a layout with a label and the chevron, which
    // lets the chevron turn on its own.
    m_moreButton = new QPushButton(this);
    m_moreButton->setObjectName(QStringLiteral("moreClientsButton"));
    theme::styleButton(m_moreButton, ButtonLook::borderless);
    auto* face = new QHBoxLayout(m_moreButton);
    face->setContentsMargins(2, 2, 2, 2);
    face->setSpacing(4);
    m_moreText = theme::makeLabel({}, textFont(TextStyle::caption, QFont::DemiBold), palette::accent(),
                                  QStringLiteral("moreClientsText"), m_moreButton);
    // Lets presses on the text reach the button beneath; the chevron needs the same.
    m_moreText->setAttribute(Qt::WA_TransparentForMouseEvents);
    face->addWidget(m_moreText);
    m_moreChevron = new QLabel(m_moreButton);
    m_moreChevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    face->addWidget(m_moreChevron);
    // Nothing changes here on a click. The receiver decides, and answers with setInput.
    connect(m_moreButton, &QPushButton::clicked, this, &AiClientsCard::toggleMoreRequested);
    header->addWidget(m_moreButton, 0, Qt::AlignTop);
    column->addLayout(header);

    // Each grid sits in a widget of its own, so the second can be hidden or folded as one piece.
    m_mainGrid = new QWidget(this);
    m_mainGrid->setObjectName(QStringLiteral("mainAgentGrid"));
    auto* mainLayout = new QGridLayout(m_mainGrid);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_mainGrid);
    m_moreGrid = new QWidget(this);
    m_moreGrid->setObjectName(QStringLiteral("moreAgentGrid"));
    auto* moreLayout = new QGridLayout(m_moreGrid);
    moreLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_moreGrid);
    // Equal spacing and stretch in both grids keep their columns in line, and a lone card does not
    // spread over the full width.
    for (QGridLayout* grid : {mainLayout, moreLayout}) {
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(12);
        for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    }
}

// Replaces the cards in a grid with new ones for the items; an empty list just clears it. The host
// becomes the parent of the new cards and must be the widget the grid lays out.
void AiClientsCard::fillGrid(QGridLayout* grid, QWidget* host, const std::vector<AgentCardItem>& items, bool busy) {
    while (QLayoutItem* item = grid->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Its button may be the one being pressed: deleted once the press is over.
            w->hide();
            // The old card lives on until the event loop deletes it. Without its name, a search by
            // object name finds the new card instead.
            w->setObjectName(QString());
            w->deleteLater();
        }
        // takeAt hands the layout item to the caller, and deleting it does not delete the widget,
        // which is still the host's child.
        delete item;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        AgentCardItem item = items[i];
        // Worked on a copy, as the caller's items are const. Busy can only switch a button off,
        // never on.
        item.actionEnabled = item.actionEnabled && !busy;
        auto* card = new AgentCardView(item, host);
        connect(card, &AgentCardView::actionRequested, this, &AiClientsCard::actionRequested);
        // Fills rows of three from the left: item 4 goes to row 1, column 1.
        grid->addWidget(card, static_cast<int>(i / 3), static_cast<int>(i % 3));
    }
}

// Takes the complete state each time, not a change to it. The order matters: the picture for
// folding away is made while the old cards are still in the grid, then the grids are refilled, and
// only then is the second one shown or hidden.
void AiClientsCard::setInput(const Input& input) {
    m_moreButton->setVisible(input.anyNotDetected);
    m_moreText->setText((input.showNotDetected ? t::hideOthers : t::moreClients).toString());
    setChevronTurned(input.showNotDetected);
    // With no text set on the button itself, assistive tools need the label's text handed to them.
    m_moreButton->setAccessibleName(m_moreText->text());
    // A push button sizes itself from its own text and icon, not from a layout inside it. The
    // minimum is taken after the text and chevron are set, so it fits what they show now.
    m_moreButton->setMinimumSize(m_moreButton->layout()->sizeHint());

    // The flag may stay on when no agent is left undetected; then the grid stays closed.
    const bool showMore = input.showNotDetected && input.anyNotDetected;
    // Folding the further clients away: a picture of them folds while the grid empties.
    if (!showMore && !m_moreGrid->isHidden()) theme::foldAwayPicture(m_moreGrid);
    // Rebuild the cards only when what they show changed.
    std::vector<QString> key;
    // Adds one line per card to the key. The leading letter tells the grids apart, so a card that
    // moves from one to the other counts as a change. The last part is the button's effective
    // state: busy alters nothing for a card whose action was off already. A further item field
    // that a card should follow has to be added here, or its change will not cause a rebuild.
    auto describe = [&](const std::vector<AgentCardItem>& items, QChar grid) {
        for (const AgentCardItem& c : items) {
            key.push_back(QStringLiteral("%1|%2|%3|%4|%5|%6")
                              .arg(grid)
                              .arg(c.title, c.detail, c.actionTitle)
                              .arg(static_cast<int>(c.status))
                              .arg(c.actionEnabled && !input.busy));
        }
    };
    describe(input.primary, u'm');
    // Changes to folded clients do not touch the key. Unfolding adds their lines, and that
    // difference fills the grid.
    if (showMore) describe(input.further, u'f');
    // An equal key leaves the widgets alone, so focus or a press in progress on a card survives
    // the call.
    if (key != m_shownKey) {
        m_shownKey = key;
        fillGrid(static_cast<QGridLayout*>(m_mainGrid->layout()), m_mainGrid, input.primary, input.busy);
        // While folded, the grid gets an empty list, so no hidden cards are kept.
        fillGrid(static_cast<QGridLayout*>(m_moreGrid->layout()), m_moreGrid, showMore ? input.further
                                                                                       : std::vector<AgentCardItem>{},
                 input.busy);
    }
    // Runs on every call, also when the key stayed the same.
    if (showMore) {
        theme::unfold(m_moreGrid);
    } else {
        m_moreGrid->hide();
    }
}

void AiClientsCard::setChevronTurned(bool turned) {
    // The symbol points right, and a positive angle turns clockwise on screen, so 90 points it
    // down.
    const qreal target = turned ? 90 : 0;
    // The starting target is 0 as well, so the first call is let through by the missing pixmap;
    // otherwise the chevron would not be drawn while folded.
    if (m_chevronTarget == target && !m_moreChevron->pixmap().isNull()) return;
    m_chevronTarget = target;
    // Captured by value and copied into the animation's connection, because the turn goes on after
    // this function has returned.
    const auto draw = [this](qreal angle) {
        const qreal ratio = devicePixelRatioF();
        const QPixmap symbol = theme::symbolPixmap(QStringLiteral("chevron.right"), 10, palette::accent(), ratio);
        // Turned about its centre on a canvas of the same size.
        QPixmap canvas(symbol.size());
        // From here the painter works in logical units: at a ratio of 2 the point 5, 5 lies at
        // pixel 10, 10.
        canvas.setDevicePixelRatio(ratio);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Moves the origin to the centre of the 10 wide symbol, turns there, then draws from -5,
        // -5 so that the symbol's middle sits on the origin.
        p.translate(5, 5);
        p.rotate(angle);
        p.drawPixmap(QPointF(-5, -5), symbol);
        p.end();
        // Remembers the angle on screen, where a later turn picks up. Stopped at 40 on the way to
        // 90, the chevron goes back from 40 to 0 without a jump.
        m_chevronAngle = angle;
        m_moreChevron->setPixmap(canvas);
    };
    // Two running turns would draw over each other with different angles.
    if (m_chevronTurn) m_chevronTurn->stop();
    // The first drawing has no earlier picture to turn from, so it goes straight to the target, as
    // it does with animations off.
    if (!theme::animationsEnabled() || m_moreChevron->pixmap().isNull()) {
        draw(target);
        return;
    }
    auto* turn = new QVariantAnimation(this);
    turn->setStartValue(m_chevronAngle);
    turn->setEndValue(target);
    turn->setDuration(theme::kTransitionMs);
    turn->setEasingCurve(QEasingCurve::InOutQuad);
    connect(turn, &QVariantAnimation::valueChanged, this, [draw](const QVariant& v) { draw(v.toReal()); });
    m_chevronTurn = turn;
    // The animation deletes itself when it ends or is stopped. The QPointer then becomes null, so
    // the stop above does not reach a dead object.
    turn->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- AgentMessageRow ------------------------------------------------------------------------

AgentMessageRow::AgentMessageRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("agentMessageRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    m_symbol = new QLabel(this);
    m_symbol->setObjectName(QStringLiteral("agentMessageSymbol"));
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    m_text = theme::makeLabel({}, textFont(TextStyle::callout), palette::textPrimary(), QStringLiteral("agentMessageText"),
                              this);
    m_text->setWordWrap(true);
    // Lets the user select the message with the mouse, for instance to copy an error.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_text, 1, Qt::AlignTop);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("agentMessageClose"));
    close->setIcon(theme::symbolIcon(QStringLiteral("xmark"), palette::textSecondary()));
    close->setIconSize(QSize(10, 10));
    close->setAutoRaise(true);
    theme::styleButton(close, ButtonLook::borderless);
    // The row does not hide itself; whoever receives the signal does that.
    connect(close, &QToolButton::clicked, this, &AgentMessageRow::closeRequested);
    row->addWidget(close, 0, Qt::AlignTop);
}

void AgentMessageRow::setMessage(const QString& text, bool isError) {
    m_isError = isError;
    setProperty("isError", isError);
    m_text->setText(text);
    // A success keeps the normal text colour and shows green in the symbol and background; an
    // error turns the text red too.
    theme::setTextColor(m_text, isError ? kRed : palette::textPrimary());
    theme::setSymbol(m_symbol,
                     isError ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill"),
                     14, isError ? kRed : kGreen);
    // The background depends on m_isError, which the labels know nothing of, so the whole row is
    // repainted.
    update();
}

void AgentMessageRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_isError ? theme::withAlpha(kRed, 0.1) : theme::withAlpha(kGreen, 0.12));
    // No outline is drawn, so the shape can use the full rectangle without a half-pixel inset.
    p.drawPath(theme::tilePath(QRectF(rect()), 10));
}

}  // namespace korvani::overview
