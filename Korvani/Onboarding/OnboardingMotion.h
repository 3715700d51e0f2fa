#pragma once
// The wizard's motion: one switch for every animation, and the spring the
// entrances follow.

namespace korvani::onboarding {

// The one switch for the wizard's motion: off, every animation shows its end
// state at once (tests and screenshots). Starts as the app's own switch
// (KORVANI_ANIMATIONS=0 turns it off); tests may flip it.
bool animationsEnabled();
void setAnimationsEnabled(bool on);

// A damped spring from 0 to 1: response in seconds, damping fraction below 1.
[[nodiscard]] double springProgress(double seconds, double response, double damping);

}  // namespace korvani::onboarding
