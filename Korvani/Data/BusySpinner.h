#pragma once
// A small indeterminate spinner: a turning arc in the secondary text colour.
// Still when animations are off (tests, screenshots).

#include <QWidget>

class QTimer;

namespace korvani {

class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer = nullptr;
    int m_angle = 0;
};

}  // namespace korvani
