#pragma once
// A one-line label that shrinks before it cuts. UI thread only.

#include <QFont>
#include <QLabel>

namespace korvani::theme {

// One line of text that shrinks its font down to `minimumScale` of its size
// to fit the width, then cuts the rest with an ellipsis.
class FittedLabel final : public QLabel {
    Q_OBJECT
public:
    FittedLabel(qreal minimumScale, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] QSize minimumSizeHint() const override;

private:
    [[nodiscard]] QFont fittedFont() const;
    qreal m_minimumScale;
};

}  // namespace korvani::theme
