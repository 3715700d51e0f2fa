#pragma once
// A rounded panel: fill and a 1-pixel inner border.

#include <QColor>
#include <QFrame>

namespace korvani::onboarding {

class CardFrame : public QFrame {
    Q_OBJECT
public:
    CardFrame(QColor fill, QColor border, double radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_fill;
    QColor m_border;
    double m_radius;
};

}  // namespace korvani::onboarding
