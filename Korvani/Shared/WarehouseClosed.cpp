/*
 * Decides what can be said of the tracked apps from the size of the list, the start-up error and
 * whether the warehouse is opening, and builds the two views that stand in for the apps meanwhile.
 * The model overload only gathers those three inputs and passes them on, so the rule itself can be
 * called without a model. The closed view takes its symbol and texts from warehouseClosedState(),
 * while the opening view is a single label. Both views are built once with fixed texts and do not
 * follow the model.
 */
#include "Shared/WarehouseClosed.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"
#include "model/AppModel.h"

namespace palette = korvani::theme::palette;

namespace korvani::shared {

TrackedAppsState trackedAppsState(std::size_t trackedCount, const std::optional<std::string>& bootstrapError,
                                  bool opening) noexcept {
    // A reset empties the list before it reopens the file, and start-up has
    // not read it yet: neither list is the user's.
    if (opening) return TrackedAppsState::opening;
    // A non-empty list wins over an error: 3 apps with an error give some, 0 apps with an error
    // give unknown, and 0 apps without one give none.
    if (trackedCount > 0) return TrackedAppsState::some;
    return bootstrapError ? TrackedAppsState::unknown : TrackedAppsState::none;
}

TrackedAppsState trackedAppsState(const qelt::AppModel& model) noexcept {
    // Start-up and reset fold into one flag, since in both the list may be empty only because it
    // has not been read.
    return trackedAppsState(model.trackedApps().size(), model.bootstrapError(),
                            model.isStartingUp() || model.isResettingWarehouse());
}

WarehouseClosedState warehouseClosedState() {
    return {QStringLiteral("exclamationmark.triangle.fill"), texts::dashboard::warehouseClosedTitle.toString(),
            texts::dashboard::warehouseClosedText.toString()};
}

QWidget* makeWarehouseClosedView(QWidget* parent) {
    const WarehouseClosedState state = warehouseClosedState();
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("warehouseClosedState"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 60, 0, 60);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignHCenter);
    column->addWidget(theme::makeSymbol(state.symbol, 40, palette::warning(), QStringLiteral("warehouseClosedSymbol"),
                                        view),
                      0, Qt::AlignHCenter);
    auto* title = theme::makeLabel(state.title, theme::titleFont(24, QFont::Bold, -0.48), palette::textPrimary(),
                                   QStringLiteral("warehouseClosedTitle"), view);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* text = theme::makeLabel(state.text, theme::textFont(theme::TextStyle::callout), palette::textSecondary(),
                                  QStringLiteral("warehouseClosedText"), view);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    // Centred between stretches at a fixed width, not by the item's
    // alignment: an aligned wrapped label gets its size hint, whose height
    // is too short for its lines.
    text->setFixedWidth(420);
    // Made without a parent: addLayout() below hands it to the column, which the view owns.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(text);
    row->addStretch(1);
    column->addLayout(row);
    return view;
}

QWidget* makeWarehouseOpeningView(QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("warehouseOpeningState"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 60, 0, 60);
    column->addWidget(theme::makeLabel(texts::app::opening.toString(), theme::textFont(theme::TextStyle::callout),
                                       palette::textSecondary(), QStringLiteral("warehouseOpeningLabel"), view),
                      0, Qt::AlignHCenter);
    return view;
}

}  // namespace korvani::shared
