/*
 * Builds the settings page once and then keeps it in step with the AppModel, which must outlive
 * it. Model signals lead to rebuildTrackedApps, which replaces the app rows and sets the button
 * states, and to dropStaleSyncRefusal. Actions report through a single message slot: setMessage
 * stores text and kind, showMessage draws them, and a newer message replaces the older.
 * Destructive actions pass through askConfirm before confirmed runs them. Login item files are
 * read and written on a worker, with the results applied by callbacks that touch the widgets.
 */
#include "Settings/SettingsTab.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "Shared/WarehouseClosed.h"
#include "KorvaniTexts.h"
#include "Settings/LoginItem.h"
#include "Settings/TrackedAppsEditor.h"
#include "Shared/OffUIThread.h"
#include "Shared/SyncStatusSummary.h"
#include "Theme/ButtonStyle.h"
#include "Theme/CardSurface.h"
#include "Theme/ElidedLabel.h"
#include "Theme/Icons.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"
#include "Theme/ToggleSwitch.h"
#include "core/QeltPaths.h"
#include "model/UserDefaults.h"

using korvani::theme::CardSurface;
using korvani::theme::symbolIcon;
using korvani::theme::symbolPixmap;
using korvani::theme::textFont;
using korvani::theme::textSize;
using korvani::theme::TextStyle;
namespace palette = korvani::theme::palette;

namespace korvani::settings {

namespace {

QString hex(const QColor& color) {
    // Qt style sheets read #AARRGGBB, so a colour's transparency survives the trip through text.
    return color.name(QColor::HexArgb);
}

QLabel* textLabel(const QString& text, const QString& objectName, const QFont& font, const QColor& color,
                  QWidget* parent) {
    return theme::makeLabel(text, font, color, objectName, parent);
}

// The folder of the settings file (QSettings' own place for it).
QString settingsFolder() {
    return QString::fromStdString(
        (qelt::QeltPaths::userConfigDirectory() / qelt::settingsOrganizationName().toStdString()).string());
}

QPushButton* formButton(const QString& text, const QString& objectName, QWidget* parent, bool destructive = false) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFont(textFont(TextStyle::body));
    theme::styleButton(button, theme::ButtonLook::bordered);
    if (destructive) {
        // Appended after styleButton has run, so the button keeps its themed sheet; among rules of
        // equal weight the later one wins, which lets the danger colour through.
        button->setStyleSheet(button->styleSheet() +
                              QStringLiteral("QAbstractButton { color: %1; }").arg(hex(palette::danger())));
    }
    return button;
}

// The confirmation alert in the theme: the surface colour, the title in
// bold over its explanation, a warning symbol of ours instead of the
// system's, the destructive button in the danger colour and the default
// (Cancel) ringed in the accent.
void styleConfirmAlert(QMessageBox* alert) {
    // The pixmap is made for the alert's pixel ratio, so the symbol stays sharp on scaled screens.
    alert->setIconPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 32, palette::warning(),
                                      alert->devicePixelRatioF()));
    // Each arg call fills the lowest numbers still open: five colours take %1 to %5, the two sizes
    // %6 and %7, the last two colours %8 and %9. Changing the order of the calls would put a size
    // where a colour belongs. The default button's thicker border is paid for by its padding, 2 +
    // 4 = 1 + 5 pixels vertically and 2 + 15 = 1 + 16 horizontally, so it does not grow.
    alert->setStyleSheet(
        QStringLiteral("QMessageBox { background: %1; }"
                       "QMessageBox QLabel { background: transparent; color: %2; font-size: %6px; }"
                       "QLabel#qt_msgbox_label { color: %3; font-weight: bold; font-size: %7px; min-width: 380px; }"
                       "QPushButton { background: %4; color: %3; border: 1px solid %5; border-radius: 6px;"
                       " padding: 5px 16px; font-size: %6px; min-width: 64px; }"
                       "QPushButton:hover { border-color: %8; }"
                       "QPushButton:default { border: 2px solid %8; padding: 4px 15px; }"
                       "QPushButton#confirmButton { color: %9; border-color: %9; }")
            .arg(hex(palette::surface()), hex(palette::textSecondary()), hex(palette::textPrimary()),
                 hex(palette::fieldBackground()), hex(palette::fieldBorder()))
            .arg(qRound(textSize(TextStyle::body)))
            .arg(qRound(textSize(TextStyle::title3)))
            .arg(hex(palette::accent()), hex(palette::danger().lighter(125))));
}

