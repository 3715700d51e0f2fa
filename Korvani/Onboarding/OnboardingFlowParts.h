#pragma once
// The small building blocks the wizard's steps are laid out with.

#include <string_view>
#include <vector>

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include "Onboarding/OnboardingStyle.h"
#include "Onboarding/OnboardingWidgets.h"
#include "core/Vocabulary.h"

namespace onboarding {

inline QString tr8(QStringView s) { return s.toString(); }
inline QString fromView(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QLabel* label(const QString& text, const QFont& font, const QColor& colour, bool wrap = true,
              const QString& objectName = {});
QLabel* capsLabel(const QString& text);
QWidget* titleBlock(QStringView title, QStringView subtitle);
// The shared frame of the guidance callouts: symbol and a text block on a tinted panel.
QWidget* callout(const QString& objectName, const QColor& tint, double fillOpacity, style::Symbol symbol,
                 QStringView title, const std::vector<QStringView>& lines, int titleSpacing);
// A wrapping label centred in its row: one line when the room allows,
// never wider than maxWidth, wrapping (never cut) below that.
QHBoxLayout* centredLine(QLabel* text, int maxWidth);
QFrame* divider();

// A full-width button row that lays out its own content: one app of the list.
class AppRowButton : public QPushButton {
public:
    AppRowButton(const qelt::QeltAppSummary& app, QWidget* parent = nullptr) : QPushButton(parent) {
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
        v->addWidget(label(QString::fromStdString(app.name), style::text(style::TextStyle::Body, QFont::Bold),
                           korvani::theme::palette::textPrimary(), false, QStringLiteral("appName")));
        v->addWidget(label(QString::fromStdString(app.bundleId), style::text(style::TextStyle::Body), korvani::theme::palette::textSecondary(),
                           false, QStringLiteral("appBundleId")));
        h->addLayout(v);
        h->addStretch(1);
        h->addWidget(label(QString::fromStdString(app.id), style::text(style::TextStyle::Caption), korvani::theme::palette::textTertiary(), false,
                           QStringLiteral("appId")));
        for (auto* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
        setMinimumHeight(layout()->sizeHint().height());
    }

    void setChosen(bool chosen) {
        m_icon->setSymbol(chosen ? style::Symbol::CheckCircle : style::Symbol::Circle,
                          chosen ? korvani::theme::palette::accent() : korvani::theme::palette::textSecondary());
        setChecked(chosen);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }

private:
    SymbolView* m_icon;
};

}  // namespace onboarding
