#pragma once
// The sidebar's own surface, a shade off the window, with a hairline on its
// right edge (the dashboard's sidebar and the start-up frame's).

#include <QWidget>

namespace korvani::theme {

class SidebarSurface final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvani::theme
