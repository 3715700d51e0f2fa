/*
 * Builds a dialog that shows a scrolling guide under a fixed header: three numbered steps, prompts
 * with copy buttons, and troubleshooting cards. The constructor stores three callbacks, then
 * build() makes the whole widget tree in one pass. A link button closes the dialog and then runs
 * its callback, so the owner decides what opens next; a copy button leaves the dialog open and
 * writes to the clipboard. The helpers at the top make their widgets without a parent, and Qt
 * assigns one once they are in a layout that sits on a widget.
 */
#include "Dashboard/HowToUseView.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Onboarding/NumberBadge.h"
#include "Onboarding/OnboardingFlowParts.h"
#include "Onboarding/OnboardingStyle.h"
#include "Shared/Qs.h"
#include "Theme/CardSurface.h"
#include "Theme/TextStyles.h"
#include "core/QeltPaths.h"
#include "core/SamplePrompts.h"

namespace korvani::dashboard {

// The sheet is drawn with the wizard's pieces.
using korvani::shared::qs;
using korvani::onboarding::borderedButton;
using korvani::onboarding::makeLabel;
using korvani::onboarding::makeScrollArea;
using korvani::onboarding::NumberBadge;
namespace style = korvani::onboarding::style;
namespace h = texts::howto;
using style::Symbol;
using style::TextStyle;

namespace {

// The guide's texts leave a gap for this name, so a change to the constant reaches step 2 and the
// last troubleshooting card without editing them.
QString serverName() { return qs(qelt::QeltPaths::mcpServerName); }

QLabel* text(const QString& value, const QFont& font, const QColor& colour, const QString& objectName = {}) {
    return makeLabel(value, font, colour, true, objectName);
}

// The bullet sits at the top with no stretch and the text takes the remaining width, so wrapped
// lines align with the text and do not run under the bullet.
QWidget* bulletRow(const QString& value) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("bulletRow"));
    auto* hl = new QHBoxLayout(row);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(8);
    hl->addWidget(text(QStringLiteral("\u2022"), style::text(TextStyle::Callout), korvani::theme::palette::accent()), 0, Qt::AlignTop);
    hl->addWidget(text(value, style::text(TextStyle::Callout), korvani::theme::palette::textPrimary(), QStringLiteral("bulletText")), 1);
    return row;
}

// A numbered step: the header row and an indented body column.
QVBoxLayout* step(QVBoxLayout* column, int number, QStringView title) {
    // The caller gets back the body layout, already attached to the column, and adds its own
    // content there; the order of step() calls is therefore the order on screen.
    auto* box = new QVBoxLayout;
    box->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new NumberBadge(number, 22, korvani::theme::palette::accent(), Qt::white), 0, Qt::AlignVCenter);
    header->addWidget(text(qs(title), style::text(TextStyle::Title3, QFont::DemiBold), korvani::theme::palette::textPrimary(),
                           QStringLiteral("stepTitle%1").arg(number)),
                      1);
    box->addLayout(header);
    auto* body = new QVBoxLayout;
    // 32 is the badge's 22 plus the header's spacing of 10, so the body lines up with the left
    // edge of the title; change one and this has to follow.
    body->setContentsMargins(32, 0, 0, 0);
    body->setSpacing(8);
    box->addLayout(body);
    column->addLayout(box);
    return body;
}

}  // namespace

// The three callbacks share a type, so swapping two still compiles; connect AI comes before
// settings here, unlike in DashboardActions. An empty callback is allowed: its link just closes
// the sheet.
HowToUseView::HowToUseView(std::function<void()> openData, std::function<void()> openConnectAI,
                           std::function<void()> openSettings, QWidget* parent)
    : QDialog(parent),
      m_openData(std::move(openData)),
      m_openConnectAI(std::move(openConnectAI)),
      m_openSettings(std::move(openSettings)) {
    setObjectName(QStringLiteral("howToUseView"));
    setWindowTitle(qs(h::windowTitle));
    setMinimumSize(640, 520);
    resize(720, 640);
    // Comes last, because build() copies the stored callbacks into the button connections; one
    // assigned later would not reach its button.
    build();
}

