/*
 * Builds the main window's menus, stacks two banners above the root view, and keeps those banners
 * in step with the model. Two free functions turn a start-up error or a warehouse fault into an
 * optional sentence; the show methods display that sentence, or hide the banner when there is
 * none. The model's change signals run the show methods again, and each run reads the model afresh
 * instead of using the signal's content. The Help command travels from the menu through
 * helpRequested to the root view.
 */
#include "App/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "App/RootView.h"
#include "KorvaniTexts.h"
#include "Shared/Qs.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"
#include "model/AppModel.h"
#include "warehouse/Warehouse.h"

using korvani::shared::qs;
using korvani::theme::textFont;
using korvani::theme::TextStyle;
namespace palette = korvani::theme::palette;

namespace korvani::app {

std::optional<QString> bootstrapErrorLine(const std::optional<std::string>& bootstrapError,
                                          qelt::StartupErrorKind kind) {
    if (!bootstrapError) return std::nullopt;
    QString error = theme::outsideWords(qs(*bootstrapError).simplified());  // one paragraph
    using Kind = qelt::StartupErrorKind;
    // The search ignores letter case: "Keyring is locked" is kept as it stands, while "Access
    // denied" gets the hint after a space.
    if (kind == Kind::keyring && !error.contains(QStringLiteral("keyring"), Qt::CaseInsensitive)) {
        error += QLatin1Char(' ') + texts::app::keyringHint.toString();
    } else if (kind == Kind::damaged) {
        error += QLatin1Char(' ') + texts::app::damagedWarehouseHint.toString();
    } else if (kind == Kind::diskFull && error == QString::fromUtf8(qelt::kWarehouseFullMessage)) {
        // This case replaces the text instead of adding to it. A disk-full error in other words
        // matches no branch and goes into the line unchanged.
        error = texts::app::diskFullAtStartup.toString();
    }
    return texts::app::bootstrapErrorLine.toString().arg(error);
}

std::optional<QString> warehouseFaultLine(const std::optional<qelt::WarehouseFault>& fault) {
    if (!fault) return std::nullopt;
    using Kind = qelt::WarehouseFault::Kind;
    // A path, or the cause of a failed repair: outside words.
    const QString detail = theme::outsideWords(qs(fault->detail));
    // With no default label, a compiler that checks switches can point out a kind that was added
    // but not handled here. The return after the switch covers values outside the enumerators.
    switch (fault->kind) {
    case Kind::fileGone: return texts::app::warehouseFileGone.toString().arg(detail);
    case Kind::fileReplaced: return texts::app::warehouseFileReplaced.toString().arg(detail);
    case Kind::repairFailed: return texts::app::warehouseRepairFailed.toString().arg(detail);
    }
    return std::nullopt;
}

MainWindow::MainWindow(qelt::AppModel& model, QWidget* parent) : QMainWindow(parent), m_model(model) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(texts::app::windowTitle.toString());
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    QPalette pal = palette();
    // Inside this class palette() is the widget's own method, but a name before :: is looked up
    // among namespaces and types, so palette:: still means the theme's alias.
    pal.setColor(QPalette::Window, palette::windowBackground());
    setPalette(pal);
    setAutoFillBackground(true);

