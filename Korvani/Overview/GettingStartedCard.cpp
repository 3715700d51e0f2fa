/*
 * Builds a checklist of three numbered steps, sync, connect and ask, and redraws it from a plain
 * input. The constructor creates every widget once and finishes by applying a default input; later
 * setInput calls only change texts, colours, visibility and enabled states. The steps are partly
 * chained: the connect button stays disabled until the sync is done. Presses leave as signals,
 * except for copying the prompt, which goes straight to the clipboard.
 */
#include "Overview/GettingStartedCard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Overview/OverviewLogic.h"
#include "Theme/ButtonFace.h"
#include "Theme/ButtonStyle.h"
#include "Theme/Icons.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/Spinner.h"
#include "Theme/StepBadge.h"
#include "Theme/TextStyles.h"
#include "Theme/WidgetColors.h"

namespace korvani::overview {

using theme::ButtonLook;
using theme::ControlSize;
using theme::TextStyle;
using theme::textFont;
namespace palette = theme::palette;
namespace t = texts::overview;

// Lays out a badge on the left and a column with title and detail on the right, and returns plain
// pointers to them; the card owns the widgets. The body column is returned open so that the
// constructor can append the step's button below the detail. The prefix names the parts: syncStep
// gives syncStepBadge, syncStepTitle and syncStepDetail.
GettingStartedCard::Step GettingStartedCard::addStep(QVBoxLayout* column, int number, const QString& title,
                                                     const QString& objectPrefix) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* badge = new theme::StepBadge(number, this);
    badge->setObjectName(objectPrefix + QStringLiteral("Badge"));
    row->addWidget(badge, 0, Qt::AlignTop);
    auto* body = new QVBoxLayout;
    body->setSpacing(6);
    auto* titleLabel = theme::makeLabel(title, textFont(TextStyle::subheadline, QFont::DemiBold),
                                        palette::textPrimary(), objectPrefix + QStringLiteral("Title"), this);
    auto* detail = theme::makeLabel({}, textFont(TextStyle::callout), palette::textSecondary(),
                                    objectPrefix + QStringLiteral("Detail"), this);
    detail->setWordWrap(true);
    body->addWidget(titleLabel);
    body->addWidget(detail);
    // The body takes all the width the badge leaves, which gives the wrapping detail text its
    // room.
    row->addLayout(body, 1);
    column->addLayout(row);
    return Step{badge, titleLabel, detail, body};
}

// Works in both directions, so a step that is no longer done gets its plain title and colour back.
void GettingStartedCard::showStepDone(const Step& step, bool done) {
    step.badge->setDone(done);
    // Also kept as a dynamic property, so the state can be read from the widget without knowing
    // the badge type.
    step.badge->setProperty("done", done);
    // Changes a copy of the current font, so size and weight survive the strike-out.
    QFont f = step.title->font();
    f.setStrikeOut(done);
    step.title->setFont(f);
    theme::setTextColor(step.title, done ? palette::textSecondary() : palette::textPrimary());
}

