#include "Onboarding/AppRowButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Onboarding/OnboardingFlowParts.h"
#include "Onboarding/OnboardingStyle.h"
#include "Onboarding/SymbolView.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"

namespace korvani::onboarding {

AppRowButton::AppRowButton(const qelt::QeltAppSummary& app, QWidget* parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("appRow"));
    setProperty("appId", QString::fromStdString(app.id));
    setFlat(true);
    setCheckable(true);  // read out as ticked or not
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; text-align: left; }"
                                 "QPushButton:hover { background: %1; border-radius: 8px; }")
                      .arg(korvani::theme::palette::surface().name()));
    setAccessibleName(QString::fromStdString(app.name));
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(8, 8, 8, 8);
    h->setSpacing(12);
    m_icon = new SymbolView(style::Symbol::Circle, korvani::theme::palette::textSecondary(), 20);
    m_icon->setObjectName(QStringLiteral("appRowCheck"));
    h->addWidget(m_icon);
    auto* v = new QVBoxLayout;
    v->setSpacing(2);
    using korvani::theme::outsideWords;
    v->addWidget(makeLabel(outsideWords(QString::fromStdString(app.name)),
                           style::text(style::TextStyle::Body, QFont::Bold),
                           korvani::theme::palette::textPrimary(), false, QStringLiteral("appName")));
    v->addWidget(makeLabel(outsideWords(QString::fromStdString(app.bundleId)), style::text(style::TextStyle::Body),
                           korvani::theme::palette::textSecondary(), false, QStringLiteral("appBundleId")));
    h->addLayout(v);
    h->addStretch(1);
    h->addWidget(makeLabel(outsideWords(QString::fromStdString(app.id)), style::text(style::TextStyle::Caption),
                           korvani::theme::palette::textTertiary(), false, QStringLiteral("appId")));
    for (auto* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumHeight(layout()->sizeHint().height());
}

void AppRowButton::setChosen(bool chosen) {
    m_icon->setSymbol(chosen ? style::Symbol::CheckCircle : style::Symbol::Circle,
                      chosen ? korvani::theme::palette::accent() : korvani::theme::palette::textSecondary());
    setChecked(chosen);
}

QSize AppRowButton::sizeHint() const { return layout()->sizeHint(); }

}  // namespace korvani::onboarding
