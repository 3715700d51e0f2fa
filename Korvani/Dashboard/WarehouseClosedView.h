#pragma once
// The body the Overview and the Data tab show in place of "No tracked apps"
// while start-up could not open the warehouse: the tracked apps are unknown
// then, and the way out (Try again) is on the error line above the window.

#include <QWidget>

namespace korvani::dashboard {

// A centred column: the warning symbol, the title and the text of
// warehouseClosedState(). Object name "warehouseClosedState"; its labels
// "warehouseClosedTitle" and "warehouseClosedText".
[[nodiscard]] QWidget* makeWarehouseClosedView(QWidget* parent);

}  // namespace korvani::dashboard
