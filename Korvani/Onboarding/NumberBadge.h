#pragma once
// A step number in a filled circle.

#include <QColor>
#include <QWidget>

namespace korvani::onboarding {

class NumberBadge : public QWidget {
    Q_OBJECT
public:
    NumberBadge(int number, int diameter, QColor fill, QColor textColour, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_number;
    QColor m_fill;
    QColor m_text;
};

}  // namespace korvani::onboarding
