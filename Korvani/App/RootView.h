#pragma once
// What the main window shows: a quiet "Opening…" while start-up runs, the
// setup wizard until onboarding is complete and credentials exist, the
// dashboard afterwards; a set-up user whose keyring could not be read gets a
// blocking message instead of the wizard (the credentials are unknown, not
// absent). Each switch builds the new view afresh; the leaving view and its
// state are discarded.

#include <QPointer>
#include <QWidget>

namespace qelt {
class AppModel;
}

namespace korvani::app {

enum class RootChoice { onboarding, dashboard, opening, keyringBlocked };
[[nodiscard]] RootChoice rootChoice(bool hasCompletedOnboarding, bool credentialsPresent) noexcept;
[[nodiscard]] RootChoice rootChoice(bool startingUp, bool hasCompletedOnboarding, bool credentialsPresent,
                                    bool keyringUnreadable) noexcept;
// The choice for the model's current state.
[[nodiscard]] RootChoice rootChoice(const qelt::AppModel& model) noexcept;

class RootView final : public QWidget {
    Q_OBJECT
public:
    explicit RootView(qelt::AppModel& model, QWidget* parent = nullptr);
    [[nodiscard]] RootChoice choice() const noexcept { return m_choice; }
    // The view on screen (the wizard or the dashboard).
    [[nodiscard]] QWidget* current() const { return m_current; }
    // Opens the how-to sheet over the dashboard; with any other view shown
    // the guide is not reachable and this does nothing.
    void openHowToUse();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    void build(RootChoice choice);

    qelt::AppModel& m_model;
    RootChoice m_choice = RootChoice::onboarding;
    QPointer<QWidget> m_current;
};

}  // namespace korvani::app
