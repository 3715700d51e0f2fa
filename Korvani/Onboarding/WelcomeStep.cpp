/*
 * Lays out a wizard page as one centred column: headline and subhead, the stage with its caption,
 * then the privacy note. The entrance is passed straight on to the stage, whose visibility signal
 * comes back here and is written into the wizard state. Once fitStageTo has been called, changes
 * in the viewport's geometry lead to a new height for the stage. That call needs a scroll area
 * which already holds its page.
 */
#include "Onboarding/WelcomeStep.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "KorvaniTexts.h"
#include "Onboarding/HeadlineRow.h"
#include "Onboarding/OnboardingFlowParts.h"
#include "Onboarding/OnboardingLogic.h"
#include "Onboarding/OnboardingStyle.h"
#include "Onboarding/SymbolView.h"
#include "Onboarding/WelcomeStage.h"
#include "Shared/Qs.h"
#include "Theme/Palette.h"

namespace korvani::onboarding {

namespace t = texts::onboarding;
using shared::qs;
using style::Symbol;
using style::TextStyle;

WelcomeStep::WelcomeStep(WizardState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    auto* centre = new QHBoxLayout(this);
    centre->setContentsMargins(0, 8, 0, 8);
    auto* column = new QWidget;
    // A window wider than this leaves the column centred, because the layout centres a widget that
    // has reached its maximum width.
    column->setMaximumWidth(860);
    centre->addWidget(column);
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(28);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(12);
    auto* headline = new HeadlineRow;
    headline->setObjectName(QStringLiteral("welcomeHeadline"));
    titles->addWidget(headline);
    auto* subhead = makeLabel(qs(texts::product::welcomeSubhead), style::display(16, QFont::Medium),
                              korvani::theme::palette::textSecondary(), true, QStringLiteral("welcomeSubhead"));
    subhead->setAlignment(Qt::AlignHCenter);
    titles->addLayout(centredLine(subhead, 640));
    v->addLayout(titles);

    auto* showcase = new QVBoxLayout;
    showcase->setContentsMargins(0, 12, 0, 0);
    showcase->setSpacing(16);
    m_stage = new WelcomeStage;
    connect(m_stage, &WelcomeStage::promptsVisibleChanged, this,
            [this](bool visible) { m_state.welcomePromptsVisible = visible; });
    showcase->addWidget(m_stage);
    auto* caption = makeLabel(qs(t::showcaseCaption), style::display(20, QFont::Bold, -0.4),
                              korvani::theme::palette::textPrimary(), true, QStringLiteral("showcaseCaption"));
    caption->setAlignment(Qt::AlignHCenter);
    showcase->addWidget(caption);
    v->addLayout(showcase);

    auto* note = makeLabel(qs(t::privacyNote), style::text(TextStyle::Callout), korvani::theme::palette::textSecondary(),
                           true, QStringLiteral("privacyNote"));
    note->setAlignment(Qt::AlignHCenter);
    auto* privacy = centredLine(note, 760);
    // Index 1 counts on the order of the items centredLine builds; a change there moves the lock
    // away from the note.
    privacy->insertWidget(1, new SymbolView(Symbol::Lock, korvani::theme::palette::textSecondary(), 16), 0,
                          Qt::AlignVCenter);
    v->addLayout(privacy);
    v->addStretch(1);
}

void WelcomeStep::playEntrance() { m_stage->playEntrance(); }

void WelcomeStep::fitStageTo(QScrollArea* area) {
    // Measured after the layout pass that resized the viewport (a height
    // set inside that pass would be laid out with stale sizes).
    auto fitPending = std::make_shared<bool>(false);
    // The page is looked up once, here, so a widget given to the area later would not be measured.
    onGeometryChange(area->viewport(), [this, page = area->widget(), fitPending, viewport = area->viewport()] {
        // Several geometry changes before the timer fires lead to one measurement. The flag is
        // shared because both lambdas outlive this function.
        if (*fitPending) return;
        *fitPending = true;
        // With the stage as context, the call is dropped if the stage is destroyed first.
        QTimer::singleShot(0, m_stage, [this, page, fitPending, viewport] {
            *fitPending = false;
            // Wrapped labels grow taller as the page narrows, so the height is asked for at the
            // viewport's width where the page supports that.
            const int height = page->hasHeightForWidth() ? page->heightForWidth(viewport->width())
                                                         : page->sizeHint().height();
            // Page height less the stage's present height is what everything else needs. With a
            // viewport of 700, a page of 760 and a stage of 420, the rest takes 340 and the stage
            // is offered 360.
            m_stage->fitHeight(viewport->height() - (height - m_stage->height()));
        });
    });
}

}  // namespace korvani::onboarding
