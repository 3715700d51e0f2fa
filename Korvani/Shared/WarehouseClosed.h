#pragma once
// What the views can say of the tracked apps while start-up could not open
// the warehouse, and the body the Overview and the Data tab show then in
// place of "No tracked apps": the tracked apps are unknown, and the way out
// (Try again) is on the error line above the window. Likewise while start-up
// or a reset is still opening it: nothing is read yet, and every view says
// "Opening…", as the window does.

#include <cstddef>
#include <optional>
#include <string>

#include <QString>
#include <QWidget>

namespace qelt {
class AppModel;
}

namespace korvani::shared {

// What the views can say of the tracked apps. "None" is known only from an
// open warehouse: while start-up could not open it (its error line says why,
// with Try again) they are unknown, and no view says "No tracked apps";
// while start-up or a reset opens it (`opening`) they are not read yet, and
// neither are the sources' states.
enum class TrackedAppsState { some, none, unknown, opening };
[[nodiscard]] TrackedAppsState trackedAppsState(std::size_t trackedCount,
                                                const std::optional<std::string>& bootstrapError,
                                                bool opening) noexcept;
// The same of the model: opening while it starts up or resets the warehouse.
[[nodiscard]] TrackedAppsState trackedAppsState(const qelt::AppModel& model) noexcept;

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

// The Overview's body while the warehouse opens: "Opening…", the window's
// word at start-up, where the closed state's title stands. Object name
// "warehouseOpeningState"; its label "warehouseOpeningLabel".
[[nodiscard]] QWidget* makeWarehouseOpeningView(QWidget* parent);

}  // namespace korvani::shared
