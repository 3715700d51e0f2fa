#pragma once
// The small busy indicator the views show beside "Syncing…". It turns only
// while shown and while animations are on. UI thread only.

#include <QWidget>

class QTimer;

namespace korvani::theme {

class Spinner final : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int side, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    int m_angle = 0;
};

}  // namespace korvani::theme
