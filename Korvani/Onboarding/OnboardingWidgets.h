#pragma once
// The wizard's painted pieces: the welcome stage with its floating prompt
// cards, the headline row, the key drop target, framed cards, number badges
// and symbols.

#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Onboarding/OnboardingStyle.h"

namespace onboarding {

// The one switch for the wizard's motion: off, every animation shows its end
// state at once (tests and screenshots). Starts as the app's own switch
// (KORVANI_ANIMATIONS=0 turns it off); tests may flip it.
bool animationsEnabled();
void setAnimationsEnabled(bool on);

// A damped spring from 0 to 1: response in seconds, damping fraction below 1.
[[nodiscard]] double springProgress(double seconds, double response, double damping);

// A plain-text label in a font and colour, wrapping unless told otherwise.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap = true,
                  const QString& objectName = {});
// A bordered button with a symbol before its title.
QPushButton* borderedButton(const QString& title, style::Symbol symbol, const QString& objectName);

// A frameless vertical scroll area over the content, with the quiet scroll
// bar. Fitted, it asks for the content's whole height (so what follows it
// sits right under a short list) and shrinks, scrolling, when room is short.
QScrollArea* makeScrollArea(QWidget* content, bool fitted = false);

// Runs `handler` each time the widget is shown, moved or resized (the
// handler lives as long as the widget).
void onGeometryChange(QWidget* widget, std::function<void()> handler);
// The nearest scroll area the widget lies in, or none.
QScrollArea* enclosingScrollArea(QWidget* widget);

// A rounded panel: fill and a 1-pixel inner border.
class CardFrame : public QFrame {
    Q_OBJECT
public:
    CardFrame(QColor fill, QColor border, double radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_fill;
    QColor m_border;
    double m_radius;
};

// A symbol drawn in a fixed square.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(style::Symbol symbol, QColor colour, int size, QWidget* parent = nullptr);
    void setSymbol(style::Symbol symbol, QColor colour);
    [[nodiscard]] style::Symbol symbol() const { return m_symbol; }
    [[nodiscard]] QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    style::Symbol m_symbol;
    QColor m_colour;
};

// A step number in a filled circle.
class NumberBadge : public QWidget {
    Q_OBJECT
public:
    NumberBadge(int number, int diameter, QColor fill, QColor textColour, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_number;
    QColor m_fill;
    QColor m_text;
};

// "App Store", the App Store Connect mark and the rest of the headline on
// one line, shrinking to fit down to 70 % of its size. One accessible element.
class HeadlineRow : public QWidget {
    Q_OBJECT
public:
    explicit HeadlineRow(QWidget* parent = nullptr);
    // The scale the line is drawn at for the current width (0.7 to 1).
    [[nodiscard]] double fitScale() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    [[nodiscard]] double naturalWidth() const;
};

// The dashboard preview with the four featured prompts floating in its corners.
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

// The rounded, dashed drop zone for the .p8 file. It reads the first
// dropped local file off the UI thread and hands its text to the callback.
// It is also a button: a click, Enter or Space opens a file chooser, and the
// chosen file is read by the same rules, since not every session can drag
// files between programs.
class PEMDropView : public QWidget {
    Q_OBJECT
public:
    // Asks the user for one file, without waiting: `done` gets the chosen
    // path, or none when the user cancels.
    using FileChooser = std::function<void(QWidget* parent, std::function<void(std::optional<QString>)> done)>;

    explicit PEMDropView(QWidget* parent = nullptr);
    // The look follows whether a key text is held.
    void setLoaded(bool loaded);
    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    [[nodiscard]] bool isTargeted() const { return m_targeted; }
    [[nodiscard]] QString text() const;
    // Receives the complete text of a read file (the key text moves in); an
    // empty file gives an empty text.
    void setOnKeyRead(std::function<void(std::string&&)> handler) { m_onKeyRead = std::move(handler); }
    // Starts reading the first of the files; false when there is none.
    bool loadFirstOf(const QList<QUrl>& urls);
    // Opens the chooser (tests substitute one that answers at once).
    void chooseFile();
    void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }
    // The system's file dialog, filtered to "*.p8" with all files allowed.
    static void systemFileChooser(QWidget* parent, std::function<void(std::optional<QString>)> done);
    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    // A read ended, loaded or not (tests wait on it).
    void readFinished(bool loaded);

protected:
    void paintEvent(QPaintEvent*) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setTargeted(bool targeted);

    bool m_loaded = false;
    bool m_targeted = false;
    bool m_pressed = false;
    bool m_choosing = false;
    double m_iconScale = 1.0;
    std::function<void(std::string&&)> m_onKeyRead;
    FileChooser m_chooser = &PEMDropView::systemFileChooser;
};

}  // namespace onboarding
