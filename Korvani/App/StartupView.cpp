/*
 * Lays out the start-up screen as a fixed sidebar beside a content column that holds either a
 * short label or the keyring message card. The form is fixed at construction, and nothing here
 * listens to the model, so moving to another form means building a new view. The one action, the
 * card's button, goes straight to the model's retryStartUp.
 */
#include "App/StartupView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Onboarding/OnboardingStyle.h"
#include "Shared/Qs.h"
#include "Theme/CardSurface.h"
#include "Theme/KorvaniMark.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/SidebarSurface.h"
#include "Theme/TextStyles.h"
#include "model/AppModel.h"

using korvani::shared::qs;
using korvani::theme::CardSurface;
using korvani::theme::KorvaniMark;
using korvani::theme::SidebarSurface;
using korvani::theme::textFont;
using korvani::theme::TextStyle;
using korvani::theme::titleFont;
namespace palette = korvani::theme::palette;

namespace korvani::app {

namespace {

// As wide as the dashboard's sidebar, so the frame does not jump when the
// dashboard replaces this view.
constexpr int kSidebarWidth = 250;
// With the card's side margins of 24 this leaves 480 - 48 = 432 pixels for the wrapped message.
constexpr int kMessageWidth = 480;

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, const char* name, QWidget* parent) {
    auto* label = theme::plainLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    // HexArgb keeps the colour's alpha, which plain name() would drop: white at alpha 128 becomes
    // #80ffffff, a form Qt style sheets accept.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)));
    return label;
}

}  // namespace

StartupView::StartupView(qelt::AppModel& model, Form form, QWidget* parent)
    : QWidget(parent), m_model(model), m_form(form) {
    setObjectName(QStringLiteral("startupView"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSidebar());
    auto* content = new QVBoxLayout;
    content->setContentsMargins(32, 32, 32, 32);
    // One stretch above and two below place the content a third of the way down the free height:
    // with 300 pixels to spare, 100 go above and 200 below.
    content->addStretch(1);
    if (form == Form::opening) {
        content->addWidget(textLabel(texts::app::opening.toString(), textFont(TextStyle::callout),
                                     palette::textSecondary(), "openingLabel", this),
                           0, Qt::AlignHCenter);
    } else {
        // Centred by stretches rather than an alignment: an aligned item is
        // asked its height for the column's whole width, which gives the
        // narrower card's wrapped message too few lines.
        auto* centred = new QHBoxLayout;
        centred->addStretch(1);
        centred->addWidget(buildBlockingMessage());
        centred->addStretch(1);
        content->addLayout(centred);
    }
    content->addStretch(2);
    // The stretch of 1 gives the content all the width that the fixed sidebar leaves.
    row->addLayout(content, 1);
}

QWidget* StartupView::buildSidebar() {
    auto* sidebar = new SidebarSurface(this);
    sidebar->setObjectName(QStringLiteral("startupSidebar"));
    sidebar->setFixedWidth(kSidebarWidth);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(16, 14, 16, 10);
    auto* brand = new QHBoxLayout;
    brand->setSpacing(10);
    brand->addWidget(new KorvaniMark(28, sidebar));
    brand->addWidget(textLabel(texts::app::windowTitle.toString(), titleFont(18, QFont::Bold, -0.36),
                               palette::textPrimary(), "productName", sidebar));
    brand->addStretch();
    column->addLayout(brand);
    // Takes up the remaining height, so the mark and name stay at the top.
    column->addStretch();
    return sidebar;
}

QWidget* StartupView::buildBlockingMessage() {
    auto* card = new CardSurface(12, this);
    card->setObjectName(QStringLiteral("keyringBlockedCard"));
    // A fixed width, so the layout gives the wrapped message all its lines.
    card->setFixedWidth(kMessageWidth);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 22, 24, 22);
    column->setSpacing(10);
    column->addWidget(textLabel(texts::app::keyringBlockedTitle.toString(), textFont(TextStyle::headline),
                                palette::textPrimary(), "keyringBlockedTitle", card));
    // The message is read from the model once, while the card is built; without an error the label
    // gets an empty string rather than failing.
    auto* message = textLabel(theme::outsideWords(qs(m_model.keyringError().value_or(std::string())), true),
                              textFont(TextStyle::callout),
                              palette::textSecondary(), "keyringBlockedMessage", card);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(message);
    column->addSpacing(6);
    auto* retry = new QPushButton(texts::app::tryAgain.toString(), card);
    retry->setObjectName(QStringLiteral("tryAgainButton"));
    retry->setStyleSheet(onboarding::style::prominentButtonStyle());
    retry->setDefault(true);
    // With this view as the context object, the connection ends when the view is destroyed. The
    // retry may cause the view to be replaced while the click is still being handled, so the
    // handler does nothing after the call.
    connect(retry, &QPushButton::clicked, this, [this] { m_model.retryStartUp(); });
    column->addWidget(retry, 0, Qt::AlignLeft);
    return card;
}

}  // namespace korvani::app
