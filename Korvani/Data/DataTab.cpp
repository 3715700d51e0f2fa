/*
 * Builds the tab's widgets in the constructor and from then on changes mostly their content and
 * visibility. The model's and the store's signals, and the outcome of each press that asks for a
 * sync, all lead to refresh(), which reads the current values afresh instead of relying on what
 * the signal carried. From there rebuildHeader() replaces the app header when the selected app
 * changed, and placeRows() reorders the source rows, which are made once and kept. The refusal of
 * the last press is the one thing remembered here that the model does not supply again, and
 * refresh() drops it once it no longer applies.
 */
#include "Data/DataTab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include "Shared/WarehouseClosed.h"
#include "Data/DataTabLogic.h"
#include "Data/SourceRow.h"
#include "Insights/InsightsStrip.h"
#include "KorvaniTexts.h"
#include "Shared/SyncStatusSummary.h"
#include "Theme/AppStoreIconCache.h"
#include "Theme/ButtonStyle.h"
#include "Theme/CardSurface.h"
#include "Theme/ElidedLabel.h"
#include "Theme/Icons.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/Spinner.h"
#include "Theme/TextStyles.h"

using korvani::shared::awaitingFirstSync;
using korvani::shared::statusOf;
using korvani::shared::syncButtonTitle;
using korvani::theme::AppStoreIconView;
using korvani::theme::CardSurface;
using korvani::theme::symbolPixmap;
using korvani::theme::textFont;
using korvani::theme::TextStyle;
using korvani::theme::titleFont;
namespace palette = korvani::theme::palette;

