#pragma once
// What the views can say of the tracked apps while start-up could not open
// the warehouse, and the body the Overview and the Data tab show then in
// place of "No tracked apps": the tracked apps are unknown, and the way out
// (Try again) is on the error line above the window.

#include <cstddef>
#include <optional>
#include <string>

#include <QString>
#include <QWidget>

namespace korvani::shared {

// What the views can say of the tracked apps. "None" is known only from an
// open warehouse: while start-up could not open it (its error line says why,
// with Try again) they are unknown, and no view says "No tracked apps".
enum class TrackedAppsState { some, none, unknown };
[[nodiscard]] TrackedAppsState trackedAppsState(std::size_t trackedCount,
                                                const std::optional<std::string>& bootstrapError) noexcept;

// The body's state while the tracked apps are unknown (Overview, Data).
struct WarehouseClosedState {
    QString symbol;
    QString title;
    QString text;
};
[[nodiscard]] WarehouseClosedState warehouseClosedState();

// A centred column: the warning symbol, the title and the text of
// warehouseClosedState(). Object name "warehouseClosedState"; its labels
// "warehouseClosedTitle" and "warehouseClosedText".
[[nodiscard]] QWidget* makeWarehouseClosedView(QWidget* parent);

}  // namespace korvani::shared
