/*
 * Lays out a numbered guide beside a form for the key ID, issuer ID and private key, and keeps
 * what is entered in the WizardState. Each input writes to the state and emits edited(); refresh()
 * then derives the key's status line and the admin reminder from that state. The reminder slides
 * in below the form, and followReminder() scrolls the enclosing area along until it has come to
 * rest. Animation end, geometry changes and scroll range changes all lead back to that one method,
 * so it must bear being called at any moment.
 */
#include "Onboarding/CredentialsStep.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include <array>

#include "KorvaniTexts.h"
#include "Onboarding/NumberBadge.h"
#include "Onboarding/OnboardingFlowParts.h"
#include "Onboarding/OnboardingLogic.h"
#include "Onboarding/OnboardingMotion.h"
#include "Onboarding/OnboardingStyle.h"
#include "Onboarding/PEMDropView.h"
#include "Onboarding/SymbolView.h"
#include "Shared/Qs.h"
#include "Theme/CardSurface.h"
#include "Theme/Palette.h"

namespace korvani::onboarding {

namespace t = texts::onboarding;
using shared::qs;
using style::Symbol;
using style::TextStyle;

const char* const CredentialsStep::kAppStoreConnectURL = "https://appstoreconnect.apple.com/access/integrations/api";

CredentialsStep::CredentialsStep(WizardState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(20);
    v->addWidget(titleBlock(t::credentialsTitle, t::credentialsSubtitle));

    auto* columns = new QHBoxLayout;
    columns->setSpacing(24);

    auto* guide = new QVBoxLayout;
    guide->setSpacing(14);
    guide->addWidget(makeLabel(qs(t::howToGetKey), style::text(TextStyle::Subheadline, QFont::DemiBold),
                               korvani::theme::palette::textSecondary()));
    auto* steps = new QVBoxLayout;
    steps->setSpacing(10);
    const std::array<QStringView, 5> guideTexts = {t::guideStep1, t::guideStep2, t::guideStep3, t::guideStep4,
                                                   t::guideStep5};
    // Badges count from 1: index 0 gets badge 1 and index 4 gets badge 5.
    for (std::size_t i = 0; i < guideTexts.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(14);
        row->addWidget(
            new NumberBadge(static_cast<int>(i) + 1, 24, korvani::theme::palette::accent(), korvani::theme::palette::onAccent()), 0,
            Qt::AlignTop);
        auto* text = makeLabel(qs(guideTexts[i]), style::text(TextStyle::Body), korvani::theme::palette::textPrimary());
        text->setContentsMargins(0, 2, 0, 0);
        row->addWidget(text, 1);
        steps->addLayout(row);
    }
    guide->addLayout(steps);
    auto* open = borderedButton(qs(t::openAppStoreConnect), Symbol::OpenExternal,
                                QStringLiteral("openAppStoreConnectButton"));
    connect(open, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kAppStoreConnectURL))); });
    guide->addWidget(open);
    guide->addStretch(1);

    auto* form = new QVBoxLayout;
    form->setSpacing(14);
    form->addWidget(makeLabel(qs(t::enterDetails), style::text(TextStyle::Subheadline, QFont::DemiBold),
                              korvani::theme::palette::textSecondary()));
    auto* card = new korvani::theme::CardSurface(12);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    cardLayout->setSpacing(14);
    // Builds a captioned input and appends it to the card, so the order of the calls below is the
    // order on screen. The reference captures are fine because it runs only inside this
    // constructor.
    const auto field = [&](QStringView name, QStringView placeholder, const QString& objectName) {
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        box->addWidget(capsLabel(qs(name)));
        auto* edit = new QLineEdit;
        edit->setObjectName(objectName);
        edit->setPlaceholderText(qs(placeholder));
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(style::text(TextStyle::Body).pixelSize());
        edit->setFont(mono);
        edit->setStyleSheet(style::fieldStyle());
        edit->setAccessibleName(qs(name));
        box->addWidget(edit);
        cardLayout->addLayout(box);
        return edit;
    };
    m_keyID = field(t::keyIDLabel, t::keyIDPlaceholder, QStringLiteral("keyIDField"));
    m_issuerID = field(t::issuerIDLabel, t::issuerIDPlaceholder, QStringLiteral("issuerIDField"));
    // One way only: refresh() does not write the state back into the fields, so typing is never
    // overwritten and no signal loop arises.
    connect(m_keyID, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.keyID = text;
        Q_EMIT edited();
    });
    connect(m_issuerID, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.issuerID = text;
        Q_EMIT edited();
    });
    form->addWidget(card);

    auto* keyBlock = new QVBoxLayout;
    keyBlock->setSpacing(8);
    keyBlock->addWidget(capsLabel(qs(t::privateKeyLabel)));
    m_drop = new PEMDropView;
    // The key text is moved on into the state; whether it is valid is decided in refresh(), not
    // here.
    m_drop->setOnKeyRead([this](std::string&& text) {
        m_state.privateKeyPEM.assign(std::move(text));
        Q_EMIT edited();
    });
    keyBlock->addWidget(m_drop);
    m_keyStatus = new QWidget;
    m_keyStatus->setObjectName(QStringLiteral("keyStatus"));
    auto* statusRow = new QHBoxLayout(m_keyStatus);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    m_keyStatusIcon = new SymbolView(Symbol::CheckCircle, korvani::theme::palette::success(), 14);
    statusRow->addWidget(m_keyStatusIcon);
    m_keyStatusText = makeLabel({}, style::text(TextStyle::Callout), korvani::theme::palette::success(), false,
                                QStringLiteral("keyStatusText"));
    statusRow->addWidget(m_keyStatusText);
    statusRow->addStretch(1);
    keyBlock->addWidget(m_keyStatus);
    form->addLayout(keyBlock);
    form->addStretch(1);

    columns->addLayout(guide, 1);
    columns->addLayout(form, 1);
    v->addLayout(columns);

    m_adminReminder = callout(QStringLiteral("adminReminder"), korvani::theme::palette::warning(), 0.12, Symbol::Warning,
                              t::adminCalloutTitle, {t::adminCalloutBody}, 4);
    m_adminReminder->setVisible(false);
    v->addWidget(m_adminReminder);
    // It appears below the form, often below the fold: followed into view
    // while it enters.
    onGeometryChange(m_adminReminder, [this] { followReminder(); });
    v->addStretch(1);
}

