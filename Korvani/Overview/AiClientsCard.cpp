/*
 * Shows one card per agent in two three-column grids, the second of them folded behind a button
 * with a turning chevron. The constructor builds the frame with empty grids, and setInput does all
 * the filling. It compares a key of the visible content with the last one shown, so unchanged
 * input keeps the existing widgets. Presses only leave as signals: the button does not unfold
 * anything itself, the new fold state has to arrive with the next input.
 */
#include "Overview/AiClientsCard.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTransform>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Overview/AgentCardView.h"
#include "Theme/ButtonStyle.h"
#include "Theme/Icons.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"
#include "Theme/Transitions.h"

using korvani::theme::ButtonLook;
using korvani::theme::TextStyle;
using korvani::theme::textFont;
namespace palette = korvani::theme::palette;
namespace t = texts::overview;

namespace korvani::overview {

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
    m_moreButton = new QPushButton(this);
    m_moreButton->setObjectName(QStringLiteral("moreClientsButton"));
    theme::styleButton(m_moreButton, ButtonLook::borderless);
    auto* face = new QHBoxLayout(m_moreButton);
    face->setContentsMargins(2, 2, 2, 2);
    face->setSpacing(4);
    m_moreText = theme::makeLabel({}, textFont(TextStyle::caption, QFont::DemiBold), palette::accent(),
                                  QStringLiteral("moreClientsText"), m_moreButton);
    // The label and chevron lie on top of the button, so they must let mouse events through or a
    // press on the text would never reach it.
    m_moreText->setAttribute(Qt::WA_TransparentForMouseEvents);
    face->addWidget(m_moreText);
    m_moreChevron = new QLabel(m_moreButton);
    m_moreChevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    face->addWidget(m_moreChevron);
    connect(m_moreButton, &QPushButton::clicked, this, &AiClientsCard::toggleMoreRequested);
    header->addWidget(m_moreButton, 0, Qt::AlignTop);
    column->addLayout(header);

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
    for (QGridLayout* grid : {mainLayout, moreLayout}) {
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(12);
        // Equal stretch shares the width among three columns, so a row with a single card does not
        // give that card the whole width.
        for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    }
}

// Empties the grid and builds new cards from the items. Cards are never updated in place, which is
// why setInput calls this only when its key has changed.
void AiClientsCard::fillGrid(QGridLayout* grid, QWidget* host, const std::vector<AgentCardItem>& items, bool busy) {
    while (QLayoutItem* item = grid->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Its button may be the one being pressed: deleted once the press is over.
            w->hide();
            // The old card lives on until the event loop deletes it; without a name it cannot be
            // found in place of its successor.
            w->setObjectName(QString());
            w->deleteLater();
        }
        // takeAt hands the layout item to the caller, and deleting it does not delete the widget
        // it held.
        delete item;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        AgentCardItem item = items[i];
        // Works on a copy, so the busy state switches off the button without touching the caller's
        // item.
        item.actionEnabled = item.actionEnabled && !busy;
        auto* card = new AgentCardView(item, host);
        connect(card, &AgentCardView::actionRequested, this, &AiClientsCard::actionRequested);
        // Fills row by row: index 4 lands in row 1, column 1.
        grid->addWidget(card, static_cast<int>(i / 3), static_cast<int>(i % 3));
    }
}

// Brings the whole card in line with the input. The order matters: the picture for the folding is
// taken while the old cards are still in the grid, then the grids are refilled, then the second
// one is shown or hidden.
void AiClientsCard::setInput(const Input& input) {
    m_moreButton->setVisible(input.anyNotDetected);
    m_moreText->setText((input.showNotDetected ? t::hideOthers : t::moreClients).toString());
    setChevronTurned(input.showNotDetected);
    m_moreButton->setAccessibleName(m_moreText->text());
    // A push button's own size hint ignores its layout, so the minimum comes from the layout,
    // after the new text is in place.
    m_moreButton->setMinimumSize(m_moreButton->layout()->sizeHint());

    // An open fold with nothing to put in it counts as closed.
    const bool showMore = input.showNotDetected && input.anyNotDetected;
    // Folding the further clients away: a picture of them folds while the grid empties.
    if (!showMore && !m_moreGrid->isHidden()) theme::foldAwayPicture(m_moreGrid);
    // Rebuild the cards only when what they show changed.
    std::vector<QString> key;
    // Describes one card as a line such as m|title|detail|action|0|1. The grid letter makes a card
    // that moves between grids count as a change, and the last digit is the button state after
    // busy is applied, so a busy change rebuilds only if it affects an enabled button.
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
    // Further cards enter the key only while they show, so changes to them behind a closed fold
    // cause no rebuild.
    if (showMore) describe(input.further, u'f');
    if (key != m_shownKey) {
        m_shownKey = key;
        fillGrid(static_cast<QGridLayout*>(m_mainGrid->layout()), m_mainGrid, input.primary, input.busy);
        fillGrid(static_cast<QGridLayout*>(m_moreGrid->layout()), m_moreGrid, showMore ? input.further
                                                                                       : std::vector<AgentCardItem>{},
                 input.busy);
    }
    // Runs even when the key is unchanged, because visibility is not part of what the key decides.
    if (showMore) {
        theme::unfold(m_moreGrid);
    } else {
        m_moreGrid->hide();
    }
}

// Turns the right-pointing chevron to 90 degrees, which is down, or back to 0. The target starts
// at 0, so the pixmap test is what lets the first call draw at all instead of returning early.
void AiClientsCard::setChevronTurned(bool turned) {
    const qreal target = turned ? 90 : 0;
    if (m_chevronTarget == target && !m_moreChevron->pixmap().isNull()) return;
    m_chevronTarget = target;
    const auto draw = [this](qreal angle) {
        const qreal ratio = devicePixelRatioF();
        const QPixmap symbol = theme::symbolPixmap(QStringLiteral("chevron.right"), 10, palette::accent(), ratio);
        // Turned about its centre on a canvas of the same size.
        QPixmap canvas(symbol.size());
        canvas.setDevicePixelRatio(ratio);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The symbol is drawn at size 10, so 5,5 is its centre; rotating there and drawing from
        // -5,-5 keeps it in place.
        p.translate(5, 5);
        p.rotate(angle);
        p.drawPixmap(QPointF(-5, -5), symbol);
        p.end();
        // Remembered on every frame so that an interrupted turn can continue from the angle on
        // screen.
        m_chevronAngle = angle;
        m_moreChevron->setPixmap(canvas);
    };
    if (m_chevronTurn) m_chevronTurn->stop();
    // The first drawing is never animated, since there is no earlier position to turn from.
    if (!theme::animationsEnabled() || m_moreChevron->pixmap().isNull()) {
        draw(target);
        return;
    }
    auto* turn = new QVariantAnimation(this);
    // If the fold is reversed at 40 degrees, the chevron goes from 40 back to 0 without first
    // jumping to 90.
    turn->setStartValue(m_chevronAngle);
    turn->setEndValue(target);
    turn->setDuration(theme::kTransitionMs);
    turn->setEasingCurve(QEasingCurve::InOutQuad);
    connect(turn, &QVariantAnimation::valueChanged, this, [draw](const QVariant& v) { draw(v.toReal()); });
    m_chevronTurn = turn;
    // The animation frees itself when it stops, which is why the member holding it is a QPointer.
    turn->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace korvani::overview
