#pragma once
// One data source's status row in the Data tab: symbol, title, state badge,
// record count and its sync button on the top line; progress, the waiting or
// error message, or the coverage and last-sync footer below. Rebuilt from the
// status on every change; holds nothing else.

#include <functional>

#include <QWidget>

#include "engine/SyncStatusStore.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace korvani::theme {
class ClampedText;
}

namespace korvani::data {

class SourceRow : public QWidget {
    Q_OBJECT
public:
    // `onRetry` runs when the row's button is pressed.
    SourceRow(const qelt::SourceStatus& status, std::function<void()> onRetry, QWidget* parent = nullptr);

    void setStatus(const qelt::SourceStatus& status);
    [[nodiscard]] const qelt::SourceStatus& status() const noexcept { return m_status; }

private:
    qelt::SourceStatus m_status;
    std::function<void()> m_onRetry;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_badge = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_button = nullptr;
    QWidget* m_detail = nullptr;
    QProgressBar* m_progress = nullptr;
    theme::ClampedText* m_progressText = nullptr;
    QLabel* m_footer = nullptr;
    theme::ClampedText* m_message = nullptr;
};

}  // namespace korvani::data
