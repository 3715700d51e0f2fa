/*
 * Lays out a status card once and then refreshes the same widgets from each Input given to
 * setInput. The constructor leaves the headline, summary and button title without text, so the
 * card needs a first setInput before it says anything. No copy of the input is kept: the widgets
 * are the state, so a caller passes a full Input, not a change. Button clicks go straight out as
 * signals, and a press alters nothing on the card until the owner answers with a new input.
 */
#include "Overview/SyncCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "Theme/ClampedText.h"
#include "KorvaniTexts.h"
#include "Theme/ButtonFace.h"
#include "Theme/ButtonStyle.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/Spinner.h"
#include "Theme/TextStyles.h"
#include "Theme/WidgetColors.h"

namespace korvani::overview {

using theme::ButtonLook;
using theme::TextStyle;
using theme::textFont;
namespace palette = theme::palette;
namespace t = texts::overview;

SyncCard::SyncCard(QWidget* parent) : theme::CardSurface(12, parent) {
    setObjectName(QStringLiteral("syncCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    // Spinner and icon share the place at the left: setInput shows one and hides the other, and a
    // hidden widget takes no room in the row.
    m_spinner = new theme::Spinner(18, this);
    m_spinner->setObjectName(QStringLiteral("syncStateSpinner"));
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_icon = theme::makeSymbol(QStringLiteral("arrow.triangle.2.circlepath"), 20, palette::textSecondary(),
                               QStringLiteral("syncStateIcon"), this);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    m_headline = theme::makeLabel({}, textFont(TextStyle::headline), palette::textPrimary(),
                                  QStringLiteral("syncHeadline"), this);
    // Wrapped, a long app name broken where it must be: it never pushes the
    // buttons beside it off the card.
    m_summary = new theme::ClampedText(kSummaryLines, this);
    m_summary->setObjectName(QStringLiteral("syncSummary"));
    m_summary->setFont(textFont(TextStyle::subheadline));
    theme::setTextColor(m_summary, palette::textSecondary());
    m_refusal = theme::makeLabel({}, textFont(TextStyle::subheadline), palette::danger(),
                                 QStringLiteral("syncRefusal"), this);
    m_refusal->setWordWrap(true);
    m_refusal->hide();
    lines->addWidget(m_headline);
    lines->addWidget(m_summary);
    lines->addWidget(m_refusal);
    row->addLayout(lines, 1);
    row->addSpacing(8);

    auto* openData = new QPushButton(t::openData.toString(), this);
    openData->setObjectName(QStringLiteral("openDataButton"));
    theme::styleButton(openData, ButtonLook::bordered);
    connect(openData, &QPushButton::clicked, this, &SyncCard::openDataRequested);
    row->addWidget(openData, 0, Qt::AlignVCenter);

    m_syncButton = new QPushButton(this);
    m_syncButton->setObjectName(QStringLiteral("syncButton"));
    theme::styleButton(m_syncButton, ButtonLook::prominent);
    auto* face = theme::buttonFace(m_syncButton);
    m_buttonSpinner = new theme::Spinner(12, m_syncButton);
    // Mouse events over the spinner go to the button beneath it, so the whole face acts as one
    // press area.
    m_buttonSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    face->addWidget(m_buttonSpinner);
    m_buttonTitle = theme::buttonFaceLabel(QStringLiteral("syncButtonTitle"), m_syncButton, palette::onAccent(),
                                           textFont(TextStyle::body, QFont::DemiBold));
    face->addWidget(m_buttonTitle);
    connect(m_syncButton, &QPushButton::clicked, this, &SyncCard::syncRequested);
    row->addWidget(m_syncButton, 0, Qt::AlignVCenter);

    // Ctrl+R presses the button, and so does nothing while it is disabled.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    shortcut->setContext(Qt::WindowShortcut);
    // click() emits clicked as the mouse does, so the shortcut also ends in syncRequested.
    connect(shortcut, &QShortcut::activated, m_syncButton, [this] {
        if (m_syncButton->isEnabled()) m_syncButton->click();
    });
}

void SyncCard::setInput(const Input& input) {
    m_spinner->setVisible(input.isSyncing);
    m_icon->setVisible(!input.isSyncing);
    // The icon is chosen apart from isSyncing: with both flags true the check mark is set but
    // stays hidden behind the spinner's turn.
    if (input.hasSyncedData) {
        theme::setSymbol(m_icon, QStringLiteral("checkmark.circle.fill"), 20, palette::success());
    } else {
        theme::setSymbol(m_icon, QStringLiteral("arrow.triangle.2.circlepath"), 20, palette::textSecondary());
    }
    m_headline->setText(input.headline);
    m_summary->setText(input.summary);
    m_refusal->setText(input.refusal);
    m_refusal->setVisible(!input.refusal.isEmpty());
    m_buttonSpinner->setVisible(input.isSyncing);
    m_buttonTitle->setText(input.buttonTitle);
    m_syncButton->setAccessibleName(input.buttonTitle);  // the face draws the title
    m_syncButton->setEnabled(input.buttonEnabled);
    // The title is a separate label with a colour of its own, so it is dimmed here whenever the
    // button is disabled.
    theme::setTextColor(m_buttonTitle, input.buttonEnabled ? palette::onAccent() : palette::textTertiary());
    // A QPushButton's own size hint ignores the layout inside it, so the minimum is taken from
    // that layout. This comes last because the hint depends on the new title and on whether the
    // spinner is shown.
    m_syncButton->setMinimumSize(m_syncButton->layout()->sizeHint());
}

}  // namespace korvani::overview
