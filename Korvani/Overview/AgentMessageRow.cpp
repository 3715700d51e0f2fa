/*
 * Shows the outcome of an action as a tinted row with a symbol, wrapping text and a close button.
 * setMessage sets the text and the error flag together, and paintEvent picks the background from
 * that flag. Closing is only reported through closeRequested, so the owner has to hide the row.
 */
#include "Overview/AgentMessageRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "KorvaniTexts.h"
#include "Theme/ButtonStyle.h"
#include "Theme/Icons.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"
#include "Theme/WidgetColors.h"

using korvani::theme::ButtonLook;
using korvani::theme::TextStyle;
using korvani::theme::textFont;
namespace palette = korvani::theme::palette;
namespace t = texts::overview;

namespace korvani::overview {

namespace {

// The platform's red and green of the message row.
const QColor kRed(0xFF, 0x45, 0x3A);
// The symbol takes these colours opaque, while the background uses them with a low alpha.
const QColor kGreen(0x32, 0xD7, 0x4B);

}  // namespace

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
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The stretch of 1 gives the text the spare width, which keeps the close button at the right
    // edge.
    row->addWidget(m_text, 1, Qt::AlignTop);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("agentMessageClose"));
    close->setIcon(theme::symbolIcon(QStringLiteral("xmark"), palette::textSecondary()));
    close->setIconSize(QSize(10, 10));
    close->setAutoRaise(true);
    theme::styleButton(close, ButtonLook::borderless);
    connect(close, &QToolButton::clicked, this, &AgentMessageRow::closeRequested);
    row->addWidget(close, 0, Qt::AlignTop);
}

void AgentMessageRow::setMessage(const QString& text, bool isError) {
    m_isError = isError;
    setProperty("isError", isError);
    m_text->setText(text);
    // Only an error colours the text; a success is told by the green symbol and background.
    theme::setTextColor(m_text, isError ? kRed : palette::textPrimary());
    theme::setSymbol(m_symbol,
                     isError ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill"),
                     14, isError ? kRed : kGreen);
    // Repaints the whole row, since a changed flag alters the background outside the labels as
    // well.
    update();
}

void AgentMessageRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_isError ? theme::withAlpha(kRed, 0.1) : theme::withAlpha(kGreen, 0.12));
    // Filled without a pen, so the path may run right to the widget's edges.
    p.drawPath(theme::tilePath(QRectF(rect()), 10));
}

}  // namespace korvani::overview
