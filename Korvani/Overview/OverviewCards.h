#pragma once
// The Overview's cards that show the model's state: the sync card, the
// getting-started checklist and the MCP server card, plus the small pieces
// they draw with (the on/off switch, the status pill, the step badge). Each
// card is told what to show through a plain input and reports presses as
// signals; the tab decides what a press does.

#include <optional>
#include <string>

#include <QAbstractButton>
#include <QWidget>

#include "model/AppModel.h"
#include "Theme/SmallViews.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace korvani::viewkit {
class Spinner;
}

// An on/off switch without a label.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A capsule with a dot and a short label in one status colour; the dot may
// breathe (scaled up and faded while `pulsing`).
class StatusPill final : public QWidget {
    Q_OBJECT
public:
    explicit StatusPill(QWidget* parent = nullptr);
    void setStatus(const QString& label, const QColor& color, bool pulsing);
    [[nodiscard]] QString label() const { return m_label; }
    [[nodiscard]] QColor color() const { return m_color; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updatePulse();
    QString m_label;
    QColor m_color;
    bool m_pulsing = false;
    qreal m_phase = 0;  // 0 at rest, 1 fully breathed in
    class QVariantAnimation* m_animation;
};

// The sync card: state icon, headline and summary, "Open Data" and the sync
// button (Ctrl+R).
class SyncCard final : public korvani::CardSurface {
    Q_OBJECT
public:
    struct Input {
        bool isSyncing = false;
        bool hasSyncedData = false;
        QString headline;
        QString summary;
        QString buttonTitle;
        bool buttonEnabled = false;
    };
    explicit SyncCard(QWidget* parent = nullptr);
    void setInput(const Input& input);

Q_SIGNALS:
    void openDataRequested();
    void syncRequested();

protected:

private:
    korvani::viewkit::Spinner* m_spinner;
    QLabel* m_icon;
    QLabel* m_headline;
    QLabel* m_summary;
    QPushButton* m_syncButton;
    korvani::viewkit::Spinner* m_buttonSpinner;
    QLabel* m_buttonTitle;
};

// The three-step checklist a new user sees in place of the MCP and clients
// cards. Step 3's copy button is the card's own action.
class GettingStartedCard final : public korvani::CardSurface {
    Q_OBJECT
public:
    struct Input {
        bool syncDone = false;
        bool aiConnected = false;
        bool askDone = false;
        bool isSyncing = false;
    };
    explicit GettingStartedCard(QWidget* parent = nullptr);
    void setInput(const Input& input);

Q_SIGNALS:
    void syncRequested();
    void connectRequested();
    void askDoneRequested();
    void dismissRequested();

protected:

private:
    struct Step {
        class StepBadge* badge;
        QLabel* title;
        QLabel* detail;
        class QVBoxLayout* body;  // title, detail, then the step's action
    };
    Step addStep(class QVBoxLayout* column, int number, const QString& title, const QString& objectPrefix);
    static void showStepDone(const Step& step, bool done);

    Step m_steps[3];
    QPushButton* m_syncButton;
    korvani::viewkit::Spinner* m_syncSpinner;
    QLabel* m_syncTitle;
    QPushButton* m_connectButton;
    QLabel* m_connectTitle;
    QLabel* m_connectChevron;
    QPushButton* m_copyButton;
    QPushButton* m_doneButton;
    QLabel* m_quote;
};

// The local MCP server: its pill and switch, what is missing, Restart when it
// does not answer, and the endpoint with a copy button.
class McpServerCard final : public korvani::CardSurface {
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
    };
    explicit McpServerCard(QWidget* parent = nullptr);
    void setInput(const Input& input);

Q_SIGNALS:
    // The user flipped the switch to `on`; the switch shows the model's value
    // again at the next setInput.
    void switchChanged(bool on);
    void restartRequested();
    void copyRequested();

protected:

private:
    StatusPill* m_pill;
    ToggleSwitch* m_switch;
    QLabel* m_line;
    QWidget* m_errorRow;
    QLabel* m_errorText;
    QPushButton* m_restart;
    QWidget* m_endpointRow;
    QLabel* m_endpoint;
};
