#pragma once
// The dashboard preview with the four featured prompts floating in its corners.

#include <QElapsedTimer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <optional>

class QPainter;

namespace korvani::onboarding {

class WelcomeStage : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeStage(QWidget* parent = nullptr);
    // Hides the prompts and dims the preview at once, then (after the
    // entrance delay) springs everything into place. Without animations it
    // shows the end state at once.
    void playEntrance();
    // The state the entrance reaches.
    void showFinal();
    [[nodiscard]] bool promptsVisible() const { return m_visible; }
    // 0 = hidden, 1 = in place: the preview's and each card's progress now.
    [[nodiscard]] double previewProgress() const;
    [[nodiscard]] double cardProgress(int index) const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    // The stage is 420 high where the window allows; in a shorter one it
    // gives up height, down to where the prompt cards still clear each other,
    // so the page fits without cutting a card at the fold.
    static constexpr int kFullHeight = 420;
    [[nodiscard]] int minimumStageHeight() const;
    void fitHeight(int available);

Q_SIGNALS:
    void promptsVisibleChanged(bool visible);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void paintPreview(QPainter& p, const QRectF& area, double progress);
    void paintCard(QPainter& p, int index, const QRectF& stage, double progress, double seconds);
    [[nodiscard]] double cardHeight(int index) const;
    void updateTimer();
    [[nodiscard]] double seconds() const;

    bool m_visible = false;
    std::optional<double> m_entranceStart;  // clock seconds when visibility turned true
    QElapsedTimer m_clock;
    QTimer m_frame;
};

}  // namespace korvani::onboarding
