#pragma once
// An on/off switch without a label. UI thread only.

#include <QAbstractButton>

namespace korvani::theme {

// A checkable button drawn as a track and a knob; Tab reaches it.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvani::theme
