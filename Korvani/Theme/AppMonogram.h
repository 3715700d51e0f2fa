#pragma once
// An app's monogram: the first letter of its name on a tinted tile, as a
// widget and as a painting call. UI thread only.

#include <QString>
#include <QWidget>

class QPainter;

namespace korvani::theme {

// The first letter of `name`, upper-cased, on an accentWash tile.
class AppMonogram : public QWidget {
    Q_OBJECT
public:
    AppMonogram(const QString& name, int size, QWidget* parent = nullptr);
    void setName(const QString& name);
    [[nodiscard]] QString letter() const { return m_letter; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_letter;
};

// The monogram's letter: the first user-perceived character of the trimmed
// name, fully upper-cased ("ß" gives "SS"); "•" for a blank name.
[[nodiscard]] QString monogramLetter(const QString& name);

// Draws `letter` centred on an accentWash tile filling `rect`.
void paintMonogram(QPainter& painter, const QRectF& rect, const QString& letter);

}  // namespace korvani::theme
