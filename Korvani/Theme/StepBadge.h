#pragma once
// A checklist step's marker. UI thread only.

#include <QWidget>

namespace korvani::theme {

// A numbered circle in accent, or a check on success once the step is done.
class StepBadge final : public QWidget {
    Q_OBJECT
public:
    StepBadge(int number, QWidget* parent);
    void setDone(bool done);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_number;
    bool m_done = false;
};

}  // namespace korvani::theme
