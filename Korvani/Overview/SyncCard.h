#pragma once
// The Overview's sync card. It is told what to show through a plain input
// and reports presses as signals; the tab decides what a press does.

#include <QString>

#include "Theme/CardSurface.h"

class QLabel;
class QPushButton;

namespace korvani::theme {
class ClampedText;
class Spinner;
}

namespace korvani::overview {

// State icon, headline and summary (with why a press started no sync),
// "Open Data" and the sync button (Ctrl+R).
class SyncCard final : public theme::CardSurface {
    Q_OBJECT
public:
    struct Input {
        bool isSyncing = false;
        bool hasSyncedData = false;
        QString headline;
        QString summary;
        QString buttonTitle;
        bool buttonEnabled = false;
        // Why the last press started no sync; empty hides the line.
        QString refusal;
    };
    explicit SyncCard(QWidget* parent = nullptr);
    void setInput(const Input& input);

Q_SIGNALS:
    void openDataRequested();
    void syncRequested();

private:
    // Enough for "Syncing" and a long app name; the rest ends in "…".
    static constexpr int kSummaryLines = 3;

    theme::Spinner* m_spinner;
    QLabel* m_icon;
    QLabel* m_headline;
    theme::ClampedText* m_summary;
    QLabel* m_refusal;
    QPushButton* m_syncButton;
    theme::Spinner* m_buttonSpinner;
    QLabel* m_buttonTitle;
};

}  // namespace korvani::overview
