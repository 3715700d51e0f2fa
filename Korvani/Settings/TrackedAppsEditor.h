#pragma once
// The sheet in which the user picks which of the account's apps are tracked.
// Each opening lists the account's apps afresh (through the model, off the
// UI thread), ticks the tracked ones and saves the ticked set through the
// model. Escape or "Cancel" closes it without saving; a successful save
// closes it. Failures show in place of the list with "Retry"; nothing is
// retried on its own.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDialog>

#include "model/AppModel.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace korvani::settings {

class TrackedAppsEditor : public QDialog {
    Q_OBJECT
public:
    explicit TrackedAppsEditor(qelt::AppModel& model, QWidget* parent = nullptr);

    // Lists the account's apps again; ticks start over from the tracked set.
    void loadAccountApps();
    // Saves the ticked apps and closes, or shows the failure.
    void saveSelection();

    [[nodiscard]] const std::vector<qelt::QeltAppSummary>& accountApps() const noexcept { return m_accountApps; }
    [[nodiscard]] const std::set<std::string>& tickedIds() const noexcept { return m_tickedIds; }
    [[nodiscard]] bool isLoading() const noexcept { return m_isLoading; }

private:
    void showState();
    void rebuildList();
    void setTicked(const std::string& id, bool ticked);

    qelt::AppModel& m_model;
    std::vector<qelt::QeltAppSummary> m_accountApps;
    std::set<std::string> m_tickedIds;
    bool m_isLoading = true;
    bool m_isSaving = false;
    std::optional<QString> m_errorMessage;
    std::uint64_t m_loadGeneration = 0;

    QStackedWidget* m_content = nullptr;
    QWidget* m_loadingPage = nullptr;
    QWidget* m_errorPage = nullptr;
    QLabel* m_errorText = nullptr;
    QWidget* m_listPage = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_save = nullptr;
};

}  // namespace korvani::settings
