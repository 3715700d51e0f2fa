/*
 * Lays out a fixed-width sidebar beside one detail column and keeps both in step with the model
 * and the chosen tab. Tab changes from the sidebar list, the tabs' own signals and the how-to
 * sheet meet in setTab(), which marks the list row, retires the old view and builds the new one.
 * Model signals lead to rebuildAppSection(), which replaces the sidebar's app section as a whole.
 * A choice in the picker goes to the model, not straight to the widgets. Replaced widgets are
 * destroyed a little later, as the call may have come from one of them.
 */
#include "Dashboard/MainDashboardView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Data/DataTab.h"
#include "KorvaniTexts.h"
#include "Dashboard/HowToUseView.h"
#include "Overview/OverviewTab.h"
#include "Settings/SettingsTab.h"
#include "Shared/Qs.h"
#include "Theme/AppStoreIconCache.h"
#include "Theme/CardSurface.h"
#include "Theme/ElidedLabel.h"
#include "Theme/Icons.h"
#include "Theme/KorvaniMark.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/SidebarSurface.h"
#include "Theme/TextStyles.h"
#include "model/AppModel.h"

using korvani::data::DataTab;
using korvani::overview::OverviewTab;
using korvani::settings::SettingsTab;
using korvani::shared::qs;
namespace palette = korvani::theme::palette;