GettingStartedCard::GettingStartedCard(QWidget* parent) : theme::CardSurface(12, parent) {
    setObjectName(QStringLiteral("gettingStartedCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addLayout(theme::cardTitles(t::gettingStartedTitle.toString(), 18, t::gettingStartedSubtitle.toString(),
                                        3, QStringLiteral("gettingStarted"), this),
                      1);
    header->addSpacing(8);
    auto* dismiss = new QPushButton(t::dismiss.toString(), this);
    dismiss->setObjectName(QStringLiteral("dismissButton"));
    theme::styleButton(dismiss, ButtonLook::borderless);
    dismiss->setFont(textFont(TextStyle::caption, QFont::DemiBold));
    theme::setTextColor(dismiss, palette::textSecondary());
    // Appended to the sheet that styleButton set rather than replacing it: the look stays, and of
    // two equally specific rules the later one decides the colour.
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
    theme::styleButton(m_syncButton, ButtonLook::prominent, ControlSize::small);
    auto* syncFace = theme::buttonFace(m_syncButton);
    m_syncSpinner = new theme::Spinner(11, m_syncButton);
    m_syncSpinner->setObjectName(QStringLiteral("syncStepSpinner"));
    // The spinner covers part of the button and would otherwise swallow presses made on it.
    m_syncSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    syncFace->addWidget(m_syncSpinner);
    m_syncTitle = theme::buttonFaceLabel(QStringLiteral("syncStepButtonTitle"), m_syncButton, palette::onAccent(),
                                         textFont(TextStyle::callout, QFont::DemiBold));
    syncFace->addWidget(m_syncTitle);
    connect(m_syncButton, &QPushButton::clicked, this, &GettingStartedCard::syncRequested);
    m_steps[0].body->addWidget(m_syncButton, 0, Qt::AlignLeft);

    // Step 2: connect.
    m_steps[1] = addStep(column, 2, t::step2Title.toString(), QStringLiteral("connectStep"));
    m_connectButton = new QPushButton(this);
    m_connectButton->setObjectName(QStringLiteral("connectStepButton"));
    theme::styleButton(m_connectButton, ButtonLook::prominent, ControlSize::large, palette::accent());
    auto* connectFace = theme::buttonFace(m_connectButton);
    connectFace->addWidget(theme::makeSymbol(QStringLiteral("bolt.horizontal.circle.fill"), 14, palette::onAccent(),
                                             QStringLiteral("connectStepSymbol"), m_connectButton));
    m_connectTitle = theme::buttonFaceLabel(QStringLiteral("connectStepButtonTitle"), m_connectButton,
                                            palette::onAccent(), textFont(TextStyle::body, QFont::DemiBold));
    connectFace->addWidget(m_connectTitle);
    // Pushes the chevron to the right edge while symbol and title stay on the left.
    connectFace->addStretch(1);
    m_connectChevron = theme::makeSymbol(QStringLiteral("chevron.right"), 12, palette::onAccent(),
                                         QStringLiteral("connectStepChevron"), m_connectButton);
    connectFace->addWidget(m_connectChevron);
    m_connectButton->setMinimumHeight(32);
    connect(m_connectButton, &QPushButton::clicked, this, &GettingStartedCard::connectRequested);

    // Step 3: ask.
    m_steps[2] = addStep(column, 3, t::step3Title.toString(), QStringLiteral("askStep"));
    m_steps[2].detail->setText(t::step3Detail.toString());
    auto* askRow = new QWidget(this);
    auto* askLayout = new QHBoxLayout(askRow);
    askLayout->setContentsMargins(0, 0, 0, 0);
    askLayout->setSpacing(8);
    m_copyButton = new QPushButton(t::copyPrompt.toString(), askRow);
    m_copyButton->setObjectName(QStringLiteral("copyPromptButton"));
    m_copyButton->setIcon(theme::symbolIcon(QStringLiteral("doc.on.doc"), palette::textPrimary()));
    theme::styleButton(m_copyButton, ButtonLook::bordered, ControlSize::small);
    // Asks for the prompt at the moment of the press and needs no state from the card; passing the
    // card as context ends the connection with it.
    connect(m_copyButton, &QPushButton::clicked, this, [] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(featuredPrompt());
    });
    askLayout->addWidget(m_copyButton);
    m_doneButton = new QPushButton(t::done.toString(), askRow);
    m_doneButton->setObjectName(QStringLiteral("askDoneButton"));
    theme::styleButton(m_doneButton, ButtonLook::prominent, ControlSize::small);
    connect(m_doneButton, &QPushButton::clicked, this, &GettingStartedCard::askDoneRequested);
    askLayout->addWidget(m_doneButton);
    askLayout->addStretch(1);

    // Added without an alignment, so this button fills the width of the step, unlike the
    // left-aligned controls of steps 1 and 3.
    m_steps[1].body->addWidget(m_connectButton);
    m_steps[2].body->addWidget(askRow, 0, Qt::AlignLeft);

    m_quote = theme::makeLabel({}, textFont(TextStyle::caption), palette::textSecondary(), QStringLiteral("quotedPrompt"),
                               this);
    m_quote->setWordWrap(true);
    // The quote belongs to the card's column and not to a step's body, so it needs an indent of
    // its own.
    m_quote->setContentsMargins(34, 0, 0, 0);
    // Room for two lines and 2 pixels of slack: a line spacing of 16 gives 34. A longer prompt is
    // cut off here, but the copy button's tooltip holds all of it.
    m_quote->setMaximumHeight(QFontMetrics(m_quote->font()).lineSpacing() * 2 + 2);
    column->addWidget(m_quote);
    // Has to come last, since setInput touches nearly every widget made above. The default input
    // leaves the sync button enabled and the connect button disabled.
    setInput({});
}

// Applies the complete state each time and keeps nothing from the previous input, so calls can
// come in any order and be repeated.
void GettingStartedCard::setInput(const Input& input) {
    showStepDone(m_steps[0], input.syncDone);
    showStepDone(m_steps[1], input.aiConnected);
    showStepDone(m_steps[2], input.askDone);

    m_syncSpinner->setVisible(input.isSyncing);
    m_syncTitle->setText(syncStepButtonText(input.syncDone, input.isSyncing));
    // Pressable only before the first sync: a running sync and a finished one both block it.
    const bool syncEnabled = !input.isSyncing && !input.syncDone;
    m_syncButton->setEnabled(syncEnabled);
    // The visible title is a separate label and the button's own text is empty, so assistive tools
    // need the name set here.
    m_syncButton->setAccessibleName(m_syncTitle->text());
    // The label carries its own colour and has to be dimmed together with the button.
    theme::setTextColor(m_syncTitle, syncEnabled ? palette::onAccent() : palette::textTertiary());
    // Measured after the spinner and title have changed, because both affect the width the face
    // needs.
    m_syncButton->setMinimumSize(m_syncButton->layout()->sizeHint());

    m_steps[1].detail->setText(connectStepDetail(input.syncDone));
    m_connectTitle->setText((input.aiConnected ? t::step2Connected : t::step2ConnectAI).toString());
    m_connectChevron->setVisible(!input.aiConnected);
    // Needs a finished sync and no connection yet. With syncDone false and aiConnected true the
    // button reads as connected and is still disabled.
    const bool connectEnabled = !input.aiConnected && input.syncDone;
    m_connectButton->setEnabled(connectEnabled);
    m_connectButton->setAccessibleName(m_connectTitle->text());
    // Only the height is fixed; the width comes from the column.
    m_connectButton->setMinimumHeight(m_connectButton->layout()->sizeHint().height());
    theme::setTextColor(m_connectTitle, connectEnabled ? palette::onAccent() : palette::textTertiary());

    const QString prompt = featuredPrompt();
    m_copyButton->setToolTip(prompt);
    // Only Done disappears once the step is finished; the prompt can still be copied.
    m_doneButton->setVisible(!input.askDone);
    m_quote->setText(t::quotedPrompt.toString().arg(prompt));
}

}  // namespace korvani::overview
