#pragma once
// The actions the dashboard hands to its tabs and to the how-to sheet: the
// only way they change the selected tab (or close the sheet).

#include <functional>

struct DashboardActions {
    std::function<void()> openData;
    std::function<void()> openSettings;
    std::function<void()> openConnectAI;
};
