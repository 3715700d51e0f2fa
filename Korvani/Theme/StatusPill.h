#pragma once
// A status shown as a coloured capsule. UI thread only.

#include <QColor>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace korvani::theme {

// A capsule with a dot and a short label in one status colour; the dot may
// breathe (scaled up and faded while `pulsing`, shown and animations on).
class StatusPill final : public QWidget {
    Q_OBJECT
public:
    explicit StatusPill(QWidget* parent = nullptr);
    void setStatus(const QString& label, const QColor& color, bool pulsing);
    [[nodiscard]] QString label() const { return m_label; }
    [[nodiscard]] QColor color() const { return m_color; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updatePulse();
    QString m_label;
    QColor m_color;
    bool m_pulsing = false;
    qreal m_phase = 0;  // 0 at rest, 1 fully breathed in
    QVariantAnimation* m_animation;
};

}  // namespace korvani::theme
