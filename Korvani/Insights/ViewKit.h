#pragma once
// Small widget helpers the Overview and the insights strip share: labels in
// a given font and colour, tinted symbols, the button looks the views name
// (prominent, bordered, borderless), a busy spinner and a one-line label
// that shrinks before it cuts. UI thread only.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

class QTimer;
class QVBoxLayout;

namespace korvani::viewkit {

[[nodiscard]] QColor withAlpha(QColor color, qreal alpha);

void setTextColor(QWidget* widget, const QColor& color);
// Sets the style sheet only when it differs: each set polishes the widget
// and its children again, which redraws on every status change cost.
void setStyleSheetIfChanged(QWidget* widget, const QString& styleSheet);
[[nodiscard]] QColor textColor(const QWidget* widget);

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, const QString& objectName,
                  QWidget* parent);
// A label showing a bundled symbol tinted `color`, `side` pixels square.
QLabel* makeSymbol(const QString& symbolName, int side, const QColor& color, const QString& objectName,
                   QWidget* parent);
void setSymbol(QLabel* label, const QString& symbolName, int side, const QColor& color);

// A card's header: a title in the title face over a medium 13-point
// subtitle, both labels named "<name>Title" and "<name>Subtitle".
QVBoxLayout* cardTitles(const QString& title, qreal titleSize, const QString& subtitle, int spacing,
                              const QString& name, QWidget* parent);

enum class ButtonLook { prominent, bordered, borderless };
enum class ControlSize { small, regular, large };
void styleButton(QAbstractButton* button, ButtonLook look, ControlSize size = ControlSize::regular,
                 const QColor& tint = QColor());

// The small busy indicator the views show beside "Syncing…".
class Spinner final : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int side, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    int m_angle = 0;
};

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

}  // namespace korvani::viewkit
