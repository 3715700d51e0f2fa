#pragma once
// The wizard's Vendor step: the vendor number field and the button to the
// page where App Store Connect shows it.

#include <QWidget>

namespace korvani::onboarding {

struct WizardState;

class VendorStep : public QWidget {
    Q_OBJECT
public:
    // The App Store Connect page the step opens.
    static const char* const kPaymentsURL;

    // Writes the typed number into the state, which outlives the step.
    explicit VendorStep(WizardState& state, QWidget* parent = nullptr);

Q_SIGNALS:
    // The vendor number changed in the state.
    void edited();

private:
    WizardState& m_state;
};

}  // namespace korvani::onboarding
