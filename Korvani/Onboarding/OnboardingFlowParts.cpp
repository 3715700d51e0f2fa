/*
 * Supplies free functions that build styled labels, buttons, callouts and scroll areas, plus two
 * helpers for watching a widget's geometry and finding its scroll area. The builders return
 * objects without a parent, so the caller owns them until it adds them to a layout or container.
 * The larger blocks get their text through makeLabel, which keeps font, colour and plain-text
 * handling in one place.
 */
#include "Onboarding/OnboardingFlowParts.h"

#include <algorithm>
#include <initializer_list>

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSizePolicy>
#include <QVBoxLayout>

#include "Onboarding/CardFrame.h"
#include "Onboarding/SymbolView.h"
#include "Shared/Qs.h"
#include "Theme/Palette.h"

namespace korvani::onboarding {

using shared::qs;
using style::Symbol;
using style::TextStyle;

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap, const QString& objectName) {
    auto* l = new QLabel(text);
    l->setFont(font);
    l->setStyleSheet(style::labelStyle(colour));
    l->setWordWrap(wrap);
    // Left on automatic, QLabel would render text that looks like HTML as markup.
    l->setTextFormat(Qt::PlainText);
    if (!objectName.isEmpty()) l->setObjectName(objectName);
    return l;
}

QPushButton* borderedButton(const QString& title, style::Symbol symbol, const QString& objectName) {
    auto* b = new QPushButton(style::symbolIcon(symbol, korvani::theme::palette::textPrimary()), title);
    b->setObjectName(objectName);
    b->setStyleSheet(style::borderedButtonStyle());
    b->setCursor(Qt::PointingHandCursor);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

QLabel* capsLabel(const QString& text) {
    QFont f = style::text(TextStyle::Caption, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.72);
    f.setCapitalization(QFont::AllUppercase);
    return makeLabel(text, f, korvani::theme::palette::textTertiary(), false);
}

QWidget* titleBlock(QStringView title, QStringView subtitle) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    v->addWidget(makeLabel(qs(title), style::display(28, QFont::Bold, -0.56), korvani::theme::palette::textPrimary()));
    v->addWidget(makeLabel(qs(subtitle), style::display(15, QFont::Medium), korvani::theme::palette::textSecondary()));
    return w;
}

QWidget* callout(const QString& objectName, const QColor& tint, double fillOpacity, Symbol symbol, QStringView title,
                 const std::vector<QStringView>& lines, int titleSpacing) {
    auto* card = new CardFrame(theme::withAlpha(tint, fillOpacity), theme::withAlpha(tint, 0.35), 10);
    card->setObjectName(objectName);
    auto* h = new QHBoxLayout(card);
    h->setContentsMargins(14, 14, 14, 14);
    h->setSpacing(12);
    h->addWidget(new SymbolView(symbol, tint, 20), 0, Qt::AlignTop);
    auto* v = new QVBoxLayout;
    v->setSpacing(titleSpacing);
    v->addWidget(makeLabel(qs(title), style::text(TextStyle::Subheadline, QFont::DemiBold),
                           korvani::theme::palette::textPrimary(), true, objectName + QStringLiteral("Title")));
    auto* body = new QVBoxLayout;
    body->setSpacing(4);
    for (QStringView line : lines) {
        body->addWidget(makeLabel(qs(line), style::text(TextStyle::Callout), korvani::theme::palette::textSecondary()));
    }
    v->addLayout(body);
    h->addLayout(v, 1);
    return card;
}

QHBoxLayout* centredLine(QLabel* text, int maxWidth) {
    // The label must already have its text and font, as the width is measured once here. A
    // wrapping label tends to ask for less than its full line, so the minimum holds it open: with
    // maxWidth 400, a text measuring 250 gets a minimum of 250 and stays on one line, while one
    // measuring 600 gets 400 and wraps. The 4 extra pixels are slack against wrapping at the exact
    // width.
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

namespace {
class FittedScrollArea final : public QScrollArea {
public:
    QSize sizeHint() const override {
        QSize size = QScrollArea::sizeHint();
        // QScrollArea limits its own hint to a multiple of the font height, which would cut a long
        // list short. This asks for the content's full height instead; being only a hint, the
        // layout can still give less, and then the area scrolls.
        if (widget()) size.setHeight(widget()->sizeHint().height() + 2 * frameWidth());
        return size;
    }
};
}  // namespace

QScrollArea* makeScrollArea(QWidget* content, bool fitted) {
    QScrollArea* area = fitted ? new FittedScrollArea : new QScrollArea;
    area->setWidget(content);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(style::scrollAreaStyle());
    area->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which switches the content's background filling on.
    content->setAutoFillBackground(false);
    return area;
}

namespace {
class EventHook final : public QObject {
public:
    EventHook(QObject* watched, std::initializer_list<QEvent::Type> types, std::function<void()> handler)
        : QObject(watched), m_types(types), m_handler(std::move(handler)) {
        // The hook is a child of the object it watches, so it is deleted with it and needs no
        // other owner.
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (std::find(m_types.begin(), m_types.end(), event->type()) != m_types.end()) m_handler();
        // False lets the event go on to the widget, whose own handling runs after the handler.
        return false;
    }

private:
    std::vector<QEvent::Type> m_types;
    std::function<void()> m_handler;
};
}  // namespace

void onGeometryChange(QWidget* widget, std::function<void()> handler) {
    // Each call adds another hook, so calling twice for one widget runs both handlers. A handler
    // that moves or resizes the same widget triggers itself again and must settle.
    new EventHook(widget, {QEvent::Resize, QEvent::Move, QEvent::Show}, std::move(handler));
}

QScrollArea* enclosingScrollArea(QWidget* widget) {
    // The search starts at the parent, so a scroll area passed in finds the one around it, not
    // itself.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
    }
    return nullptr;
}

}  // namespace korvani::onboarding