namespace korvani::data {

using qelt::DataSourceKind;

namespace {

// HexArgb keeps the alpha (#AARRGGBB), so a translucent colour stays translucent in the style
// sheet; the default name() would drop it.
QString colorText(const QColor& color) {
    return color.name(QColor::HexArgb);
}

}  // namespace

DataTab::DataTab(qelt::AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("dataTab"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("dataScroll"));
    // The content takes the viewport's width. With the horizontal bar off, this is what makes long
    // labels elide or wrap instead of running out of view.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Kept on so that the content does not change width, and wrap anew, when a row grows and the
    // column starts to need scrolling.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    // Made without a parent because setWidget() hands it to the scroll area, which owns it from
    // then on.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("dataContent"));
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(20);

    // Insights: the outcome cards of the selected app.
    m_insights = new korvani::insights::InsightsStrip(m_model, content);
    m_insights->setObjectName(QStringLiteral("insightsStrip"));
    m_column->addWidget(m_insights);

    // The sources section: header, then the empty state or the rows.
    auto* section = new QWidget(content);
    section->setObjectName(QStringLiteral("sourcesSection"));
    auto* sectionColumn = new QVBoxLayout(section);
    sectionColumn->setContentsMargins(0, 0, 0, 0);
    sectionColumn->setSpacing(12);
    m_column->addWidget(section);

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* title = theme::makeLabel({}, titleFont(20, QFont::Bold, -0.4), palette::textPrimary(), QStringLiteral("sectionTitle"), section);
    title->setText(texts::data::sectionTitle.toString());
    // The engine's line names the app being synced: a long name ends in "…".
    m_summary = theme::makeElidedLabel({}, textFont(TextStyle::subheadline), palette::textSecondary(),
                                       QStringLiteral("syncSummary"), section);
    m_refusalLine = theme::makeLabel({}, textFont(TextStyle::subheadline), palette::danger(), QStringLiteral("syncRefusal"), section);
    m_refusalLine->setWordWrap(true);
    m_refusalLine->hide();
    titles->addWidget(title);
    titles->addWidget(m_summary);
    // The stretch gives the titles all the spare width, while the spinner and the button keep
    // their own size at the right.
    headerRow->addLayout(titles, 1);
    headerRow->addSpacing(12);
    m_spinner = new theme::Spinner(16, section);
    m_spinner->setObjectName(QStringLiteral("syncSpinner"));
    m_syncAll = new QPushButton(section);
    m_syncAll->setObjectName(QStringLiteral("syncAllButton"));
    theme::styleButton(m_syncAll, theme::ButtonLook::prominent, theme::ControlSize::large);
    connect(m_syncAll, &QPushButton::clicked, this, [this] { showRefusal(m_model.syncAll()); });
    headerRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    headerRow->addWidget(m_syncAll, 0, Qt::AlignVCenter);
    sectionColumn->addLayout(headerRow);
    // The whole width under the header, not squeezed beside the button.
    sectionColumn->addWidget(m_refusalLine);

    // Empty state.
    m_empty = new QWidget(section);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(0, 60, 0, 60);
    emptyColumn->setSpacing(16);
    emptyColumn->setAlignment(Qt::AlignHCenter);
    m_emptySymbol = new QLabel(m_empty);
    m_emptySymbol->setObjectName(QStringLiteral("emptySymbol"));
    m_emptySymbol->setAlignment(Qt::AlignCenter);
    m_emptyTitle = theme::makeLabel({}, textFont(TextStyle::title2, QFont::Bold), palette::textPrimary(), QStringLiteral("emptyTitle"), m_empty);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyText = theme::makeLabel({}, textFont(TextStyle::callout), palette::textSecondary(), QStringLiteral("emptyText"), m_empty);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setWordWrap(true);
    m_emptyText->setMaximumWidth(420);
    m_emptyButton = new QPushButton(m_empty);
    m_emptyButton->setObjectName(QStringLiteral("emptyButton"));
    theme::styleButton(m_emptyButton, theme::ButtonLook::prominent, theme::ControlSize::large);
    // One button serves two purposes. The choice is made at the press, from the flag refresh() set
    // together with the button's title, so the action matches the words on it.
    connect(m_emptyButton, &QPushButton::clicked, this, [this] {
        if (m_emptyOpensSettings) {
            Q_EMIT openSettingsRequested();
        } else {
            showRefusal(m_model.syncAll());
        }
    });
    emptyColumn->addWidget(m_emptySymbol, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
    emptyColumn->addLayout(theme::centredWrappedLabel(m_emptyText));
    emptyColumn->addWidget(m_emptyButton, 0, Qt::AlignHCenter);
    sectionColumn->addWidget(m_empty);
    // In place of either while the warehouse could not be opened.
    m_closed = shared::makeWarehouseClosedView(section);
    sectionColumn->addWidget(m_closed);

    // The rows card.
    auto* card = new CardSurface(12, section);
    card->setObjectName(QStringLiteral("rowsCard"));
    m_card = card;
    m_cardLayout = new QVBoxLayout(card);
    m_cardLayout->setContentsMargins(0, 0, 0, 0);
    m_cardLayout->setSpacing(0);
    // One row for each source, owned by the card and kept as long as it. They are not in the
    // layout yet: the first placeRows() puts them there. Each callback holds its own copy of the
    // kind, so a row syncs its own source wherever it is sorted to.
    for (const DataSourceKind kind : qelt::kAllDataSourceKinds) {
        m_rows[kind] = new SourceRow(statusOf(m_model.statusStore().statuses(), kind),
                                     [this, kind] { showRefusal(m_model.sync(kind)); }, card);
    }
    sectionColumn->addWidget(card);
    // Takes up the spare height at the bottom, so that a short page stays at the top of the
    // viewport.
    m_column->addStretch(1);

    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    shortcut->setObjectName(QStringLiteral("syncShortcut"));
    connect(shortcut, &QShortcut::activated, this, &DataTab::syncAllIfEnabled);

    auto& store = m_model.statusStore();
    // What the tab shows of the model itself; status rows come from the store
    // directly (the model's changed() repeats them a turn later).
    connect(&m_model, &qelt::AppModel::trackedAppsChanged, this, &DataTab::refresh);
    connect(&m_model, &qelt::AppModel::selectedAppChanged, this, &DataTab::refresh);
    connect(&m_model, &qelt::AppModel::outcomesChanged, this, &DataTab::refresh);
    connect(&m_model, &qelt::AppModel::bootstrapErrorChanged, this, &DataTab::refresh);
    connect(&m_model, &qelt::AppModel::warehouseFaultChanged, this, &DataTab::refresh);
    connect(&m_model, &qelt::AppModel::resettingWarehouseChanged, this, &DataTab::refresh);
    connect(&m_model, &qelt::AppModel::startingUpChanged, this, &DataTab::refresh);
    connect(&store, &qelt::SyncStatusStore::statusesChanged, this, &DataTab::refresh);
    connect(&store, &qelt::SyncStatusStore::isAnySyncingChanged, this, &DataTab::refresh);
    connect(&store, &qelt::SyncStatusStore::globalMessageChanged, this, &DataTab::refresh);
    // Must stay last: it writes to nearly every widget made above, and without it the rows would
    // have no place and the labels no text until the first signal.
    refresh();
}

// Spontaneous show events come from the window system, for instance when a minimised window
// returns. Only a show made by the program itself, such as choosing the tab, asks the model for
// new outcomes; the result arrives through outcomesChanged.
void DataTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) m_model.refreshOutcomes();
}

