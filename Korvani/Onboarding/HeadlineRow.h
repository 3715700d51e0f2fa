#pragma once
// "App Store", the App Store Connect mark and the rest of the headline on
// one line, shrinking to fit down to 70 % of its size. One accessible element.

#include <QWidget>

namespace korvani::onboarding {

class HeadlineRow : public QWidget {
    Q_OBJECT
public:
    explicit HeadlineRow(QWidget* parent = nullptr);
    // The scale the line is drawn at for the current width (0.7 to 1).
    [[nodiscard]] double fitScale() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    [[nodiscard]] double naturalWidth() const;
};

}  // namespace korvani::onboarding
