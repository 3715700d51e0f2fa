#pragma once
// The rounded, dashed drop zone for the .p8 file. It reads the first
// dropped local file off the UI thread and hands its text to the callback.
// It is also a button: a click, Enter or Space opens a file chooser, and the
// chosen file is read by the same rules, since not every session can drag
// files between programs.

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace korvani::onboarding {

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

}  // namespace korvani::onboarding