// The shortcut belongs to the tab and not to the button, so it fires even while the button is
// disabled. The check here gives both the same rule: no sync while one runs or without a tracked
// app.
void DataTab::syncAllIfEnabled() {
    if (m_syncAll->isEnabled()) showRefusal(m_model.syncAll());
}

// Takes the result of a sync request as it is. An empty one means that nothing was refused and
// clears the line left by an earlier press. The refresh then compares the reason with the model's
// current one before showing it.
void DataTab::showRefusal(std::optional<qelt::SyncRefusal> refusal) {
    m_refusal = refusal;
    refresh();
}

// Runs on every refresh, so it returns early while the same app is selected; otherwise each status
// change would rebuild the header and its icon. The whole summary is compared, so a changed name
// under the same bundle id also gives a new header.
void DataTab::rebuildHeader() {
    const auto& app = m_model.selectedApp();
    if (m_header && m_headerApp == app) return;
    // Deleting the widget also takes it out of m_column. The pointer must be cleared at once,
    // since with no app selected the function returns below and the next call would delete it
    // again.
    delete m_header;
    m_header = nullptr;
    m_headerApp = app;
    if (!app) return;
    // The strip's parent is the scrolled content, the widget whose layout m_column is. The header
    // needs that same parent to be laid out by it.
    auto* parent = m_insights->parentWidget();
    m_header = new QWidget(parent);
    m_header->setObjectName(QStringLiteral("appHeader"));
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    const QString name = QString::fromStdString(app->name);
    auto* icon = new AppStoreIconView(QString::fromStdString(app->bundleId), name, 40, m_header);
    icon->setObjectName(QStringLiteral("appIcon"));
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    // A name that does not fit ends in "…": the sync button below stays on the window.
    auto* nameLabel = theme::makeElidedLabel(theme::outsideWords(name), titleFont(24, QFont::Bold, -0.48),
                                             palette::textPrimary(), QStringLiteral("appName"), m_header);
    auto* bundle = theme::makeElidedLabel(theme::outsideWords(QString::fromStdString(app->bundleId)),
                                          textFont(TextStyle::subheadline), palette::textSecondary(),
                                          QStringLiteral("appBundleId"), m_header);
    bundle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(nameLabel);
    names->addWidget(bundle);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addLayout(names, 1);
    // Index 0 puts the header above the insights strip, although it is made long after it.
    m_column->insertWidget(0, m_header);
    // A child added to a parent that is already on screen starts hidden.
    m_header->show();
}

