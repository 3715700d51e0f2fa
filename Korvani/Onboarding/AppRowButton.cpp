#include "Onboarding/AppRowButton.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <QVBoxLayout>

#include "Onboarding/OnboardingFlowParts.h"
#include "Onboarding/OnboardingStyle.h"
#include "Onboarding/SymbolView.h"
#include "Theme/ElidedLabel.h"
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
    using korvani::theme::makeElidedLabel;
    using korvani::theme::outsideWords;
    // A long name or bundle id ends in "…" (whole in its tooltip) and leaves
    // the app id its place at the row's end.
    m_name = makeElidedLabel(outsideWords(QString::fromStdString(app.name)),
                             style::text(style::TextStyle::Body, QFont::Bold), korvani::theme::palette::textPrimary(),
                             QStringLiteral("appName"), this);
    v->addWidget(m_name);
    m_bundleId = makeElidedLabel(outsideWords(QString::fromStdString(app.bundleId)),
                                 style::text(style::TextStyle::Body), korvani::theme::palette::textSecondary(),
                                 QStringLiteral("appBundleId"), this);
    v->addWidget(m_bundleId);
    h->addLayout(v, 1);
    auto* id = makeLabel(outsideWords(QString::fromStdString(app.id)), style::text(style::TextStyle::Caption),
                         korvani::theme::palette::textTertiary(), false, QStringLiteral("appId"));
    id->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    h->addWidget(id);
    for (auto* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumHeight(layout()->sizeHint().height());
    // A button never gets narrower than its hint otherwise.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

void AppRowButton::setChosen(bool chosen) {
    m_icon->setSymbol(chosen ? style::Symbol::CheckCircle : style::Symbol::Circle,
                      chosen ? korvani::theme::palette::accent() : korvani::theme::palette::textSecondary());
    setChecked(chosen);
}

QSize AppRowButton::sizeHint() const { return layout()->sizeHint(); }

bool AppRowButton::event(QEvent* event) {
    // The labels let the mouse through to the row, their tooltips too: the
    // row shows the one under the pointer, else the name's.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        QString tip = m_name->toolTip();
        if (m_bundleId->geometry().contains(help->pos()) && !m_bundleId->toolTip().isEmpty()) {
            tip = m_bundleId->toolTip();
        }
        if (tip.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    return QPushButton::event(event);
}

// As narrow as its labels may be.
QSize AppRowButton::minimumSizeHint() const { return layout()->minimumSize(); }

}  // namespace korvani::onboarding
