#pragma once
// The Overview's card of the local MCP server. It is told what to show
// through a plain input and reports presses as signals; the tab decides what
// a press does.

#include <optional>
#include <string>

#include <QString>

#include "model/AppModel.h"
#include "Theme/CardSurface.h"

class QLabel;
class QPushButton;

namespace korvani::theme {
class StatusPill;
class ToggleSwitch;
}  // namespace korvani::theme

namespace korvani::overview {

// The server's pill and switch, what is missing, Restart when it does not
// answer, and the endpoint with a copy button.
class McpServerCard final : public theme::CardSurface {
    Q_OBJECT
public:
    struct Input {
        bool mcpEnabled = false;
        qelt::MCPServerStatus status = qelt::MCPServerStatus::stopped;
        std::optional<std::string> detail;
        bool hasSyncedData = false;
        bool pulse = false;
        QString endpoint;
        qelt::MCPActivity activity = qelt::MCPActivity::idle;
        std::optional<qelt::MCPSupervisor> supervisor;
        std::optional<std::string> wholeDetail;  // `detail` with nothing cut, when it is cut
    };
    explicit McpServerCard(QWidget* parent = nullptr);
    void setInput(const Input& input);

Q_SIGNALS:
    // The user flipped the switch to `on`; the switch shows the model's value
    // again at the next setInput.
    void switchChanged(bool on);
    void restartRequested();
    void copyRequested();

private:
    theme::StatusPill* m_pill;
    theme::ToggleSwitch* m_switch;
    QLabel* m_line;
    QWidget* m_errorRow;
    QLabel* m_errorText;
    QPushButton* m_restart;
    QWidget* m_endpointRow;
    QLabel* m_endpoint;
};

}  // namespace korvani::overview
