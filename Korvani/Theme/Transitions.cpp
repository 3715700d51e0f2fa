/*
 * Animates a widget's maximum height together with its opacity, so the layout around it moves as
 * it fades. Folding away runs on a snapshot label that is deleted at the end, which leaves the
 * real widget free; unfolding runs on the widget itself and then lifts the height limit and the
 * effect. Both go through foldAndFade(), whose animations belong to the target and die with it.
 */
#include "Theme/Transitions.h"

#include <functional>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include "Theme/Palette.h"

namespace korvani::theme {

namespace {

// Height from `from` to `to` and opacity from `fromOpacity` to its opposite,
// together; `finished` runs when both are done.
void foldAndFade(QWidget* target, int from, int to, qreal fromOpacity, const std::function<void()>& finished) {
    auto* fade = new QGraphicsOpacityEffect(target);
    fade->setOpacity(fromOpacity);
    target->setGraphicsEffect(fade);
    target->setMaximumHeight(from);
    auto* group = new QParallelAnimationGroup(target);
    auto* height = new QPropertyAnimation(target, "maximumHeight", group);
    height->setStartValue(from);
    height->setEndValue(to);
    auto* opacity = new QPropertyAnimation(fade, "opacity", group);
    opacity->setStartValue(fromOpacity);
    opacity->setEndValue(1.0 - fromOpacity);
    for (auto* a : {height, opacity}) {
        a->setDuration(kTransitionMs);
        a->setEasingCurve(QEasingCurve::InOutQuad);
        group->addAnimation(a);
    }
    QObject::connect(group, &QAbstractAnimation::finished, target, finished);
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

void foldAwayPicture(QWidget* widget) {
    if (!animationsEnabled() || !widget || !widget->isVisible() || !widget->parentWidget()) return;
    QLayout* layout = widget->parentWidget()->layout();
    auto* box = qobject_cast<QBoxLayout*>(layout);
    // Only a box layout can take the picture at a chosen index, and only if the widget sits
    // directly in it.
    if (!box || box->indexOf(widget) < 0) return;
    auto* picture = new QLabel(widget->parentWidget());
    picture->setObjectName(QStringLiteral("foldingPicture"));
    picture->setPixmap(widget->grab());
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture->setMinimumHeight(0);
    // The ignored width keeps a wide snapshot from stretching the parent.
    picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    box->insertWidget(box->indexOf(widget), picture);
    foldAndFade(picture, widget->height(), 0, 1.0, [picture] { picture->deleteLater(); });
    picture->show();
}

void unfold(QWidget* widget) {
    if (!widget) return;
    // Read before showing: a widget that is already shown must not collapse to zero and unfold
    // again.
    const bool wasHidden = widget->isHidden();
    widget->setVisible(true);
    if (!animationsEnabled() || !wasHidden) return;
    const int full = widget->sizeHint().height();
    QPointer<QWidget> target(widget);
    foldAndFade(widget, 0, full, 0.0, [target] {
        if (!target) return;
        // Without this the widget would stay capped at its old size hint and could not grow.
        target->setMaximumHeight(QWIDGETSIZE_MAX);
        target->setGraphicsEffect(nullptr);  // drawn directly once settled
    });
}

}  // namespace korvani::theme
