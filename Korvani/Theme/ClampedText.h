#pragma once
// Wrapped text shown in at most a given number of lines; the last shown line
// ends in "…" when the text goes on. text() keeps the whole text (it is also
// the tooltip when cut). The colour is the palette's window-text colour.

#include <QWidget>

namespace korvani::theme {

class ClampedText : public QWidget {
    Q_OBJECT
public:
    ClampedText(int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const noexcept { return m_text; }
    void setMaxLines(int maxLines);
    [[nodiscard]] int maxLines() const noexcept { return m_maxLines; }
    // The lines as drawn at `width`.
    [[nodiscard]] QStringList shownLines(int width) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateToolTip();

    QString m_text;
    int m_maxLines;
};

}  // namespace korvani::theme
