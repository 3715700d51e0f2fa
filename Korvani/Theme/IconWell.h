#pragma once
// A symbol on a tinted tile, the views' icon for a step or a state. UI
// thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace korvani::theme {

// A symbol in accent on an accentWash tile; pulses while `pulsing`.
class IconWell : public QWidget {
    Q_OBJECT
public:
    IconWell(const QString& systemName, int size, bool pulsing = false, QWidget* parent = nullptr);
    void setSystemName(const QString& systemName);
    void setPulsing(bool pulsing);
    [[nodiscard]] bool isPulsing() const noexcept { return m_pulsing; }
    // The symbol's current opacity (1 when still).
    [[nodiscard]] qreal symbolOpacity() const noexcept { return m_opacity; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_systemName;
    bool m_pulsing = false;
    qreal m_opacity = 1.0;
    QPointer<QVariantAnimation> m_pulse;
};

}  // namespace korvani::theme
