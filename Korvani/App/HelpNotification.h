#pragma once
// The process-wide help notification ("korvaniOpenHelp"): the Help command
// posts it; the dashboard, while on screen, listens and opens the how-to
// sheet. It carries nothing; with no listener it does nothing.

#include <QObject>

namespace korvani {

class HelpNotification final : public QObject {
    Q_OBJECT
public:
    // Made on first use, on the UI thread; lives for the rest of the process.
    static HelpNotification& instance();
    static constexpr const char* kName = "korvaniOpenHelp";
    void post() { Q_EMIT korvaniOpenHelp(); }

Q_SIGNALS:
    void korvaniOpenHelp();

private:
    HelpNotification() = default;
};

}  // namespace korvani
