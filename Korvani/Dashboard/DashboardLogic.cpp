/*
 * Turns a raw number into a tab, names the sidebar's three rows, and reduces the tracked apps, the
 * selection and what is known about them to one form with the values to show. The functions keep
 * no state of their own.
 */
#include "Dashboard/DashboardLogic.h"

#include "KorvaniTexts.h"
#include "Shared/Qs.h"

using korvani::shared::qs;

namespace korvani::dashboard {

std::optional<DashboardTab> dashboardTabFromRaw(int raw) noexcept {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<DashboardTab>(raw);
}

// The order has to follow the enum's values, since the sidebar reads a list row's number as a tab.
std::array<SidebarRow, 3> sidebarRows() {
    return {{
        {DashboardTab::overview, texts::dashboard::overviewTab.toString(), QStringLiteral("chart.xyaxis.line")},
        {DashboardTab::data, texts::dashboard::dataTab.toString(), QStringLiteral("externaldrive")},
        {DashboardTab::settings, texts::dashboard::settingsTab.toString(), QStringLiteral("gearshape")},
    }};
}

AppSectionState appSectionState(const std::vector<qelt::QeltAppSummary>& trackedApps,
                                const std::optional<qelt::QeltAppSummary>& selectedApp, shared::TrackedAppsState known) {
    AppSectionState state;
    if (known == shared::TrackedAppsState::opening) {
        state.form = AppSectionForm::opening;
        return state;
    }
    if (trackedApps.empty()) {
        if (known == shared::TrackedAppsState::unknown) state.form = AppSectionForm::unknown;
        return state;
    }
    // One app without a selection goes on to the picker, where it can be chosen.
    if (trackedApps.size() == 1 && selectedApp) {
        state.form = AppSectionForm::card;
        state.card = selectedApp;
        return state;
    }
    state.form = AppSectionForm::picker;
    state.items = trackedApps;
    if (selectedApp) {
        // With ids a and b tracked and b selected, the index becomes 1; a selection missing from
        // the list leaves -1 but still gets its bundle id line.
        for (std::size_t i = 0; i < trackedApps.size(); ++i) {
            if (trackedApps[i].id == selectedApp->id) {
                state.currentIndex = static_cast<int>(i);
                break;
            }
        }
        state.bundleIdLine = qs(selectedApp->bundleId);
    }
    return state;
}

}  // namespace korvani::dashboard
