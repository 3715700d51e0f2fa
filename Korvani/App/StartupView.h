#pragma once
// What the main window shows before the dashboard or the wizard can: the
// dashboard's frame (its sidebar with the product's mark and name) with
// either a quiet "Opening…" while start-up reads the keyring and opens the
// warehouse, or, for a set-up user whose keyring could not be read, a
// blocking message with "Try again" (which runs start-up again; the keyring
// is asked to unlock on the way).

#include <QWidget>

class QLabel;
class QPushButton;

namespace qelt {
class AppModel;
}

namespace korvani::app {

class StartupView final : public QWidget {
    Q_OBJECT
public:
    enum class Form { opening, keyringBlocked };
    StartupView(qelt::AppModel& model, Form form, QWidget* parent = nullptr);

    [[nodiscard]] Form form() const noexcept { return m_form; }

private:
    QWidget* buildSidebar();
    QWidget* buildBlockingMessage();

    qelt::AppModel& m_model;
    Form m_form;
};

}  // namespace korvani::app
