/*
 * Shows the results of the access checks held in the shared WizardState. The constructor builds
 * the empty card, both callouts and an empty row container once; refresh() then decides what is
 * visible and fills the rows. Rows are rebuilt only while m_rowsDirty is set, so after new results
 * resultsChanged() must be called before refresh(), or the old rows stay.
 */
#include "Onboarding/VerifyStep.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Onboarding/CardFrame.h"
#include "Onboarding/OnboardingFlowParts.h"
#include "Onboarding/OnboardingLogic.h"
#include "Onboarding/OnboardingStyle.h"
#include "Onboarding/SymbolView.h"
#include "Shared/Qs.h"
#include "Theme/CardSurface.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"

namespace korvani::onboarding {

namespace t = texts::onboarding;
using shared::qs;
using style::Symbol;
using style::TextStyle;

// Visibility is not decided here: until the first refresh() neither the empty card nor the
// callouts reflect the state.
VerifyStep::VerifyStep(const WizardState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);
    v->addWidget(titleBlock(t::verifyTitle, t::verifySubtitle));

    auto* empty = new CardFrame(korvani::theme::palette::fieldBackground(), korvani::theme::palette::fieldBorder(), 10);
    empty->setObjectName(QStringLiteral("verifyEmpty"));
    auto* eh = new QHBoxLayout(empty);
    eh->setContentsMargins(16, 16, 16, 16);
    eh->setSpacing(10);
    eh->addWidget(new SymbolView(Symbol::Shield, korvani::theme::palette::textSecondary(), 18));
    eh->addWidget(makeLabel(qs(t::verifyEmpty), style::text(TextStyle::Body), korvani::theme::palette::textSecondary()), 1);
    m_verifyEmpty = empty;
    v->addWidget(empty);

    m_authCallout = callout(QStringLiteral("authCallout"), korvani::theme::palette::danger(), 0.1, Symbol::PersonKey,
                            t::authCalloutTitle, {t::authCallout1, t::authCallout2, t::authCallout3, t::authCallout4},
                            8);
    m_roleCallout = callout(QStringLiteral("roleCallout"), korvani::theme::palette::danger(), 0.1, Symbol::Key,
                            t::roleCalloutTitle, {t::roleCalloutBody}, 4);
    v->addWidget(m_authCallout);
    v->addWidget(m_roleCallout);

    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("capabilityRows"));
    // Kept as a member because refresh() empties and refills this layout, while the container
    // around it stays in place.
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(16);
    v->addWidget(rows);
    v->addStretch(1);
}

void VerifyStep::refresh() {
    const auto& rows = m_state.capabilityResults;
    m_verifyEmpty->setVisible(rows.empty());
    const bool auth = authFailed(rows);
    m_authCallout->setVisible(!rows.empty() && auth);
    // At most one callout shows. Rejected credentials take precedence, so the role advice appears
    // only when authFailed is false.
    m_roleCallout->setVisible(!rows.empty() && !auth && roleLimited(rows));
    // The visibility above is updated on every call, but the row widgets are replaced only after a
    // new check run. The flag starts true, so the first refresh always gets past this line.
    if (!m_rowsDirty) return;
    m_rowsDirty = false;
    while (auto* item = m_rowsLayout->takeAt(0)) {
        // takeAt only detaches the item from the layout. The widget and the layout item are
        // separate objects, and both have to be deleted.
        delete item->widget();
        delete item;
    }
    for (const auto& row : rows) {
        auto* card = new korvani::theme::CardSurface(10);
        card->setObjectName(QStringLiteral("capabilityRow"));
        // A dynamic property that exposes the row's outcome on the widget itself, readable without
        // looking at the icon.
        card->setProperty("ok", row.ok);
        auto* h = new QHBoxLayout(card);
        h->setContentsMargins(12, 12, 12, 12);
        h->setSpacing(12);
        // Aligned to the top so the icon stays beside the name when the detail below it runs over
        // several lines.
        h->addWidget(new SymbolView(row.ok ? Symbol::CheckCircle : Symbol::XCircle,
                                    row.ok ? korvani::theme::palette::success() : korvani::theme::palette::danger(), 20),
                     0, Qt::AlignTop);
        auto* v = new QVBoxLayout;
        v->setSpacing(2);
        v->addWidget(makeLabel(row.name, style::text(TextStyle::Body, QFont::Bold), korvani::theme::palette::textPrimary(),
                               false, QStringLiteral("capabilityName")));
        // A failed check's detail is Apple's answer.
        v->addWidget(makeLabel(korvani::theme::outsideWords(row.detail, true), style::text(TextStyle::Callout),
                               korvani::theme::palette::textSecondary(), true,
                               QStringLiteral("capabilityDetail")));
        h->addLayout(v, 1);
        m_rowsLayout->addWidget(card);
    }
}

}  // namespace korvani::onboarding
