#pragma once
// A bundled image of ours fitted into a tile. UI thread only.

#include <QString>
#include <QWidget>

namespace korvani::theme {

// An image of ours (":/assets/<assetName>.svg" or ".png") fitted into a tile;
// the name's monogram when there is no such image.
class BrandMark : public QWidget {
    Q_OBJECT
public:
    BrandMark(const QString& assetName, int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_assetName;
};

}  // namespace korvani::theme