// Does nothing while the order is unchanged, which spares a new layout on each progress step. For
// a new order it empties the layout and fills it again with the widgets it already has.
void DataTab::placeRows(const std::vector<DataSourceKind>& order) {
    if (order == m_order) return;
    m_order = order;
    // The same rows and dividers, laid out again in the new order.
    while (QLayoutItem* item = m_cardLayout->takeAt(0)) delete item;
    // Dividers are made on demand and reused: six rows need five, so the first call makes five and
    // later ones none. Adding 1 on the left avoids order.size() - 1, which would wrap around for
    // an empty order.
    while (m_dividers.size() + 1 < order.size()) {
        auto* divider = new QWidget(m_card);
        divider->setObjectName(QStringLiteral("rowDivider"));
        auto* inset = new QHBoxLayout(divider);
        // The line begins where a row's icon ends: 14 of row margin plus 20 of icon width.
        inset->setContentsMargins(34, 0, 0, 0);
        auto* line = new QFrame(divider);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background: %1;").arg(colorText(palette::surfaceBorder())));
        inset->addWidget(line);
        m_dividers.push_back(divider);
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0) m_cardLayout->addWidget(m_dividers[i - 1]);
        m_cardLayout->addWidget(m_rows[order[i]]);
    }
}

// Safe to call at any time after construction and as often as signals arrive, since it works only
// from current values. The costly parts, the header, the row order and the single rows, each
// compare first and skip what has not changed.
void DataTab::refresh() {
    auto& store = m_model.statusStore();
    const auto& statuses = store.statuses();
    const bool syncing = store.isAnySyncing();
    const int appCount = static_cast<int>(m_model.trackedApps().size());
    const shared::TrackedAppsState apps = shared::trackedAppsState(m_model);
    // Nothing of the warehouse is read while it opens: the summary says so.
    const bool opening = apps == shared::TrackedAppsState::opening;

    rebuildHeader();
    m_insights->setVisible(!opening && showsInsights(m_model.outcomes()));

    m_summary->setText(syncSummary(apps, statuses, syncing, store.globalMessage()));
    m_spinner->setVisible(syncing);
    m_syncAll->setText(syncButtonTitle(syncing, statuses, appCount));
    // The count of tracked apps is 0 while they are unknown or none, and the tooltip set below
    // then gives the reason.
    m_syncAll->setEnabled(!syncing && appCount > 0);
    m_syncAll->setToolTip(syncAllTooltip(apps));
    // Once the reason is gone (a reset, a restart of start-up), so is the line.
    if (m_refusal != m_model.syncAllRefusal()) m_refusal.reset();
    m_refusalLine->setText(m_refusal ? shared::syncRefusalText(*m_refusal) : QString());
    m_refusalLine->setVisible(m_refusal.has_value());

    const bool unknown = apps == shared::TrackedAppsState::unknown;
    // At most one of the closed view, the empty state and the card is visible. While the warehouse
    // opens none of them is, and the summary line alone tells the user what is going on.
    const bool empty = !unknown && !opening && awaitingFirstSync(statuses, syncing);
    m_closed->setVisible(unknown);
    m_empty->setVisible(empty);
    m_card->setVisible(!unknown && !opening && !empty);
    // Filled only when shown. Otherwise the old texts and the old m_emptyOpensSettings stay, which
    // does no harm because the button is hidden with them.
    if (empty) {
        const DataEmptyState state = dataEmptyState(statuses, syncing, appCount);
        m_emptyOpensSettings = state.noTrackedApps;
        m_emptySymbol->setPixmap(symbolPixmap(state.symbol, 40, palette::textSecondary(), devicePixelRatioF()));
        m_emptyTitle->setText(state.title);
        m_emptyText->setText(state.text);
        m_emptyButton->setText(state.buttonTitle);
        m_emptyButton->setEnabled(state.buttonEnabled);
    }
    for (auto& [kind, row] : m_rows) {
        const auto status = statusOf(statuses, kind);
        // During a sync often just one source moves, so the comparison keeps the other rows from
        // setting their labels and pixmaps again.
        if (!(status == row->status())) row->setStatus(status);
    }
    placeRows(sortedSources(statuses));
}

}  // namespace korvani::data
