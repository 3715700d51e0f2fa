#include "Onboarding/OnboardingFlowParts.h"

#include <algorithm>

#include <QFontMetrics>
#include <QSizePolicy>

namespace onboarding {

using style::Symbol;
using style::TextStyle;

QLabel* label(const QString& text, const QFont& font, const QColor& colour, bool wrap, const QString& objectName) {
    return makeLabel(text, font, colour, wrap, objectName);
}

QLabel* capsLabel(const QString& text) {
    QFont f = style::text(TextStyle::Caption, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.72);
    f.setCapitalization(QFont::AllUppercase);
    return label(text, f, korvani::theme::palette::textTertiary(), false);
}

QWidget* titleBlock(QStringView title, QStringView subtitle) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    v->addWidget(label(tr8(title), style::display(28, QFont::Bold, -0.56), korvani::theme::palette::textPrimary()));
    v->addWidget(label(tr8(subtitle), style::display(15, QFont::Medium), korvani::theme::palette::textSecondary()));
    return w;
}

QWidget* callout(const QString& objectName, const QColor& tint, double fillOpacity, Symbol symbol, QStringView title,
                 const std::vector<QStringView>& lines, int titleSpacing) {
    auto* card = new CardFrame(style::withAlpha(tint, fillOpacity), style::withAlpha(tint, 0.35), 10);
    card->setObjectName(objectName);
    auto* h = new QHBoxLayout(card);
    h->setContentsMargins(14, 14, 14, 14);
    h->setSpacing(12);
    h->addWidget(new SymbolView(symbol, tint, 20), 0, Qt::AlignTop);
    auto* v = new QVBoxLayout;
    v->setSpacing(titleSpacing);
    v->addWidget(label(tr8(title), style::text(TextStyle::Subheadline, QFont::DemiBold), korvani::theme::palette::textPrimary(), true,
                       objectName + QStringLiteral("Title")));
    auto* body = new QVBoxLayout;
    body->setSpacing(4);
    for (QStringView line : lines) {
        body->addWidget(label(tr8(line), style::text(TextStyle::Callout), korvani::theme::palette::textSecondary()));
    }
    v->addLayout(body);
    h->addLayout(v, 1);
    return card;
}

QHBoxLayout* centredLine(QLabel* text, int maxWidth) {
    const int natural = QFontMetrics(text->font()).horizontalAdvance(text->text()) + 4;
    text->setMaximumWidth(maxWidth);
    text->setMinimumWidth(std::min(natural, maxWidth));
    text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(text);
    row->addStretch(1);
    return row;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(korvani::theme::palette::surfaceBorder().name()));
    return line;
}

}  // namespace onboarding
