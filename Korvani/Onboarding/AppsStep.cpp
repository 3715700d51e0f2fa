/*
 * Shows one tickable row per app in a scrolling list, with a line below it for the number chosen.
 * A click on a row toggles that app in the WizardState and emits edited(); the row's symbol and
 * the count follow at the next refresh(), which reads them back from the state. When the app list
 * itself was replaced, appsChanged() has to come before refresh(), or the old rows stay.
 */
#include "Onboarding/AppsStep.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <string>

#include "KorvaniTexts.h"
#include "Onboarding/AppRowButton.h"
#include "Onboarding/OnboardingFlowParts.h"
#include "Onboarding/OnboardingLogic.h"
#include "Onboarding/OnboardingStyle.h"
#include "Theme/Palette.h"

namespace korvani::onboarding {

namespace t = texts::onboarding;
using style::TextStyle;

AppsStep::AppsStep(WizardState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(14);
    v->addWidget(titleBlock(t::appsTitle, t::appsSubtitle));
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("appList"));
    m_appsLayout = new QVBoxLayout(list);
    m_appsLayout->setContentsMargins(0, 0, 0, 0);
    m_appsLayout->setSpacing(2);
    // Stays the last item for good: rows are inserted ahead of it, so a short list keeps to the
    // top.
    m_appsLayout->addStretch(1);
    // As tall as the rows (at least 220), so the count sits right under a
    // short list; a long one scrolls.
    m_appsArea = makeScrollArea(list, true);
    m_appsArea->setMinimumHeight(220);
    v->addWidget(m_appsArea);
    m_selectionCount = makeLabel({}, style::text(TextStyle::Caption), korvani::theme::palette::textSecondary(), false,
                                 QStringLiteral("selectionCount"));
    v->addWidget(m_selectionCount);
    v->addStretch(1);
}

void AppsStep::refresh() {
    if (m_appsDirty) {
        m_appsDirty = false;
        // Stops at one item, the closing stretch. takeAt() gives up the layout item only, so row
        // and item are deleted separately.
        while (m_appsLayout->count() > 1) {
            auto* item = m_appsLayout->takeAt(0);
            delete item->widget();
            delete item;
        }
        int index = 0;
        for (const auto& app : m_state.availableApps) {
            auto* row = new AppRowButton(app);
            // Copied for the click handler, since the row can outlive the list entry that app
            // refers to.
            const std::string id = app.id;
            connect(row, &QPushButton::clicked, this, [this, id] {
                toggleApp(m_state, id);
                Q_EMIT edited();
            });
            m_appsLayout->insertWidget(index++, row);
        }
        m_appsArea->updateGeometry();
    }
    for (int i = 0; i < m_appsLayout->count(); ++i) {
        // The stretch has no widget, so the cast yields null for it and it is skipped.
        auto* row = dynamic_cast<AppRowButton*>(m_appsLayout->itemAt(i)->widget());
        if (row) row->setChosen(m_state.selectedAppIDs.contains(row->property("appId").toString().toStdString()));
    }
    const auto count = selectionCountText(m_state.selectedAppIDs.size());
    m_selectionCount->setVisible(count.has_value());
    m_selectionCount->setText(count.value_or(QString()));
}

}  // namespace korvani::onboarding
