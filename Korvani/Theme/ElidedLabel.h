#pragma once
// A one-line label for a name that may not fit. UI thread only.

#include <QComboBox>
#include <QLabel>

namespace korvani::theme {

// One line of plain text that ends in "…" where the width runs out, the
// whole text then in its tooltip. text() is always the whole text. It asks
// for its whole width but takes what is left, so a long name never pushes
// the buttons beside or below it off the window.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Hides QLabel::setText: the tooltip follows the text.
    void setText(const QString& text);
    // What is drawn at the present width.
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] bool isElided() const { return shownText() != text(); }

    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateToolTip();
};

// A pop-up picker whose chosen item ends in "…" where the box is too
// narrow for it (a style draws it cut mid-letter), the whole item then in
// its tooltip. The list itself shows every item whole.
class ElidedComboBox final : public QComboBox {
public:
    explicit ElidedComboBox(QWidget* parent = nullptr);

    // The chosen item as drawn at the present width.
    [[nodiscard]] QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateToolTip();
};

// An ElidedLabel in `font` and `color`, named `objectName`.
ElidedLabel* makeElidedLabel(const QString& text, const QFont& font, const QColor& color, const QString& objectName,
                             QWidget* parent);

}  // namespace korvani::theme