// Can run many times per appearance, from the reminder's geometry changes, the scroll range and
// the animation's end. It does nothing unless a follow is pending, so the user's own scrolling is
// left alone afterwards.
void CredentialsStep::followReminder() {
    if (!m_followReminder || !m_adminReminder->isVisible()) return;
    auto* area = enclosingScrollArea(m_adminReminder);
    if (!area) return;
    // The page grows (and the scroll range with it) a layout pass after the
    // reminder does, so a scroll made on the reminder's own resize can fall
    // short: the range's growth brings another.
    if (!m_followedArea) {
        // Remembered so that the connection is made once; otherwise every call would add another.
        m_followedArea = area;
        connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { followReminder(); });
    }
    area->ensureWidgetVisible(m_adminReminder, 0, 28);
    // During the slide the height is still capped below the hint, so being in view then doesn't
    // count as the end.
    const bool settled = !m_adminAnimation && m_adminReminder->height() >= m_adminReminder->sizeHint().height();
    // Measured from the top of the visible part, negative when scrolled above it. With a viewport
    // 400 high and a reminder 120 high, a top of 300 ends at 420 and the follow goes on; a top of
    // 252 ends at 372 and it stops.
    const int top = m_adminReminder->mapTo(area->viewport(), QPoint(0, 0)).y();
    const bool inView = top >= 0 && top + m_adminReminder->height() <= area->viewport()->height();
    // Followed until it rests in view (or cannot fit), whatever order the
    // animation's end and the layout passes come in.
    if (settled && (inView || m_adminReminder->height() > area->viewport()->height())) m_followReminder = false;
}

