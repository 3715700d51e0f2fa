#pragma once
// The card every screen draws its blocks on: a rounded surface with a
// hairline border, as a painting call and as a container widget.

#include <QFrame>

class QPainter;

namespace korvani::theme {

// Paints a card's rounded background (surface) and its 1-point border
// (surfaceBorder) drawn inside the edge.
void paintCardSurface(QPainter& painter, const QRectF& rect, qreal radius);

// A container drawn as a card: children go into its layout; it adds no
// spacing of its own.
class CardSurface : public QFrame {
    Q_OBJECT
public:
    explicit CardSurface(qreal radius, QWidget* parent = nullptr);
    [[nodiscard]] qreal radius() const noexcept { return m_radius; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
};

}  // namespace korvani::theme
