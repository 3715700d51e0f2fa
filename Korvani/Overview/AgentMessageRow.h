#pragma once
// The dismissible message row under the AI clients card.

#include <QString>
#include <QWidget>

class QLabel;

namespace korvani::overview {

// The outcome of the last agent action: green with a check, or red with a
// warning sign; the close button hides it.
class AgentMessageRow final : public QWidget {
    Q_OBJECT
public:
    explicit AgentMessageRow(QWidget* parent = nullptr);
    void setMessage(const QString& text, bool isError);

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_isError = false;
    QLabel* m_symbol;
    QLabel* m_text;
};

}  // namespace korvani::overview
