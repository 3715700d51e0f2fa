/*
 * Holds one process-wide switch for animation and the closed-form curve of a spring that rises
 * from 0 towards 1.
 */
#include "Onboarding/OnboardingMotion.h"

#include <atomic>
#include <cmath>

#include "Theme/Palette.h"

namespace korvani::onboarding {

namespace {

std::atomic<int>& animationSwitch() {
    static std::atomic<int> value{korvani::theme::animationsEnabled() ? 1 : 0};
    return value;
}

}  // namespace

bool animationsEnabled() { return animationSwitch().load() != 0; }
void setAnimationsEnabled(bool on) { animationSwitch().store(on ? 1 : 0); }

double springProgress(double t, double response, double damping) {
    if (t <= 0) return 0;
    const double omega = 2 * M_PI / response;
    const double decay = std::exp(-damping * omega * t);
    // Damping must stay below 1: at exactly 1 omegaD is zero, and the next line divides by it.
    const double omegaD = omega * std::sqrt(1 - damping * damping);
    return 1 - decay * (std::cos(omegaD * t) + damping * omega / omegaD * std::sin(omegaD * t));
}

}  // namespace korvani::onboarding
