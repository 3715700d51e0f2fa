#pragma once
// The main window: titled "Korvani", at least 900 × 600, dark, its content
// the root view (wizard or dashboard) under an error line, wrapped to the
// window's width, with "Try again", when the warehouse could not be opened. Its menu bar has no New Window command;
// Help holds "Korvani Help" (Ctrl+? and F1), which emits helpRequested; the
// root view opens the guide from it when the dashboard is shown.

#include <optional>
#include <string>

#include <QMainWindow>

class QLabel;

namespace qelt {
class AppModel;
struct WarehouseFault;
enum class StartupErrorKind;
}

namespace korvani::app {

class RootView;

// The warehouse failure line, none when the warehouse opened, with the way
// out that fits its kind: a keyring error that does not say it itself gets
// the keyring hint, a damaged file the damaged-file hint; a full disk and
// every other error say what to do themselves.
[[nodiscard]] std::optional<QString> bootstrapErrorLine(const std::optional<std::string>& bootstrapError,
                                                        qelt::StartupErrorKind kind);

// The line of a fault of the open warehouse (deleted, replaced, a failed
// repair): what happened and the way out; none without a fault.
[[nodiscard]] std::optional<QString> warehouseFaultLine(const std::optional<qelt::WarehouseFault>& fault);

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 900;
    static constexpr int kMinimumHeight = 600;

    explicit MainWindow(qelt::AppModel& model, QWidget* parent = nullptr);

    // With a tray to come back from, closing only hides the window; without
    // one, closing it ends the app.
    void setCloseHides(bool hides) { m_closeHides = hides; }
    [[nodiscard]] RootView* rootView() const { return m_root; }

Q_SIGNALS:
    // The Help command was chosen.
    void helpRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showBootstrapError();
    void showWarehouseFault();

    qelt::AppModel& m_model;
    RootView* m_root;
    QWidget* m_errorBar;  // the error line and its "Try again"
    QLabel* m_errorLine;
    QLabel* m_faultLine;
    bool m_closeHides = false;
};

}  // namespace korvani::app
