#pragma once
// The insights strip: four outcome figures of the selected app for a chosen
// look-back period, each against the period before it, with the period
// chips 7d, 30d, 90d and 365d. A passive view over the model: it redraws on
// the model's outcome and period changes and calls only setInsightsPeriod.

#include <array>
#include <optional>

#include <QWidget>

#include "Theme/CardSurface.h"
#include "queries/OutcomesSnapshotQuery.h"

class QLabel;
class QPushButton;

namespace qelt {
class AppModel;
}

namespace korvani::theme {
class FittedLabel;
}

namespace korvani::insights {

// One figure on a card: its caption, the value with its change and footnote,
// or a placeholder and why the figure is missing.
class MetricCard final : public theme::CardSurface {
    Q_OBJECT
public:
    explicit MetricCard(const QString& title, QWidget* parent = nullptr);
    void setMetric(const std::optional<qelt::OutcomesSnapshot::Metric>& metric);
    [[nodiscard]] QString title() const { return m_title; }

protected:

private:
    QString m_title;
    theme::FittedLabel* m_value;  // available figure
    QLabel* m_delta;
    QLabel* m_footnote;
    QLabel* m_placeholder;        // missing figure
    QLabel* m_reason;
};

class InsightsStrip final : public QWidget {
    Q_OBJECT
public:
    explicit InsightsStrip(qelt::AppModel& model, QWidget* parent = nullptr);

    // Redraws from the model (called on its changes).
    void refresh();

private:
    qelt::AppModel& m_model;
    QLabel* m_subtitle;
    std::array<QPushButton*, 4> m_chips{};
    std::array<MetricCard*, 4> m_cards{};
};

}  // namespace korvani::insights
