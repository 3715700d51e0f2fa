// A fault of the open warehouse (deleted, replaced, a failed repair) shown
// above the window's content, and a source whose sync met a full disk.
// Saves the window as a PNG in the build folder's screenshots/.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "App/MainWindow.h"
#include "Data/SourceRowLogic.h"
#include "TestApp.h"
#include "Theme/AppTheme.h"
#include "model/AppModel.h"
#include "model/AppModelTesting.h"
#include "warehouse/Warehouse.h"

using korvani::app::MainWindow;
using korvani::app::warehouseFaultLine;
using korvani::data::SourceRowDetail;
using korvani::data::sourceRowDetail;

namespace korvani {
namespace {

using qelt::AppModelTesting;
using qelt::WarehouseFault;
using Kind = qelt::WarehouseFault::Kind;

// Each expected line is spelled out in full, so a change of wording has to be made here too. The
// second member of the fault ends up inside the sentence: a path in parentheses for fileGone and
// fileReplaced ("/w.sqlite" gives "(/w.sqlite)"), the error's own text after the colon for
// repairFailed.
TEST(WarehouseFaultLine, SaysWhatHappenedAndTheWayOut) {
    struct Case {
        WarehouseFault fault;
        QString line;
    };
    const Case cases[] = {
        {{Kind::fileGone, "/home/u/.local/share/Brantwell/warehouse.sqlite"},
         QStringLiteral("The warehouse file was deleted while Korvani was running "
                        "(/home/u/.local/share/Brantwell/warehouse.sqlite), so nothing more is saved. Reset the "
                        "warehouse in Settings to make a new one, or restart Korvani.")},
        {{Kind::fileReplaced, "/w.sqlite"},
         QStringLiteral("The warehouse file was replaced while Korvani was running (/w.sqlite), so nothing more is "
                        "saved to it. Restart Korvani to open the file now there, or reset the warehouse in Settings "
                        "to make a new one.")},
        {{Kind::repairFailed, qelt::kWarehouseFullMessage},
         QStringLiteral("Korvani could not mark the sources of an interrupted sync as failed, so some may still show "
                        "as syncing: The disk holding the warehouse is full. Free some space, then sync again.")},
    };
    for (const Case& c : cases) EXPECT_EQ(warehouseFaultLine(c.fault), c.line);
    // No fault gives no line at all, not an empty string.
    EXPECT_EQ(warehouseFaultLine(std::nullopt), std::nullopt);
}

TEST(WarehouseFaultLine, ShowsWholeAboveTheDashboard) {
    theme::applyAppTheme(test::app());
    // Declared before the model and the window, so the folder is removed only after both are
    // destroyed.
    QTemporaryDir dir;
    qelt::AppModel model(AppModelTesting::inertDependencies(dir.path().toStdString()));
    const qelt::QeltAppSummary app{"101", "Alpha Notes", "com.example.alpha", std::nullopt};
    AppModelTesting::setTrackedApps(model, {app});
    AppModelTesting::setSelectedApp(model, app);
    AppModelTesting::setHasCompletedOnboarding(model, true);
    AppModelTesting::setCredentialsPresent(model, true);
    // Starts from the default row and changes only the state and the error, the two things a sync
    // stopped by a full disk sets here.
    qelt::SourceStatus sales = qelt::SourceStatus::defaultRow(qelt::DataSourceKind::salesReports);
    sales.state = qelt::SyncSourceState::error;
    sales.error = qelt::kWarehouseFullMessage;
    model.statusStore().update(sales);
    // The full disk's text is the row's message.
    const SourceRowDetail detail = sourceRowDetail(sales);
    EXPECT_EQ(detail.kind, SourceRowDetail::Kind::message);
    EXPECT_EQ(detail.text.toStdString(), qelt::kWarehouseFullMessage);

    MainWindow w(model);
    // The narrowest window wraps the line the most, which makes it the hardest case for the height
    // check below.
    w.resize(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight);
    w.show();
    // isVisible() is false for a child of a window that is not shown, so without this wait the
    // hidden check below would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 30000));
    auto* line = w.findChild<QLabel*>(QStringLiteral("warehouseFaultLine"));
    // The label exists from the start and is only hidden while there is no fault, so the same
    // pointer serves to the end of the test.
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isVisible());

    AppModelTesting::setWarehouseFault(model,
                                       WarehouseFault{Kind::fileGone, dir.filePath(QStringLiteral("warehouse.sqlite")).toStdString()});
    // Lets the window lay itself out again before the label's height is measured.
    test::settle();
    EXPECT_TRUE(line->isVisible());
    // Only the end is compared, since the path in the middle is a temporary folder that differs on
    // each run.
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("or restart Korvani.")));
    // Wrapped, and given the height of every line at the smallest window.
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));

    const QString folder = QStringLiteral(KORVANI_SCREENSHOT_DIR);
    // Saving does not create missing folders, and mkpath also succeeds when the folder is already
    // there.
    QDir().mkpath(folder);
    EXPECT_TRUE(w.grab().save(folder + QStringLiteral("/warehouse-fault.png"), "PNG"));

    // No settling follows, so the line has to hide within this call, not on a later turn of the
    // event loop.
    AppModelTesting::setWarehouseFault(model, std::nullopt);
    EXPECT_FALSE(line->isVisible());
}

}  // namespace
}  // namespace korvani
