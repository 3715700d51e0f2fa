#pragma once
// The product logo as a widget. UI thread only.

#include <QWidget>

namespace korvani::theme {

// The product logo, stretched to a size × size tile.
class KorvaniMark : public QWidget {
    Q_OBJECT
public:
    explicit KorvaniMark(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvani::theme
