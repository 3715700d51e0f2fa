#pragma once
// The built-in guide the Help command opens: a three-step quick start with
// buttons back into the main window, example prompts to copy, and what to do
// when a setup check or the agent connection stops.

#include <QDialog>

#include <functional>

namespace qelt {
class AppModel;
}
using qelt::AppModel;
struct DashboardActions;

class HowToUseView : public QDialog {
    Q_OBJECT

public:
    HowToUseView(qelt::AppModel& model, const DashboardActions& actions, QWidget* parent = nullptr);
    HowToUseView(std::function<void()> openData, std::function<void()> openConnectAI,
                 std::function<void()> openSettings, QWidget* parent = nullptr);

    // Replaces the clipboard's contents with the prompt as plain text.
    static void copyPrompt(const QString& prompt);

private:
    void build();

    std::function<void()> m_openData;
    std::function<void()> m_openConnectAI;
    std::function<void()> m_openSettings;
};
