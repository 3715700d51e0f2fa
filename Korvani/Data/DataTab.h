#pragma once
// The Data tab: the selected app's header, its outcome cards, and one status
// row per data source (problems first) with a control that syncs every
// tracked app; an empty state stands in for the rows until anything arrived.
// Holds no state of its own beyond why a press started no sync: every change
// of the model or its status store redraws from their current values. Built anew each time the tab is chosen.

#include <map>

#include <QWidget>

#include "model/AppModel.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvani::theme {
class ElidedLabel;
class Spinner;
}

namespace korvani::data {

class SourceRow;

class DataTab : public QWidget {
    Q_OBJECT
public:
    explicit DataTab(qelt::AppModel& model, QWidget* parent = nullptr);

Q_SIGNALS:
    // The user asked for the Settings tab (the empty state's button).
    void openSettingsRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildHeader();
    void placeRows(const std::vector<qelt::DataSourceKind>& order);
    void syncAllIfEnabled();
    // A press that cannot sync says why under the section's title.
    void showRefusal(std::optional<qelt::SyncRefusal> refusal);

    qelt::AppModel& m_model;

    QVBoxLayout* m_column = nullptr;
    QWidget* m_header = nullptr;
    std::optional<qelt::QeltAppSummary> m_headerApp;
    QWidget* m_insights = nullptr;
    theme::ElidedLabel* m_summary = nullptr;
    QLabel* m_refusalLine = nullptr;
    // Why the last press started no sync, shown while it still holds.
    std::optional<qelt::SyncRefusal> m_refusal;
    korvani::theme::Spinner* m_spinner = nullptr;
    QPushButton* m_syncAll = nullptr;

    QWidget* m_empty = nullptr;
    QLabel* m_emptySymbol = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyText = nullptr;
    QPushButton* m_emptyButton = nullptr;
    bool m_emptyOpensSettings = false;
    QWidget* m_closed = nullptr;  // the tracked apps are unknown

    QWidget* m_card = nullptr;
    QVBoxLayout* m_cardLayout = nullptr;
    std::map<qelt::DataSourceKind, SourceRow*> m_rows;
    std::vector<qelt::DataSourceKind> m_order;
    std::vector<QWidget*> m_dividers;
};

}  // namespace korvani::data
