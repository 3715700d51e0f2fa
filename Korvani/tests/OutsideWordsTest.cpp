// Words from outside (app names and bundle ids from Apple, a source's error,
// the cause of a failed start with its path) in every view of the window:
// each label shows them as written, and so does each tooltip.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include "App/MainWindow.h"
#include "TestApp.h"
#include "Theme/AppTheme.h"
#include "Theme/Labels.h"
#include "model/AppModel.h"
#include "model/AppModelTesting.h"

namespace korvani {
namespace {

using app::MainWindow;
using qelt::AppModelTesting;

const QString kHeading = QStringLiteral("<h1>Big</h1>");
const QString kPicture = QStringLiteral("<img src='picture.png'>");

// The text a person reads in a tooltip: Qt renders one that looks like rich
// text as rich text.
QString shownToolTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// Every label with words shows them as plain text; every tooltip that holds
// the outside words shows them as written. Returns how many labels showed
// an outside word, so the caller knows the views were reached.
int expectShownAsWritten(QWidget& window) {
    int outside = 0;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        SCOPED_TRACE(label->objectName().toStdString() + ": " + label->text().toStdString());
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        if (label->text().contains(kHeading) || label->text().contains(kPicture)) ++outside;
    }
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        const QString tip = widget->toolTip();
        if (!tip.contains(QStringLiteral("<h1>")) && !tip.contains(QStringLiteral("<img"))) continue;
        SCOPED_TRACE(widget->objectName().toStdString() + ": " + tip.toStdString());
        const QString shown = shownToolTip(tip);
        EXPECT_EQ(shown.contains(kHeading), tip.contains(kHeading));
        EXPECT_EQ(shown.contains(kPicture), tip.contains(kPicture));
    }
    return outside;
}

TEST(OutsideWordsTest, EveryViewShowsNamesAndCausesAsWritten) {
    theme::applyAppTheme(test::app());
    QTemporaryDir dir;
    qelt::AppModel model(AppModelTesting::inertDependencies(dir.path().toStdString()));
    AppModelTesting::setHasCompletedOnboarding(model, true);
    AppModelTesting::setCredentialsPresent(model, true);
    const qelt::QeltAppSummary heading{"1", kHeading.toStdString(), "com.example." + kPicture.toStdString(),
                                       std::nullopt};
    const qelt::QeltAppSummary picture{"2", kPicture.toStdString(), "com.example.picture", std::nullopt};
    AppModelTesting::setTrackedApps(model, {heading, picture});
    AppModelTesting::setSelectedApp(model, heading);
    // A long error from Apple: cut to its lines, whole in the row's tooltip.
    qelt::SourceStatus failed = qelt::SourceStatus::defaultRow(qelt::DataSourceKind::reviews);
    failed.state = qelt::SyncSourceState::error;
    failed.error = (QStringLiteral("Apple answered ") + kHeading + QStringLiteral(" for ") + kPicture +
                    QStringLiteral(" and more words").repeated(30))
                       .toStdString();
    model.statusStore().update(failed);

    MainWindow window(model);
    window.resize(1180, 740);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    auto* sidebar = window.findChild<QListWidget*>(QStringLiteral("sidebarList"));
    ASSERT_NE(sidebar, nullptr);
    for (int row = 0; row < sidebar->count(); ++row) {
        SCOPED_TRACE(sidebar->item(row)->text().toStdString());
        sidebar->setCurrentRow(row);
        test::settle();
        EXPECT_GT(expectShownAsWritten(window), 0);
        test::saveScreenshot(window, QStringLiteral("outside-words-%1.png").arg(row));
    }

    // A start that failed, and the warehouse file gone, with outside words in
    // their causes and paths.
    AppModelTesting::setBootstrapError(model, (QStringLiteral("cannot open ") + kPicture + kHeading).toStdString(),
                                       qelt::StartupErrorKind::other);
    const QString folder = QStringLiteral("/home/") + kHeading;
    AppModelTesting::setWarehouseFault(
        model, qelt::WarehouseFault{qelt::WarehouseFault::Kind::fileGone, (folder + QStringLiteral("/warehouse.sqlite")).toStdString()});
    test::settle();
    expectShownAsWritten(window);
    auto* errorLine = window.findChild<QLabel*>(QStringLiteral("bootstrapErrorLine"));
    ASSERT_NE(errorLine, nullptr);
    EXPECT_TRUE(errorLine->text().contains(kPicture + kHeading));
    EXPECT_EQ(shownToolTip(errorLine->toolTip()), errorLine->text());
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("warehouseFaultLine"))->text().contains(kHeading));
}

TEST(PlainToolTipTest, KeepsPlainTextAndEscapesWhatWouldReadAsHtml) {
    const QString cases[] = {
        QStringLiteral("Sync failed: timed out"),
        QStringLiteral("a < b and c > d"),
        kHeading,
        QStringLiteral("<img src='x.png'> at the start"),
        QStringLiteral("<b>bold</b>\nsecond line & more"),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        const QString tip = theme::plainToolTip(text);
        if (!Qt::mightBeRichText(text)) {
            EXPECT_EQ(tip, text);  // laid out as before
        }
        EXPECT_EQ(shownToolTip(tip), text);
    }
}

}  // namespace
}  // namespace korvani
