#pragma once
// The views' one short transition, folding a block away or unfolding it.
// Both do their change at once while animations are off (tests, screenshots).

class QWidget;

namespace korvani::theme {

// A quarter second, easing in and out.
inline constexpr int kTransitionMs = 250;

// Leaves a picture of `widget` in its place in its parent's layout that
// fades out while its height folds to nothing; the widget itself may be
// hidden or changed at once. Does nothing with animations off.
void foldAwayPicture(QWidget* widget);

// Shows `widget`, its height unfolding from nothing while it fades in; at
// once with animations off.
void unfold(QWidget* widget);

}  // namespace korvani::theme