namespace korvani::dashboard {

namespace {

// The header's margins of 16 on both sides leave 218 of this for the app section.
constexpr int kSidebarWidth = 250;

// HexArgb keeps the alpha: black with alpha 128 gives "color: #80000000;".
QString colorRule(const QColor& c) {
    return QStringLiteral("color: %1;").arg(c.name(QColor::HexArgb));
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, const QString& name, QWidget* parent) {
    auto* l = theme::plainLabel(text, parent);
    l->setObjectName(name);
    l->setFont(font);
    l->setStyleSheet(colorRule(color));
    return l;
}

}  // namespace

MainDashboardView::MainDashboardView(qelt::AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    // buildSidebar() has to run before rebuildAppSection() and setTab(): it creates m_appSection
    // and m_list, which they use without a null check. setTab() also needs m_detailLayout.
    setObjectName(QStringLiteral("mainDashboardView"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSidebar());
    auto* detailHost = new QWidget(this);
    detailHost->setObjectName(QStringLiteral("detailColumn"));
    m_detailLayout = new QVBoxLayout(detailHost);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(detailHost, 1);

    rebuildAppSection();
    // Five signals share one slot that reads the model afresh, so none of them has to say what
    // changed.
    connect(&model, &qelt::AppModel::trackedAppsChanged, this, &MainDashboardView::rebuildAppSection);
    connect(&model, &qelt::AppModel::selectedAppChanged, this, &MainDashboardView::rebuildAppSection);
    connect(&model, &qelt::AppModel::bootstrapErrorChanged, this, &MainDashboardView::rebuildAppSection);
    connect(&model, &qelt::AppModel::startingUpChanged, this, &MainDashboardView::rebuildAppSection);
    connect(&model, &qelt::AppModel::resettingWarehouseChanged, this, &MainDashboardView::rebuildAppSection);
    // m_tab already says overview, but no view exists yet; this call builds the first one and
    // marks its row.
    setTab(DashboardTab::overview);
}

MainDashboardView::~MainDashboardView() {
    // Tabs in m_leaving have no parent, so Qt does not delete them with this widget. Deleting them
    // here also cancels their timers, whose lambdas capture this. A QPointer whose tab is already
    // gone is null, and deleting null does nothing.
    for (const QPointer<QWidget>& leaving : m_leaving) delete leaving.data();
}

QWidget* MainDashboardView::buildSidebar() {
    auto* sidebar = new korvani::theme::SidebarSurface(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(kSidebarWidth);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(sidebar);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 14, 16, 10);
    headerLayout->setSpacing(12);

    auto* brand = new QHBoxLayout;
    brand->setSpacing(10);
    brand->addWidget(new korvani::theme::KorvaniMark(28, header));
    brand->addWidget(label(texts::app::windowTitle.toString(), korvani::theme::titleFont(18, QFont::Bold, -0.36),
                           palette::textPrimary(), QStringLiteral("productName"), header));
    brand->addStretch();
    auto* help = new QToolButton(header);
    help->setObjectName(QStringLiteral("howToUseButton"));
    help->setAutoRaise(true);
    help->setIcon(korvani::theme::symbolIcon(QStringLiteral("questionmark.circle"), palette::textSecondary()));
    help->setIconSize(QSize(18, 18));
    help->setToolTip(texts::dashboard::howToUseHelp.toString());
    connect(help, &QToolButton::clicked, this, &MainDashboardView::openHowToUse);
    brand->addWidget(help);
    headerLayout->addLayout(brand);

    auto* appSection = new QVBoxLayout;
    appSection->setSpacing(6);
    QFont captionFont = korvani::theme::textFont(korvani::theme::TextStyle::caption, QFont::DemiBold);
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.72);
    appSection->addWidget(label(texts::dashboard::appCaption.toString().toUpper(), captionFont,
                                palette::textTertiary(), QStringLiteral("appCaption"), header));
    // Kept as a layout of its own so that a rebuild can empty it without touching the caption
    // above.
    m_appSection = new QVBoxLayout;
    m_appSection->setSpacing(6);
    appSection->addLayout(m_appSection);
    headerLayout->addLayout(appSection);
    column->addWidget(header);

    m_list = new QListWidget(sidebar);
    m_list->setObjectName(QStringLiteral("sidebarList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setIconSize(QSize(16, 16));
    // The selection colour keeps its alpha; the other two are written as plain #RRGGBB. The
    // selected row repeats %1 so that its text colour does not change with the selection.
    m_list->setStyleSheet(QStringLiteral(
        "QListWidget { background: transparent; outline: none; padding: 0 8px; }"
        "QListWidget::item { color: %1; padding: 7px 8px; border-radius: 6px; }"
        "QListWidget::item:selected { background: %2; color: %1; }"
        "QListWidget::item:hover:!selected { background: %3; }")
                              .arg(palette::textPrimary().name(), palette::accentWash().name(QColor::HexArgb),
                                   palette::surfaceBorder().name()));
    for (const korvani::dashboard::SidebarRow& r : korvani::dashboard::sidebarRows()) {
        auto* item = new QListWidgetItem(korvani::theme::symbolIcon(r.icon, palette::accent()), r.title, m_list);
        item->setData(Qt::UserRole, static_cast<int>(r.tab));
    }
    // The row number is taken as the tab, row 1 being Data, so the rows must keep the enum's
    // order; -1, meaning no current row, yields no tab. The comparison with m_tab avoids building
    // the shown tab again.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (const auto tab = korvani::dashboard::dashboardTabFromRaw(row); tab && *tab != m_tab) setTab(*tab);
    });
    column->addWidget(m_list, 1);
    return sidebar;
}

// Nothing is carried over from the old widgets, so a pointer to one of them must not be kept
// across a call.
void MainDashboardView::rebuildAppSection() {
    // takeAt() hands the item over, so it is deleted here. Its widget waits for the event loop,
    // because the picker may be the one whose activated signal led to this call through
    // selectApp().
    while (QLayoutItem* item = m_appSection->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    QWidget* host = m_appSection->parentWidget();
    const korvani::dashboard::AppSectionState state =
        korvani::dashboard::appSectionState(m_model.trackedApps(), m_model.selectedApp(),
                                            shared::trackedAppsState(m_model));
    switch (state.form) {
    case korvani::dashboard::AppSectionForm::noApps:
    case korvani::dashboard::AppSectionForm::unknown:
    case korvani::dashboard::AppSectionForm::opening: {
        QStringView text = texts::dashboard::noTrackedApps;
        QString name = QStringLiteral("noTrackedAppsLabel");
        if (state.form == korvani::dashboard::AppSectionForm::unknown) {
            text = texts::dashboard::appsUnknown;
            name = QStringLiteral("appsUnknownLabel");
        } else if (state.form == korvani::dashboard::AppSectionForm::opening) {
            text = texts::app::opening;
            name = QStringLiteral("appsOpeningLabel");
        }
        auto* line = label(text.toString(), korvani::theme::textFont(korvani::theme::TextStyle::caption),
                           palette::textSecondary(), name, host);
        line->setContentsMargins(0, 4, 0, 4);
        m_appSection->addWidget(line);
        break;
    }
    case korvani::dashboard::AppSectionForm::card: {
        auto* card = new korvani::theme::CardSurface(8, host);
        card->setObjectName(QStringLiteral("appCard"));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(10);
        // appSectionState() fills card whenever it returns this form, so it is read without a
        // check.
        row->addWidget(new korvani::theme::AppStoreIconView(qs(state.card->bundleId), qs(state.card->name), 28, card));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // The sidebar's width is fixed: a longer name ends in "…".
        texts->addWidget(korvani::theme::makeElidedLabel(
            korvani::theme::outsideWords(qs(state.card->name)),
            korvani::theme::textFont(korvani::theme::TextStyle::subheadline, QFont::DemiBold), palette::textPrimary(),
            QStringLiteral("appCardName"), card));
        texts->addWidget(korvani::theme::makeElidedLabel(
            korvani::theme::outsideWords(qs(state.card->bundleId)),
            korvani::theme::textFont(korvani::theme::TextStyle::caption2), palette::textSecondary(),
            QStringLiteral("appCardBundleId"), card));
        row->addLayout(texts, 1);
        m_appSection->addWidget(card);
        break;
    }
    case korvani::dashboard::AppSectionForm::picker: {
        // The sidebar's width is fixed: a longer name ends in "…".
        auto* picker = new korvani::theme::ElidedComboBox(host);
        picker->setObjectName(QStringLiteral("appPicker"));
        picker->setAccessibleName(texts::dashboard::appCaption.toString());
        // A list that drops below the box: Fusion's default pop-up lies over
        // the box, the chosen row in place, and so covers the brand row above.
        picker->setStyleSheet(QStringLiteral("QComboBox { background: %1; border: 1px solid %2; border-radius: 6px;"
                                             " padding: 4px 8px; color: %3; combobox-popup: 0; }"
                                             "QComboBox::drop-down { border: none; width: 20px; }"
                                             "QComboBox::down-arrow { image: url(:/assets/ChevronDown.svg);"
                                             " width: 12px; height: 12px; }")
                                  .arg(palette::fieldBackground().name(), palette::fieldBorder().name(),
                                       palette::textPrimary().name()));
        // The id travels as item data, so two apps with the same name remain distinct.
        for (const qelt::QeltAppSummary& app : state.items) {
            picker->addItem(korvani::theme::outsideWords(qs(app.name)), qs(app.id));
        }
        // QComboBox makes the first item added current, so -1 has to be set here to show that no
        // app is selected.
        picker->setCurrentIndex(state.currentIndex);
        // Only a user's choice selects: filling the list above does not.
        connect(picker, &QComboBox::activated, this, [this, picker](int index) {
            m_model.selectApp(picker->itemData(index).toString().toStdString());
        });
        m_appSection->addWidget(picker);
        if (state.bundleIdLine) {
            auto* bundle = korvani::theme::makeElidedLabel(
                korvani::theme::outsideWords(*state.bundleIdLine),
                korvani::theme::textFont(korvani::theme::TextStyle::caption2), palette::textSecondary(),
                QStringLiteral("selectedBundleIdLabel"), host);
            m_appSection->addWidget(bundle);
        }
        break;
    }
    }
}

void MainDashboardView::setTab(DashboardTab tab) {
    m_tab = tab;
    {
        // Without the block, setCurrentRow() could emit currentRowChanged in the middle of this
        // call. The handler would find m_tab already up to date and stop, so setting m_tab first
        // is a second guard.
        const QSignalBlocker block(m_list);
        m_list->setCurrentRow(static_cast<int>(tab));
    }
    if (m_detail) {
        // The leaving tab is taken out of the window at once and torn down a
        // moment later, in a turn of its own: its teardown costs about what
        // building the new tab does, and is not added to the click's wait.
        QWidget* leaving = m_detail;
        // Once it has no parent it counts as a window of its own, so it must stay hidden until it
        // is deleted.
        leaving->hide();
        m_detailLayout->removeWidget(leaving);
        leaving->setParent(nullptr);
        // With no parent left, this list is what lets the destructor free the tab. Several can
        // wait at once: tabs left at 0 and 100 ms are torn down at about 150 and 250 ms.
        m_leaving.emplace_back(leaving);
        // The tab is the timer's context, so deleting it earlier, as the destructor does, drops
        // the call. The delay also keeps a tab alive while a signal of its own, such as
        // openSettingsRequested, is still running setTab().
        QTimer::singleShot(kLeavingTabDelayMs, leaving, [this, leaving] {
            std::erase(m_leaving, leaving);
            delete leaving;
        });
    }
    const auto openData = [this] { setTab(DashboardTab::data); };
    const auto openSettings = [this] { setTab(DashboardTab::settings); };
    QWidget* parent = m_detailLayout->parentWidget();
    switch (tab) {
    case DashboardTab::overview: {
        auto* overview = new OverviewTab(m_model, parent);
        connect(overview, &OverviewTab::openDataRequested, this, openData);
        connect(overview, &OverviewTab::openSettingsRequested, this, openSettings);
        m_detail = overview;
        break;
    }
    case DashboardTab::data: {
        auto* data = new DataTab(m_model, parent);
        connect(data, &DataTab::openSettingsRequested, this, openSettings);
        m_detail = data;
        break;
    }
    case DashboardTab::settings: m_detail = new SettingsTab(m_model, parent); break;
    }
    m_detailLayout->addWidget(m_detail);
}

void MainDashboardView::openHowToUse() {
    if (m_sheet) return;
    // The sheet closes itself before it hands over; connecting AI only closes it.
    auto* sheet = new HowToUseView([this] { setTab(DashboardTab::data); }, {},
                                   [this] { setTab(DashboardTab::settings); }, this);
    m_sheet = sheet;
    // However it closes (its button, a link, Escape), the sheet is gone.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_sheet == sheet) m_sheet = nullptr;
        // Not deleted at once: a link's handler may still be running inside the sheet, and it
        // calls setTab() after reject() has emitted this signal.
        sheet->deleteLater();
    });
    // open() shows the sheet window-modal and returns at once, so its closing is learnt through
    // finished, connected beforehand.
    sheet->open();
}

}  // namespace korvani::dashboard
