#pragma once
// The dashboard's view logic as plain values: its tabs and sidebar rows, and
// which form the sidebar's app section takes.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "Shared/WarehouseClosed.h"
#include "core/Vocabulary.h"

namespace korvani::dashboard {

enum class DashboardTab { overview = 0, data = 1, settings = 2 };
// None for an integer outside 0 to 2.
[[nodiscard]] std::optional<DashboardTab> dashboardTabFromRaw(int raw) noexcept;

struct SidebarRow {
    DashboardTab tab;
    QString title;
    QString icon;  // symbol name
};
// Overview, Data, Settings.
[[nodiscard]] std::array<SidebarRow, 3> sidebarRows();

enum class AppSectionForm {
    noApps,   // "No tracked apps"
    unknown,  // "Warehouse not open": the tracked apps are unknown
    opening,  // "Opening…": start-up or a reset has not read them yet
    card,     // one tracked app, selected: its card
    picker,   // otherwise: the picker, and the selected app's bundle id below it
};

struct AppSectionState {
    AppSectionForm form = AppSectionForm::noApps;
    // Picker: every tracked app in order, shown by name, identified by id.
    std::vector<qelt::QeltAppSummary> items;
    // Picker: the marked item, -1 when no app is selected (or it is not tracked).
    int currentIndex = -1;
    // Picker: the selected app's bundle id line, when an app is selected.
    std::optional<QString> bundleIdLine;
    // Card: the app shown.
    std::optional<qelt::QeltAppSummary> card;
};

// `known` tells none from unknown when no app is tracked; while it is
// opening, no list is shown, whatever the model holds.
[[nodiscard]] AppSectionState appSectionState(const std::vector<qelt::QeltAppSummary>& trackedApps,
                                              const std::optional<qelt::QeltAppSummary>& selectedApp,
                                              shared::TrackedAppsState known);

}  // namespace korvani::dashboard
