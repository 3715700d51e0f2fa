/*
 * Shows the state of the local MCP server and offers its switch, a restart and its endpoint. The
 * constructor builds every row once, and setInput decides which of them show and which controls
 * respond. Two conditions steer most of that: whether the server is ready to connect and whether
 * no activity is running. The card performs none of the actions itself; switch, Restart and copy
 * each leave as a signal, and the result comes back with the next input.
 */
#include "Overview/McpServerCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Overview/OverviewLogic.h"
#include "Theme/ButtonStyle.h"
#include "Theme/Icons.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/StatusPill.h"
#include "Theme/TextStyles.h"
#include "Theme/ToggleSwitch.h"

namespace korvani::overview {

using theme::ButtonLook;
using theme::ControlSize;
using theme::TextStyle;
using theme::textFont;
using theme::titleFont;
namespace palette = theme::palette;
namespace t = texts::overview;

McpServerCard::McpServerCard(QWidget* parent) : theme::CardSurface(14, parent) {
    setObjectName(QStringLiteral("mcpServerCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(theme::makeLabel(t::mcpTitle.toString(), titleFont(20, QFont::Bold, -0.4),
                                         palette::textPrimary(), QStringLiteral("mcpTitle"), this));
    m_pill = new theme::StatusPill(this);
    m_pill->setObjectName(QStringLiteral("mcpStatusPill"));
    titleRow->addWidget(m_pill, 0, Qt::AlignVCenter);
    header->addLayout(titleRow);
    // Keeps title and pill together on the left and the switch at the right edge.
    header->addStretch(1);
    header->addSpacing(8);
    m_switch = new theme::ToggleSwitch(this);
    m_switch->setObjectName(QStringLiteral("mcpSwitch"));
    connect(m_switch, &theme::ToggleSwitch::clicked, this, &McpServerCard::switchChanged);
    header->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_line = theme::makeLabel({}, titleFont(13, QFont::Medium), palette::textSecondary(), QStringLiteral("mcpStatusLine"),
                              this);
    m_line->setWordWrap(true);
    column->addWidget(m_line);

    // Text and Restart share one widget so that setInput can show or hide them together.
    m_errorRow = new QWidget(this);
    m_errorRow->setObjectName(QStringLiteral("mcpErrorRow"));
    auto* errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(10);
    m_errorText = theme::makeLabel({}, titleFont(13, QFont::Medium), palette::danger(), QStringLiteral("mcpErrorText"),
                                   m_errorRow);
    m_errorText->setWordWrap(true);
    // The message gets all spare width and wraps, while Restart keeps its natural size beside it.
    errorLayout->addWidget(m_errorText, 1, Qt::AlignTop);
    errorLayout->addSpacing(8);
    m_restart = new QPushButton(t::restart.toString(), m_errorRow);
    m_restart->setObjectName(QStringLiteral("restartButton"));
    theme::styleButton(m_restart, ButtonLook::bordered, ControlSize::small);
    connect(m_restart, &QPushButton::clicked, this, &McpServerCard::restartRequested);
    errorLayout->addWidget(m_restart, 0, Qt::AlignTop);
    column->addWidget(m_errorRow);

    m_endpointRow = new QWidget(this);
    m_endpointRow->setObjectName(QStringLiteral("mcpEndpointRow"));
    m_endpointRow->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector must match the object name set above. It limits the box to the row itself; a
    // bare rule would also put a border around the label and button inside.
    m_endpointRow->setStyleSheet(
        QStringLiteral("#mcpEndpointRow { background: %1; border: 1px solid %2; border-radius: 6px; }")
            .arg(palette::fieldBackground().name(), palette::fieldBorder().name()));
    // Never wider than its content, so the box hugs the endpoint instead of spanning the card.
    m_endpointRow->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* endpointLayout = new QHBoxLayout(m_endpointRow);
    endpointLayout->setContentsMargins(8, 5, 8, 5);
    endpointLayout->setSpacing(6);
    QFont mono = textFont(TextStyle::caption);
    mono.setFamily(QStringLiteral("monospace"));
    // If no family of that name is installed, the hint still steers the font matching to a
    // fixed-width font.
    mono.setStyleHint(QFont::Monospace);
    m_endpoint = theme::makeLabel({}, mono, palette::fieldText(), QStringLiteral("mcpEndpoint"), m_endpointRow);
    // Lets the user select part of the endpoint, besides copying it with the button.
    m_endpoint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    endpointLayout->addWidget(m_endpoint);
    auto* copy = new QToolButton(m_endpointRow);
    copy->setObjectName(QStringLiteral("copyEndpointButton"));
    copy->setIcon(theme::symbolIcon(QStringLiteral("doc.on.doc"), palette::textSecondary()));
    copy->setIconSize(QSize(12, 12));
    copy->setToolTip(t::copyEndpoint.toString());
    copy->setAutoRaise(true);
    theme::styleButton(copy, ButtonLook::borderless);
    connect(copy, &QToolButton::clicked, this, &McpServerCard::copyRequested);
    endpointLayout->addWidget(copy);
    column->addWidget(m_endpointRow, 0, Qt::AlignLeft);
}

// Applies the whole input on each call. Wording, colours and most conditions come from the shared
// logic functions; what is decided here is how they combine.
void McpServerCard::setInput(const Input& input) {
    const bool ready = readyToConnect(input.hasSyncedData, input.mcpEnabled);
    const bool idle = mcpControlsEnabled(input.activity);
    // The dot pulses only while the server listens, the input asks for it and nothing is running.
    // A listening server with an activity under way keeps a still dot.
    m_pill->setStatus(mcpPillLabel(input.status, input.activity), mcpPillColor(input.status, input.activity),
                      idle && input.pulse && input.status == qelt::MCPServerStatus::listening);
    setToolTip(mcpCardTooltip(input.mcpEnabled, input.supervisor));
    {
        // The switch always shows the model's value, also after a refused flip.
        const QSignalBlocker block(m_switch);
        m_switch->setChecked(input.mcpEnabled);
    }
    // Both conditions are needed: a ready server still has a locked switch while an activity runs.
    m_switch->setEnabled(ready && idle);
    m_switch->setToolTip(mcpSwitchTooltip(input.mcpEnabled, input.hasSyncedData));
    m_switch->update();

    // While a step runs the status it replaces would only mislead ("Turn on" while starting).
    const QString line = idle ? mcpStatusLine(ready, input.status) : QString();
    m_line->setText(line);
    // An empty line is hidden, not just blank, so it leaves no gap in the column.
    m_line->setVisible(!line.isEmpty());
    const bool errorLine = showsMcpErrorLine(ready, input.status);
    m_errorRow->setVisible(errorLine);
    // Texts are refreshed only when the row shows; an older message may remain in the hidden label
    // until then.
    if (errorLine) {
        m_errorText->setText(mcpErrorText(input.detail));
        // The label shows the short detail, and the tooltip is made from the whole one.
        m_errorText->setToolTip(mcpErrorTooltip(input.wholeDetail));
    }
    // Restart stays in view during an activity but cannot be pressed a second time.
    m_restart->setEnabled(idle);
    m_endpointRow->setVisible(showsEndpointRow(input.status));
    // Set even while the row is hidden, so it is already current when the row appears.
    m_endpoint->setText(input.endpoint);
}


}  // namespace korvani::overview