// One grouped section: its header over a card whose rows go into the returned layout.
QVBoxLayout* addSection(QVBoxLayout* column, const QString& header, const QString& objectName, QWidget* parent) {
    // An empty header adds no label at all, so no gap is left above the card. The header's object
    // name is the section's with "Header" appended.
    if (!header.isEmpty()) {
        auto* label = textLabel(header, objectName + QStringLiteral("Header"), textFont(TextStyle::headline),
                                palette::textSecondary(), parent);
        column->addWidget(label);
    }
    auto* card = new CardSurface(10, parent);
    card->setObjectName(objectName);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(14, 12, 14, 12);
    rows->setSpacing(10);
    column->addWidget(card);
    return rows;
}

}  // namespace

SettingsTab::SettingsTab(qelt::AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("settingsTab"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    // Lets the content follow the viewport's width, so wrapped texts wrap anew when the window is
    // resized.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);

    // Tracked apps.
    auto* apps = addSection(column, texts::settings::trackedAppsSection.toString(), QStringLiteral("trackedAppsSection"),
                            content);
    // Holds just the app rows or their placeholder, because rebuildTrackedApps empties it
    // completely. The manage button stands outside it and so survives each rebuild.
    m_appsLayout = new QVBoxLayout;
    m_appsLayout->setSpacing(8);
    apps->addLayout(m_appsLayout);
    m_manage = formButton(texts::settings::manageTrackedApps.toString(), QStringLiteral("manageAppsButton"), content);
    connect(m_manage, &QPushButton::clicked, this, &SettingsTab::openManageApps);
    apps->addWidget(m_manage, 0, Qt::AlignLeft);
    column->addSpacing(12);

    // Sync.
    auto* sync = addSection(column, texts::settings::syncSection.toString(), QStringLiteral("syncSection"), content);
    // Made without a title; rebuildTrackedApps, called at the end of this constructor, sets its
    // text and whether it is enabled.
    m_syncAll = formButton(QString(), QStringLiteral("syncAllButton"), content);
    connect(m_syncAll, &QPushButton::clicked, this, &SettingsTab::syncAll);
    sync->addWidget(m_syncAll, 0, Qt::AlignLeft);
    auto* caption = textLabel(texts::settings::syncCaption.toString(), QStringLiteral("syncCaption"),
                              textFont(TextStyle::caption), palette::textSecondary(), content);
    caption->setWordWrap(true);
    sync->addWidget(caption);
    column->addSpacing(12);

    // Launch.
    auto* launch = addSection(column, texts::settings::launchSection.toString(), QStringLiteral("launchSection"), content);
    auto* loginRow = new QHBoxLayout;
    loginRow->addWidget(theme::makeLabel(texts::settings::openAtLogin.toString(), textFont(TextStyle::body),
                                         palette::textPrimary(), QStringLiteral("openAtLoginLabel"), content));
    loginRow->addStretch(1);
    m_loginSwitch = new theme::ToggleSwitch(content);
    m_loginSwitch->setObjectName(QStringLiteral("openAtLoginSwitch"));
    m_loginSwitch->setAccessibleName(texts::settings::openAtLogin.toString());
    // Only a user's click changes the item; showing the item's state does not.
    connect(m_loginSwitch, &QAbstractButton::clicked, this, &SettingsTab::setLoginItem);
    loginRow->addWidget(m_loginSwitch);
    launch->addLayout(loginRow);
    column->addSpacing(12);

    // Data.
    auto* data = addSection(column, texts::settings::dataSection.toString(), QStringLiteral("dataSection"), content);
    auto* reveal = formButton(texts::settings::revealWarehouse.toString(), QStringLiteral("revealButton"), content);
    connect(reveal, &QPushButton::clicked, this, [this] {
        // The tab is the context for the bus reply: once the tab is gone, a late failure opens no
        // folder.
        m_reveal.reveal(QString::fromStdString(qelt::QeltPaths::warehousePath().string()), this);
    });
    auto* reset = formButton(texts::settings::resetWarehouse.toString(), QStringLiteral("resetButton"), content, true);
    connect(reset, &QPushButton::clicked, this, [this] { askConfirm(SettingsConfirm::resetWarehouse); });
    auto* clear = formButton(texts::settings::clearCredentials.toString(), QStringLiteral("clearButton"), content, true);
    connect(clear, &QPushButton::clicked, this, [this] { askConfirm(SettingsConfirm::clearCredentials); });
    for (auto* button : {reveal, reset, clear}) data->addWidget(button, 0, Qt::AlignLeft);
    column->addSpacing(12);

    // The outcome of the last action.
    m_messageRow = new CardSurface(10, content);
    m_messageRow->setObjectName(QStringLiteral("messageRow"));
    auto* messageLayout = new QHBoxLayout(m_messageRow);
    messageLayout->setContentsMargins(14, 10, 14, 10);
    messageLayout->setSpacing(8);
    m_messageIcon = new QLabel(m_messageRow);
    m_messageIcon->setObjectName(QStringLiteral("messageIcon"));
    m_messageText = theme::plainLabel({}, m_messageRow);
    m_messageText->setObjectName(QStringLiteral("messageText"));
    m_messageText->setFont(textFont(TextStyle::body));
    m_messageText->setWordWrap(true);
    // Lets the user select and copy a path or an error text.
    m_messageText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* dismiss = new QPushButton(m_messageRow);
    dismiss->setObjectName(QStringLiteral("dismissMessageButton"));
    theme::styleButton(dismiss, theme::ButtonLook::borderless);
    dismiss->setIcon(symbolIcon(QStringLiteral("xmark"), palette::textSecondary()));
    dismiss->setIconSize(QSize(12, 12));
    connect(dismiss, &QPushButton::clicked, this, &SettingsTab::clearMessage);
    messageLayout->addWidget(m_messageIcon, 0, Qt::AlignTop);
    messageLayout->addWidget(m_messageText, 1, Qt::AlignTop);
    messageLayout->addWidget(dismiss, 0, Qt::AlignTop);
    column->addWidget(m_messageRow);
    column->addStretch(1);

    // The startup, error and reset signals are followed as well as the list, because the rebuild
    // also sets the placeholder and the two buttons from the warehouse's state.
    connect(&m_model, &qelt::AppModel::trackedAppsChanged, this, &SettingsTab::rebuildTrackedApps);
    connect(&m_model, &qelt::AppModel::selectedAppChanged, this, &SettingsTab::rebuildTrackedApps);
    connect(&m_model, &qelt::AppModel::bootstrapErrorChanged, this, &SettingsTab::rebuildTrackedApps);
    connect(&m_model, &qelt::AppModel::startingUpChanged, this, &SettingsTab::rebuildTrackedApps);
    connect(&m_model, &qelt::AppModel::resettingWarehouseChanged, this, &SettingsTab::rebuildTrackedApps);
    // Why a sync did not start may no longer hold (an app added, a reset done).
    connect(&m_model, &qelt::AppModel::changed, this, &SettingsTab::dropStaleSyncRefusal);
    // Signals report later changes only, so the present state is fetched here. This must follow
    // the creation of the widgets that the three calls use; showMessage hides the row while there
    // is no message.
    rebuildTrackedApps();
    showMessage();
    refreshLoginItem();
}

void SettingsTab::rebuildTrackedApps() {
    // takeAt hands over the layout item but deleting that item does not delete its widget, so both
    // are deleted. The loop ends when takeAt returns null on the empty layout.
    while (QLayoutItem* item = m_appsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& tracked = m_model.trackedApps();
    const shared::TrackedAppsState apps = shared::trackedAppsState(m_model);
    // Title and button states are set before the placeholder branch, which returns early; they
    // have to be right in every state.
    m_syncAll->setText(settingsSyncTitle(static_cast<int>(tracked.size())));
    m_syncAll->setEnabled(settingsSyncEnabled(apps));
    m_manage->setEnabled(settingsManageEnabled(apps));
    // A provisional parent: adding a widget to m_appsLayout moves it into the card that layout
    // belongs to.
    auto* parent = m_syncAll->parentWidget();
    // In every state but `some` a single line of text stands in for the rows. Its object name
    // changes with its text, so the three cases can be told apart.
    if (apps != shared::TrackedAppsState::some) {
        QStringView text = texts::settings::noAppsTracked;
        QString name = QStringLiteral("noAppsLabel");
        if (apps == shared::TrackedAppsState::unknown) {
            text = texts::settings::appsUnknown;
            name = QStringLiteral("appsUnknownLabel");
        } else if (apps == shared::TrackedAppsState::opening) {
            // The window's word while the warehouse opens: the list is not read yet.
            text = texts::app::opening;
            name = QStringLiteral("appsOpeningLabel");
        }
        m_appsLayout->addWidget(
            textLabel(text.toString(), name, textFont(TextStyle::body), palette::textSecondary(), parent));
        return;
    }
    const auto& selected = m_model.selectedApp();
    for (const auto& app : tracked) {
        auto* row = new QWidget(parent);
        row->setObjectName(QStringLiteral("trackedAppRow_") + QString::fromStdString(app.id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        // A longer name ends in "…": "View" stays on the window.
        names->addWidget(theme::makeElidedLabel(theme::outsideWords(QString::fromStdString(app.name)),
                                                textFont(TextStyle::body), palette::textPrimary(),
                                                QStringLiteral("appName"), row));
        names->addWidget(theme::makeElidedLabel(theme::outsideWords(QString::fromStdString(app.bundleId)),
                                                textFont(TextStyle::caption), palette::textSecondary(),
                                                QStringLiteral("appBundleId"), row));
        line->addLayout(names, 1);
        // Compared by id, so the marker does not depend on names. With no app selected, no row is
        // marked.
        if (selected && selected->id == app.id) {
            line->addWidget(textLabel(texts::settings::selected.toString(), QStringLiteral("selectedMarker"),
                                      textFont(TextStyle::caption), palette::textSecondary(), row));
        }
        auto* view = new QPushButton(texts::settings::view.toString(), row);
        view->setObjectName(QStringLiteral("viewButton"));
        theme::styleButton(view, theme::ButtonLook::borderless);
        view->setStyleSheet(view->styleSheet() + QStringLiteral("QAbstractButton { color: %1; }").arg(hex(palette::accent())));
        // The lambda keeps its own copy of the app, as the loop's reference points into the
        // model's list, which can change while the row is on screen.
        connect(view, &QPushButton::clicked, this, [this, app] { m_model.selectApp(app); });
        line->addWidget(view);
        m_appsLayout->addWidget(row);
    }
}

void SettingsTab::setMessage(const QString& text, bool isError) {
    m_message = text;
    m_messageIsError = isError;
    // A new message is not taken for a sync refusal unless syncAll marks it as one afterwards;
    // otherwise a reset's outcome could vanish on the next model change.
    m_messageSyncRefusal.reset();
    showMessage();
}

void SettingsTab::syncAll() {
    // An empty result means the model did not refuse. An old refusal line is then removed, while
    // other messages, such as a finished reset, stay until replaced or dismissed.
    if (const auto refusal = m_model.syncAll()) {
        setMessage(shared::syncRefusalText(*refusal), true);
        // Has to follow setMessage, which clears this field; set earlier, the reason would be lost
        // and the line would not go away by itself.
        m_messageSyncRefusal = refusal;
    } else if (m_message && m_messageSyncRefusal) {
        clearMessage();  // no longer so
    }
}

// Runs on the model's general change signal, so it must leave most messages alone. A remembered
// refusal equal to the present one stays; if there is none now, or a different one, the line is
// cleared and the new reason is not shown until the next press.
void SettingsTab::dropStaleSyncRefusal() {
    // As the Overview and the Data tab do: once the reason is gone, so is the line.
    if (!m_message || !m_messageSyncRefusal || m_messageSyncRefusal == m_model.syncAllRefusal()) return;
    m_messageSyncRefusal.reset();
    clearMessage();
}

void SettingsTab::clearMessage() {
    // The remembered refusal may stay behind here without effect, since its readers also check
    // m_message and setMessage resets it.
    m_message.reset();
    showMessage();
}

void SettingsTab::showMessage() {
    // Without a message the row is just hidden; its old icon and text stay in the widgets and are
    // overwritten by the next message.
    m_messageRow->setVisible(m_message.has_value());
    if (!m_message) return;
    const QColor& color = m_messageIsError ? palette::danger() : palette::success();
    m_messageIcon->setPixmap(symbolPixmap(
        m_messageIsError ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill"), 16,
        color, devicePixelRatioF()));
    // A pixmap does not tell which symbol it shows, so the name is kept beside it as a property.
    m_messageIcon->setProperty("symbol", m_messageIsError ? QStringLiteral("exclamationmark.triangle.fill")
                                                          : QStringLiteral("checkmark.circle.fill"));
    // Errors carry outside words (a path, a program's message).
    m_messageText->setText(theme::outsideWords(*m_message, /*keepLineEnds=*/true));
    m_messageText->setStyleSheet(
        QStringLiteral("color: %1;").arg(hex(m_messageIsError ? palette::danger() : palette::textPrimary())));
}

void SettingsTab::askConfirm(SettingsConfirm confirm) {
    // While an alert is up, another request is ignored, so the pending action cannot be swapped
    // under the question being answered.
    if (m_alert) return;
    m_pendingConfirm = confirm;
    const ConfirmTexts t = confirmTexts(confirm);
    // The title is passed twice, as window title and as main text; the main text is the label
    // styleConfirmAlert sets in bold, with the explanation below it.
    auto* alert = new QMessageBox(QMessageBox::Warning, t.title, t.title, QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("confirmAlert"));
    alert->setInformativeText(t.message);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    auto* destructive = alert->addButton(t.destructiveButton, QMessageBox::DestructiveRole);
    destructive->setObjectName(QStringLiteral("confirmButton"));
    auto* cancel = alert->addButton(texts::settings::cancel.toString(), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelConfirmButton"));
    // Enter and Escape both lead to Cancel, so the destructive action takes a deliberate choice of
    // its own button.
    alert->setDefaultButton(qobject_cast<QPushButton*>(cancel));
    alert->setEscapeButton(cancel);
    styleConfirmAlert(alert);
    // However the alert closes, nothing is pending any more; the confirmed
    // action runs right after, from the event loop, once the alert is gone.
    connect(alert, &QMessageBox::finished, this, [this, alert, destructive, confirm] {
        // Only a click on the destructive button counts as a yes; Escape or closing the window
        // does not.
        const bool accepted = alert->clickedButton() == destructive;
        m_pendingConfirm.reset();
        // The timer is bound to this tab, so the action is dropped if the tab is destroyed before
        // the event loop gets to it.
        if (accepted) QTimer::singleShot(0, this, [this, confirm] { confirmed(confirm); });
    });
    m_alert = alert;
    // open() returns at once instead of waiting for an answer; the answer comes through the
    // finished handler above, which is why that is connected first.
    alert->open();
}

void SettingsTab::confirmed(SettingsConfirm confirm) {
    switch (confirm) {
    case SettingsConfirm::resetWarehouse:
        m_model.resetWarehouse(this, [this](std::exception_ptr error) {
            if (error) {
                setMessage(resetFailedMessage(error, settingsFolder()), true);
            } else {
                // The list is read when the reset reports back, not when it was asked for, so the
                // wording fits what is tracked by then.
                setMessage(resetDoneMessage(m_model.trackedApps().empty()), false);
            }
        });
        break;
    case SettingsConfirm::clearCredentials: {
        // Clearing sends the window back to onboarding, which may take this tab away.
        const QPointer<SettingsTab> self(this);
        // The failure is kept in a local and reported after the try block, because setMessage
        // touches members and may run only once the tab is known to exist.
        std::exception_ptr failure;
        try {
            m_model.clearCredentials();
        } catch (...) {
            failure = std::current_exception();
        }
        // No member may be used between clearCredentials and this test. `failure` and `self` are
        // locals and stay valid even if the tab has been deleted.
        if (!self) return;
        if (failure) {
            setMessage(QString::fromStdString(qelt::describeError(failure)), true);
        } else {
            setMessage(texts::settings::credentialsCleared.toString(), false);
        }
        break;
    }
    }
}

void SettingsTab::openManageApps() {
    // One editor at a time: a second one would hold its own ticks, and the later save would
    // replace the earlier.
    if (m_editor) return;
    auto* editor = new TrackedAppsEditor(m_model, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setWindowModality(Qt::WindowModal);
    m_editor = editor;
    // Shows the editor and returns at once; it deletes itself when closed.
    editor->open();
}

void SettingsTab::refreshLoginItem() {
    // Taken before the worker starts, so that reads are ranked by when they were asked for. If one
    // read starts before another but finishes after it, isLatest rejects the older answer and the
    // switch keeps the newer one.
    const quint64 ticket = m_loginReads.next();
    korvani::shared::runOffUIThread(
        this, [path = LoginItem::entryPath()] { return LoginItem::isEnabled(path); },
        [this, ticket](korvani::shared::WorkResult<bool> enabled) {
            if (!m_loginReads.isLatest(ticket)) return;
            // A read that failed has no value and shows the switch as off. setChecked emits
            // toggled but not clicked, so this does not lead back into setLoginItem.
            m_loginSwitch->setChecked(enabled.value.value_or(false));
            // Sent once the switch shows the result; a rejected older read sends nothing.
            Q_EMIT loginItemShown();
        });
}

void SettingsTab::setLoginItem(bool on) {
    // Both paths are worked out here and copied into the work, which uses no member of the tab
    // because it runs off the UI thread. `on` is the switch's state after the click.
    const auto path = LoginItem::entryPath();
    const std::filesystem::path program = QCoreApplication::applicationFilePath().toStdString();
    korvani::shared::runOffUIThread(
        this, [path, program, on] { return on ? LoginItem::enable(path, program) : LoginItem::disable(path); },
        [this](korvani::shared::WorkResult<std::optional<std::string>> result) {
            // Tested first, as the value is read only when the work ended without an exception.
            // The value is itself optional: an inner text means that enable or disable reported a
            // failure, and no text means success.
            if (result.error) {
                setMessage(QString::fromStdString(qelt::describeError(result.error)), true);
            } else if (*result.value) {
                setMessage(QString::fromStdString(**result.value), true);
            }
            // Reads the file back after success and failure alike. If the user clicks on and the
            // write fails, the switch already stands at on; this read returns it to what the file
            // says.
            refreshLoginItem();
        });
}

}  // namespace korvani::settings
