#pragma once
// The main window's dashboard: a sidebar (product header, app section, the
// three tabs, the help button) and the selected tab's view, built anew on
// every selection. Opens the how-to sheet from the help button, and when the
// window asks (its Help command).

#include <vector>

#include <QPointer>
#include <QWidget>

#include "Dashboard/DashboardLogic.h"
#include "Dashboard/HowToUseView.h"

class QComboBox;
class QListWidget;
class QVBoxLayout;

namespace qelt {
class AppModel;
}

namespace korvani::dashboard {

class MainDashboardView final : public QWidget {
    Q_OBJECT
public:
    // How long a tab that was switched away from waits before it is torn down.
    static constexpr int kLeavingTabDelayMs = 150;

    explicit MainDashboardView(qelt::AppModel& model, QWidget* parent = nullptr);
    ~MainDashboardView() override;

    [[nodiscard]] DashboardTab tab() const noexcept { return m_tab; }
    // Shows `tab`, building its view anew (also when it is already shown).
    void setTab(DashboardTab tab);
    // The tab's view on screen.
    [[nodiscard]] QWidget* detailView() const { return m_detail; }
    // Opens the how-to sheet; one already open stays open.
    void openHowToUse();
    // The open sheet, or null.
    [[nodiscard]] HowToUseView* howToUseSheet() const { return m_sheet; }

private:
    QWidget* buildSidebar();
    void rebuildAppSection();

    qelt::AppModel& m_model;
    DashboardTab m_tab = DashboardTab::overview;
    QListWidget* m_list = nullptr;
    QVBoxLayout* m_appSection = nullptr;
    QVBoxLayout* m_detailLayout = nullptr;
    QPointer<QWidget> m_detail;
    // Tabs switched away from, out of the window, waiting to be torn down.
    std::vector<QPointer<QWidget>> m_leaving;
    QPointer<HowToUseView> m_sheet;
};

}  // namespace korvani::dashboard