    // Menus: File has Quit only (there is no second main window); Help asks
    // for the guide.
    QMenu* file = menuBar()->addMenu(texts::app::fileMenu.toString());
    QAction* quit = file->addAction(texts::app::quitCommand.toString());
    quit->setObjectName(QStringLiteral("quitCommand"));
    quit->setShortcut(QKeySequence::Quit);
    // Queued, so quit runs from a later turn of the event loop, after the menu has finished
    // handling the click.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    QMenu* help = menuBar()->addMenu(texts::app::helpMenu.toString());
    QAction* helpCommand = help->addAction(texts::app::helpCommand.toString());
    helpCommand->setObjectName(QStringLiteral("helpCommand"));
    helpCommand->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Question), QKeySequence(Qt::Key_F1)});
    // The default context would need this window to be the active one; this one lets both
    // shortcuts work from the app's other windows too.
    helpCommand->setShortcutContext(Qt::ApplicationShortcut);
    connect(helpCommand, &QAction::triggered, this, &MainWindow::helpRequested);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QString bannerStyle = QStringLiteral("background: %1; color: %2;")
                                    .arg(palette::danger().name(), palette::textPrimary().name());
    m_errorBar = new QWidget(central);
    m_errorBar->setObjectName(QStringLiteral("bootstrapErrorBar"));
    m_errorBar->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background on the bar itself; a bare declaration would apply to
    // its child widgets as well.
    m_errorBar->setStyleSheet(QStringLiteral("#bootstrapErrorBar { %1 }").arg(bannerStyle));
    auto* bar = new QHBoxLayout(m_errorBar);
    bar->setContentsMargins(0, 0, 16, 0);
    bar->setSpacing(8);
    m_errorLine = theme::plainLabel({}, m_errorBar);
    m_errorLine->setObjectName(QStringLiteral("bootstrapErrorLine"));
    // Wrapped, so the sentence that says what to do is read whole.
    m_errorLine->setWordWrap(true);
    m_errorLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorLine->setContentsMargins(16, 8, 16, 8);
    m_errorLine->setFont(textFont(TextStyle::callout));
    m_errorLine->setStyleSheet(bannerStyle);
    bar->addWidget(m_errorLine, 1);
    // Start-up again once the cause is dealt with (space freed, keyring
    // unlocked), without restarting the app.
    auto* retry = new QPushButton(texts::app::tryAgain.toString(), m_errorBar);
    retry->setObjectName(QStringLiteral("bootstrapRetryButton"));
    retry->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %1; "
                                        "border-radius: 6px; padding: 3px 12px; }")
                             .arg(palette::textPrimary().name()));
    connect(retry, &QPushButton::clicked, this, [this] { m_model.retryStartUp(); });
    bar->addWidget(retry, 0, Qt::AlignVCenter);
    column->addWidget(m_errorBar);
    // Several sentences with a way out: wrapped, never cut off.
    m_faultLine = theme::plainLabel({}, central);
    m_faultLine->setObjectName(QStringLiteral("warehouseFaultLine"));
    m_faultLine->setWordWrap(true);
    m_faultLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_faultLine->setContentsMargins(16, 8, 16, 8);
    m_faultLine->setFont(textFont(TextStyle::callout));
    m_faultLine->setStyleSheet(bannerStyle);
    column->addWidget(m_faultLine);
    m_root = new RootView(model, central);
    connect(this, &MainWindow::helpRequested, m_root, &RootView::openHowToUse);
    column->addWidget(m_root, 1);
    setCentralWidget(central);

    // The signals connected here report later changes, so the present state has to be shown by
    // hand first. This must come after the labels and the bar are created, because their pointers
    // hold no valid value before that.
    showBootstrapError();
    connect(&model, &qelt::AppModel::bootstrapErrorChanged, this, &MainWindow::showBootstrapError);
    connect(&model, &qelt::AppModel::keyringErrorChanged, this, &MainWindow::showBootstrapError);
    connect(&model, &qelt::AppModel::startingUpChanged, this, &MainWindow::showBootstrapError);
    showWarehouseFault();
    connect(&model, &qelt::AppModel::warehouseFaultChanged, this, &MainWindow::showWarehouseFault);
}

void MainWindow::showWarehouseFault() {
    const auto line = warehouseFaultLine(m_model.warehouseFault());
    m_faultLine->setText(line.value_or(QString()));
    m_faultLine->setVisible(line.has_value());
}

void MainWindow::showBootstrapError() {
    // The blocking keyring message says it already, with its way out; while
    // a new attempt runs, the last one's error is no longer news.
    const RootChoice choice = rootChoice(m_model);
    // RootView picks its view with the same rootChoice, so the bar and the view below it follow
    // one rule.
    const bool hidden = choice == RootChoice::keyringBlocked || choice == RootChoice::opening;
    const auto line =
        hidden ? std::nullopt : bootstrapErrorLine(m_model.bootstrapError(), m_model.bootstrapErrorKind());
    m_errorLine->setText(line.value_or(QString()));
    m_errorLine->setToolTip(theme::plainToolTip(line.value_or(QString())));
    m_errorBar->setVisible(line.has_value());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_closeHides) {
        hide();
        // Ignoring the event stops Qt from closing the window, so the same window, with its
        // current view, can be shown again later.
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    // Asks the app to quit directly instead of relying on Qt's rule about the last window being
    // closed.
    qApp->quit();
}

}  // namespace korvani::app
