#pragma once
// What the main window shows: the setup wizard until onboarding is complete
// and credentials exist, the dashboard afterwards. Each switch builds the new
// view afresh; the leaving view and its state are discarded.

#include <QPointer>
#include <QWidget>

namespace qelt {
class AppModel;
}

namespace korvani {

enum class RootChoice { onboarding, dashboard };
[[nodiscard]] RootChoice rootChoice(bool hasCompletedOnboarding, bool credentialsPresent) noexcept;

class RootView final : public QWidget {
    Q_OBJECT
public:
    explicit RootView(qelt::AppModel& model, QWidget* parent = nullptr);
    [[nodiscard]] RootChoice choice() const noexcept { return m_choice; }
    // The view on screen (the wizard or the dashboard).
    [[nodiscard]] QWidget* current() const { return m_current; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    void build(RootChoice choice);

    qelt::AppModel& m_model;
    RootChoice m_choice = RootChoice::onboarding;
    QPointer<QWidget> m_current;
};

}  // namespace korvani