void CredentialsStep::refresh() {
    // Any key text counts as loaded, even an invalid one; the status row below tells the two
    // apart.
    m_drop->setLoaded(!m_state.privateKeyPEM.empty());
    const auto status = keyStatus(m_state.privateKeyPEM.view());
    // Without a status the whole row is hidden, so its old icon and text can stay as they are.
    m_keyStatus->setVisible(status.has_value());
    if (status) {
        const QColor colour = status->valid ? korvani::theme::palette::success() : korvani::theme::palette::danger();
        m_keyStatusIcon->setSymbol(status->valid ? Symbol::CheckCircle : Symbol::XOctagon, colour);
        m_keyStatusText->setText(status->text);
        m_keyStatusText->setStyleSheet(style::labelStyle(colour));
    }
    setAdminReminderShown(credentialsEntered(m_state));
}

void CredentialsStep::setAdminReminderShown(bool shown) {
    // Every refresh() comes through here; without this check each one would restart the animation.
    if (m_adminShown == shown) return;
    m_adminShown = shown;
    // Set before the reminder is shown, because the resizes that follow call followReminder(),
    // which returns at once while this is false. Hiding clears it and so ends a pending follow.
    m_followReminder = shown;
    if (!animationsEnabled()) {
        m_adminReminder->setVisible(shown);
        return;
    }
    // Fades and slides from the top edge within a quarter second; a newer
    // change takes over from a running one.
    if (m_adminAnimation) m_adminAnimation->stop();
    // Needed for hiding too: the reminder has to stay visible while it fades out, and the finished
    // handler hides it.
    m_adminReminder->setVisible(true);
    // An effect is still there only if a run was interrupted. Its opacity is then the starting
    // point: hiding at 0.6 fades from 0.6 to 0, with no jump to 1.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_adminReminder->graphicsEffect());
    if (!fade) {
        fade = new QGraphicsOpacityEffect(m_adminReminder);
        fade->setOpacity(shown ? 0.0 : 1.0);
        m_adminReminder->setGraphicsEffect(fade);
    }
    auto* group = new QParallelAnimationGroup(m_adminReminder);
    auto* slide = new QPropertyAnimation(m_adminReminder, "maximumHeight", group);
    // The slide works by capping the height, which the layout follows. Hiding starts from the
    // current height, which may be only part of the full one.
    slide->setStartValue(shown ? 0 : m_adminReminder->height());
    slide->setEndValue(shown ? m_adminReminder->sizeHint().height() : 0);
    auto* opacity = new QPropertyAnimation(fade, "opacity", group);
    opacity->setStartValue(fade->opacity());
    opacity->setEndValue(shown ? 1.0 : 0.0);
    for (auto* a : {slide, opacity}) {
        a->setDuration(250);
        a->setEasingCurve(QEasingCurve::InOutQuad);
        group->addAnimation(a);
    }
    // Runs only when the animation reaches its end. A run stopped midway by a newer change doesn't
    // emit finished, so its outdated shown value can't hide or show the reminder.
    connect(group, &QAbstractAnimation::finished, m_adminReminder, [this, shown] {
        // Deleted later, so not "running" any more from here on.
        m_adminAnimation = nullptr;
        // Lifts the cap left by the slide: after hiding it is 0, which would keep the reminder
        // flat when next shown without animation, and after showing it would stop the text from
        // growing when it wraps onto more lines.
        m_adminReminder->setMaximumHeight(QWIDGETSIZE_MAX);
        m_adminReminder->setGraphicsEffect(nullptr);  // drawn directly once settled
        m_adminReminder->setVisible(shown);
        followReminder();
    });
    m_adminAnimation = group;
    // The group deletes itself once stopped, whether it finished or was replaced by a newer one.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace korvani::onboarding