// Static, since it touches nothing but the application's clipboard: it can be called without a
// sheet, provided a QGuiApplication is running.
void HowToUseView::copyPrompt(const QString& prompt) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(prompt);
}

void HowToUseView::build() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, korvani::theme::palette::windowBackground());
    setPalette(pal);

    // Each link closes the sheet first, then hands control to the window.
    const auto link = [this](const std::function<void()>& action) {
        // The callback is copied into the connection, so it does not depend on the reference
        // passed in. reject() emits finished; an owner that deletes the sheet there must use
        // deleteLater(), because this lambda still has the callback to run.
        return [this, action] {
            reject();
            if (action) action();
        };
    };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 20);
    auto* title = text(qs(h::sheetTitle), korvani::theme::textFont(korvani::theme::TextStyle::title2, QFont::Bold),
                       korvani::theme::palette::textPrimary(), QStringLiteral("howToUseTitle"));
    title->setWordWrap(false);
    header->addWidget(title);
    header->addStretch(1);
    auto* closeButton = new QToolButton;
    closeButton->setObjectName(QStringLiteral("howToUseCloseButton"));
    closeButton->setAutoRaise(true);
    closeButton->setIcon(style::symbolIcon(Symbol::XCircle, korvani::theme::palette::textSecondary()));
    closeButton->setIconSize(QSize(20, 20));
    // The button shows just an icon, so a screen reader needs this name.
    closeButton->setAccessibleName(qs(h::close));
    connect(closeButton, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(closeButton);
    root->addLayout(header);

    auto* content = new QWidget;
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* columnWidget = new QWidget;
    columnWidget->setObjectName(QStringLiteral("howToColumn"));
    // The column stops growing at 760. With margins of 24 on both sides that is reached when the
    // content is 808 wide; past that the trailing stretch takes the surplus and the column stays
    // at the left.
    columnWidget->setMaximumWidth(760);
    outer->addWidget(columnWidget, 1);
    outer->addStretch(0);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(text(qs(h::heading), style::text(TextStyle::Title3, QFont::DemiBold), korvani::theme::palette::textPrimary()));
    heading->addWidget(text(qs(h::intro), style::text(TextStyle::Callout), korvani::theme::palette::textSecondary()));
    column->addLayout(heading);

    auto* one = step(column, 1, h::step1Title);
    for (QStringView line : {h::step1Bullet1, h::step1Bullet2, h::step1Bullet3, h::step1Bullet4, h::step1Bullet5}) {
        one->addWidget(bulletRow(qs(line)));
    }
    auto* openData = borderedButton(qs(h::openData), Symbol::Drive, QStringLiteral("openDataButton"));
    connect(openData, &QPushButton::clicked, this, link(m_openData));
    // Adds to the layout's spacing of 8, so the button stands 10 below the last bullet.
    one->addSpacing(2);
    one->addWidget(openData);

    auto* two = step(column, 2, h::step2Title);
    for (const QString& line :
         {qs(h::step2Bullet1), qs(h::step2Bullet2), qs(h::step2Bullet3Lead) + serverName() + qs(h::step2Bullet3Trail),
          qs(h::step2Bullet4), qs(h::step2Bullet5)}) {
        two->addWidget(bulletRow(line));
    }
    auto* openConnect = borderedButton(qs(h::openConnectAI), Symbol::Link, QStringLiteral("openConnectAIButton"));
    // The main dashboard passes an empty callback here, so from there this button just closes the
    // sheet.
    connect(openConnect, &QPushButton::clicked, this, link(m_openConnectAI));
    two->addSpacing(2);
    two->addWidget(openConnect);

    auto* three = step(column, 3, h::step3Title);
    three->addWidget(bulletRow(qs(h::step3Bullet1)));
    auto* prompts = new QVBoxLayout;
    prompts->setContentsMargins(0, 4, 0, 0);
    prompts->setSpacing(8);
    for (const auto& prompt : qelt::SamplePrompts::connectAgents()) {
        auto* card = new korvani::theme::CardSurface(8);
        card->setObjectName(QStringLiteral("promptCard"));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        auto* words = new QVBoxLayout;
        words->setSpacing(2);
        words->addWidget(text(QString::fromStdString(prompt.shortLabel), style::text(TextStyle::Caption, QFont::DemiBold),
                              korvani::theme::palette::accent(), QStringLiteral("promptLabel")));
        auto* body = text(QString::fromStdString(prompt.prompt), style::text(TextStyle::Callout), korvani::theme::palette::textPrimary(),
                          QStringLiteral("promptText"));
        // Lets the user select part of a prompt; the button beside it copies the whole text.
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        words->addWidget(body);
        row->addLayout(words, 1);
        row->addSpacing(8);
        auto* copy = new QPushButton(style::symbolIcon(Symbol::Copy, korvani::theme::palette::textSecondary(), 14), QString());
        copy->setObjectName(QStringLiteral("copyPromptButton"));
        copy->setFlat(true);
        copy->setToolTip(qs(h::copyPrompt));
        copy->setAccessibleName(qs(h::copyPrompt));
        copy->setCursor(Qt::PointingHandCursor);
        copy->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 2px; }"));
        // Held by value: the click comes after the loop has ended, when the reference to the
        // prompt may no longer be valid.
        const QString promptText = QString::fromStdString(prompt.prompt);
        connect(copy, &QPushButton::clicked, this, [promptText] { copyPrompt(promptText); });
        row->addWidget(copy, 0, Qt::AlignTop);
        prompts->addWidget(card);
    }
    three->addLayout(prompts);

    auto* trouble = new QVBoxLayout;
    trouble->setSpacing(12);
    trouble->addWidget(text(qs(h::troubleshootingTitle), style::text(TextStyle::Title3, QFont::DemiBold),
                            korvani::theme::palette::textPrimary(), QStringLiteral("troubleshootingTitle")));
    const std::vector<std::pair<QString, QString>> cards = {
        {qs(h::trouble1Title), qs(h::trouble1Detail)},
        {qs(h::trouble2Title), qs(h::trouble2Detail)},
        {qs(h::trouble3Title), qs(h::trouble3Detail)},
        {qs(h::trouble4Title), qs(h::trouble4Detail)},
        {qs(h::trouble5Title), qs(h::trouble5DetailLead) + serverName() + qs(h::trouble5DetailTrail)},
    };
    for (const auto& [cardTitle, detail] : cards) {
        auto* card = new korvani::theme::CardSurface(10);
        card->setObjectName(QStringLiteral("troubleshootingCard"));
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(12, 12, 12, 12);
        v->setSpacing(3);
        v->addWidget(text(cardTitle, style::text(TextStyle::Callout, QFont::DemiBold), korvani::theme::palette::textPrimary(),
                          QStringLiteral("troubleshootingCardTitle")));
        v->addWidget(text(detail, style::text(TextStyle::Callout), korvani::theme::palette::textSecondary(),
                          QStringLiteral("troubleshootingCardDetail")));
        trouble->addWidget(card);
    }
    auto* openSettings = borderedButton(qs(h::openSettings), Symbol::Gear, QStringLiteral("openSettingsButton"));
    connect(openSettings, &QPushButton::clicked, this, link(m_openSettings));
    trouble->addSpacing(2);
    trouble->addWidget(openSettings);
    column->addLayout(trouble);
    column->addStretch(1);

    // The header sits in root, outside this area, so the title and the close button stay in place
    // while the guide scrolls.
    auto* area = makeScrollArea(content);
    area->setObjectName(QStringLiteral("howToScroll"));
    // With the bar always shown, the width left for the text does not depend on the guide's
    // height.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    root->addWidget(area, 1);
}

}  // namespace korvani::dashboard
