#include "App/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QVBoxLayout>

#include "App/RootView.h"
#include "KorvaniTexts.h"
#include "Shared/Qs.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"
#include "model/AppModel.h"

using korvani::shared::qs;
using korvani::theme::textFont;
using korvani::theme::TextStyle;
namespace palette = korvani::theme::palette;

namespace korvani::app {

std::optional<QString> bootstrapErrorLine(const std::optional<std::string>& bootstrapError) {
    if (!bootstrapError) return std::nullopt;
    QString error = qs(*bootstrapError).simplified();  // one paragraph
    if (!error.contains(QStringLiteral("keyring"), Qt::CaseInsensitive)) {
        error += QLatin1Char(' ') + texts::app::keyringHint.toString();
    }
    return texts::app::bootstrapErrorLine.toString().arg(error);
}

std::optional<QString> warehouseFaultLine(const std::optional<qelt::WarehouseFault>& fault) {
    if (!fault) return std::nullopt;
    using Kind = qelt::WarehouseFault::Kind;
    switch (fault->kind) {
    case Kind::fileGone: return texts::app::warehouseFileGone.toString().arg(qs(fault->detail));
    case Kind::fileReplaced: return texts::app::warehouseFileReplaced.toString().arg(qs(fault->detail));
    case Kind::repairFailed: return texts::app::warehouseRepairFailed.toString().arg(qs(fault->detail));
    }
    return std::nullopt;
}

MainWindow::MainWindow(qelt::AppModel& model, QWidget* parent) : QMainWindow(parent), m_model(model) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(texts::app::windowTitle.toString());
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, palette::windowBackground());
    setPalette(pal);
    setAutoFillBackground(true);

    // Menus: File has Quit only (there is no second main window); Help asks
    // for the guide.
    QMenu* file = menuBar()->addMenu(texts::app::fileMenu.toString());
    QAction* quit = file->addAction(texts::app::quitCommand.toString());
    quit->setObjectName(QStringLiteral("quitCommand"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    QMenu* help = menuBar()->addMenu(texts::app::helpMenu.toString());
    QAction* helpCommand = help->addAction(texts::app::helpCommand.toString());
    helpCommand->setObjectName(QStringLiteral("helpCommand"));
    helpCommand->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Question), QKeySequence(Qt::Key_F1)});
    helpCommand->setShortcutContext(Qt::ApplicationShortcut);
    connect(helpCommand, &QAction::triggered, this, &MainWindow::helpRequested);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_errorLine = new QLabel(central);
    m_errorLine->setObjectName(QStringLiteral("bootstrapErrorLine"));
    // Wrapped, so the sentence that says what to do is read whole.
    m_errorLine->setWordWrap(true);
    m_errorLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorLine->setContentsMargins(16, 8, 16, 8);
    m_errorLine->setFont(textFont(TextStyle::callout));
    m_errorLine->setStyleSheet(QStringLiteral("background: %1; color: %2;")
                                   .arg(palette::danger().name(), palette::textPrimary().name()));
    column->addWidget(m_errorLine);
    // Several sentences with a way out: wrapped, never cut off.
    m_faultLine = new QLabel(central);
    m_faultLine->setObjectName(QStringLiteral("warehouseFaultLine"));
    m_faultLine->setWordWrap(true);
    m_faultLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_faultLine->setContentsMargins(16, 8, 16, 8);
    m_faultLine->setFont(textFont(TextStyle::callout));
    m_faultLine->setStyleSheet(m_errorLine->styleSheet());
    column->addWidget(m_faultLine);
    m_root = new RootView(model, central);
    connect(this, &MainWindow::helpRequested, m_root, &RootView::openHowToUse);
    column->addWidget(m_root, 1);
    setCentralWidget(central);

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
    // The blocking keyring message says it already, with its way out.
    const bool blocked = rootChoice(m_model) == RootChoice::keyringBlocked;
    const auto line = blocked ? std::nullopt : bootstrapErrorLine(m_model.bootstrapError());
    m_errorLine->setText(line.value_or(QString()));
    m_errorLine->setToolTip(line.value_or(QString()));
    m_errorLine->setVisible(line.has_value());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_closeHides) {
        hide();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    qApp->quit();
}

}  // namespace korvani::app
