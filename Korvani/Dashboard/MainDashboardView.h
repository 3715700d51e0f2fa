#pragma once
// The main window's dashboard: a sidebar (product header, app section, the
// three tabs, the help button) and the selected tab's view, built anew on
// every selection. Opens the how-to sheet from the help button and from the
// process-wide help notification while it is on screen.

#include <vector>

#include <QPointer>
#include <QWidget>

#include "Dashboard/DashboardActions.h"
#include "Dashboard/DashboardState.h"
#include "Dashboard/HowToUseView.h"

class QComboBox;
class QListWidget;
class QVBoxLayout;

namespace qelt {
class AppModel;
}

class MainDashboardView final : public QWidget {
    Q_OBJECT
public:
    // How long a tab that was switched away from waits before it is torn down.
    static constexpr int kLeavingTabDelayMs = 150;

    explicit MainDashboardView(qelt::AppModel& model, QWidget* parent = nullptr);
    ~MainDashboardView() override;

    [[nodiscard]] korvani::DashboardTab tab() const noexcept { return m_tab; }
    // Shows `tab`, building its view anew (also when it is already shown).
    void setTab(korvani::DashboardTab tab);
    // The tab's view on screen.
    [[nodiscard]] QWidget* detailView() const { return m_detail; }
    // Opens the how-to sheet; one already open stays open.
    void openHowToUse();
    // The open sheet, or null.
    [[nodiscard]] HowToUseView* howToUseSheet() const { return m_sheet; }
    // What the tabs are handed: switch to the Data or Settings tab.
    [[nodiscard]] DashboardActions tabActions();
    // What the sheet is handed: close it, then switch tab (Data, Settings) or
    // stay (connect AI).
    [[nodiscard]] DashboardActions sheetActions();

private:
    QWidget* buildSidebar();
    void rebuildAppSection();
    void closeSheet();

    qelt::AppModel& m_model;
    korvani::DashboardTab m_tab = korvani::DashboardTab::overview;
    QListWidget* m_list = nullptr;
    QVBoxLayout* m_appSection = nullptr;
    QVBoxLayout* m_detailLayout = nullptr;
    QPointer<QWidget> m_detail;
    // Tabs switched away from, out of the window, waiting to be torn down.
    std::vector<QPointer<QWidget>> m_leaving;
    QPointer<HowToUseView> m_sheet;
};
