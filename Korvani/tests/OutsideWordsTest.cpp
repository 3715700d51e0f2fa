// Words from outside (app names and bundle ids from Apple, a source's error,
// the cause of a failed start with its path) in every view of the window:
// each label shows them as written, and so does each tooltip; what would not
// show, or would reorder the text, shows escaped.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include "App/MainWindow.h"
#include "App/StartupView.h"
#include "App/TrayMenu.h"
#include "Theme/ClampedText.h"
#include "Data/DataTabLogic.h"
#include "Onboarding/AppRowButton.h"
#include "Onboarding/OnboardingLogic.h"
#include "Onboarding/VerifyStep.h"
#include "Overview/OverviewLogic.h"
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

// The window past onboarding over `apps`, the first selected, with the
// reviews source failed with `error` from Apple.
struct OutsideWordsWindow {
    OutsideWordsWindow(const std::vector<qelt::QeltAppSummary>& apps, const QString& error)
        : model((theme::applyAppTheme(test::app()), AppModelTesting::inertDependencies(dir.path().toStdString()))) {
        AppModelTesting::setHasCompletedOnboarding(model, true);
        AppModelTesting::setCredentialsPresent(model, true);
        AppModelTesting::setTrackedApps(model, apps);
        AppModelTesting::setSelectedApp(model, apps.front());
        qelt::SourceStatus failed = qelt::SourceStatus::defaultRow(qelt::DataSourceKind::reviews);
        failed.state = qelt::SyncSourceState::error;
        failed.error = error.toStdString();
        model.statusStore().update(failed);
        window = std::make_unique<MainWindow>(model);
        window->resize(1180, 740);
        window->show();
    }

    QTemporaryDir dir;
    qelt::AppModel model;
    std::unique_ptr<MainWindow> window;
};

// Shows each view of the window in turn (Overview, Data, Settings) and checks it.
void forEachView(MainWindow& window, const std::function<void(int)>& check) {
    auto* sidebar = window.findChild<QListWidget*>(QStringLiteral("sidebarList"));
    ASSERT_NE(sidebar, nullptr);
    for (int row = 0; row < sidebar->count(); ++row) {
        SCOPED_TRACE(sidebar->item(row)->text().toStdString());
        sidebar->setCurrentRow(row);
        test::settle();
        check(row);
    }
}

TEST(OutsideWordsTest, EveryViewShowsNamesAndCausesAsWritten) {
    const qelt::QeltAppSummary heading{"1", kHeading.toStdString(), "com.example." + kPicture.toStdString(),
                                       std::nullopt};
    const qelt::QeltAppSummary picture{"2", kPicture.toStdString(), "com.example.picture", std::nullopt};
    // A long error from Apple: cut to its lines, whole in the row's tooltip.
    OutsideWordsWindow f({heading, picture}, QStringLiteral("Apple answered ") + kHeading + QStringLiteral(" for ") +
                                                 kPicture + QStringLiteral(" and more words").repeated(30));
    qelt::AppModel& model = f.model;
    MainWindow& window = *f.window;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    forEachView(window, [&](int row) {
        EXPECT_GT(expectShownAsWritten(window), 0);
        test::saveScreenshot(window, QStringLiteral("outside-words-%1.png").arg(row));
    });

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

// A direction override shows "gnp.exe" after it as "exe.png"; joiners after
// "é" shape nothing and hide in "caféx". Shown escaped, as our messages do.
const QString kOverride = QStringLiteral("\u202Egnp.exe");
const QString kOverrideShown = QStringLiteral("\\u202egnp.exe");
const QString kJoined = QStringLiteral("caf\u00E9\u200D\u200Dx");
const QString kJoinedShown = QStringLiteral("caf\u00E9\\u200d\\u200dx");

bool hidesCharacters(const QString& text) {
    return text.contains(QChar(0x202E)) || text.contains(QChar(0x200D));
}

// Every text the window shows (labels, clamped lines, buttons, pickers,
// tooltips) shows no hidden character raw. Returns the texts that hold the
// escaped forms, so the caller knows the outside words were reached.
QStringList expectHiddenEscaped(QWidget& window) {
    QStringList texts;
    for (QLabel* label : window.findChildren<QLabel*>()) texts << label->text();
    for (auto* clamped : window.findChildren<theme::ClampedText*>()) texts << clamped->text();
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) texts << button->text();
    for (QComboBox* picker : window.findChildren<QComboBox*>()) {
        for (int i = 0; i < picker->count(); ++i) texts << picker->itemText(i);
    }
    for (QWidget* widget : window.findChildren<QWidget*>()) texts << shownToolTip(widget->toolTip());
    QStringList escaped;
    for (const QString& text : texts) {
        EXPECT_FALSE(hidesCharacters(text)) << text.toStdString();
        if (text.contains(kOverrideShown) || text.contains(kJoinedShown)) escaped << text;
    }
    return escaped;
}

TEST(OutsideWordsTest, HiddenCharactersShowEscapedInEveryViewAndTheTray) {
    const qelt::QeltAppSummary override{"1", kOverride.toStdString(), "com.example." + kJoined.toStdString(),
                                        std::nullopt};
    const qelt::QeltAppSummary joined{"2", kJoined.toStdString(), "com.example.joined", std::nullopt};
    OutsideWordsWindow f({override, joined}, QStringLiteral("Apple answered: ") + kJoined + QStringLiteral(" for ") +
                                                 kOverride);
    qelt::AppModel& model = f.model;
    MainWindow& window = *f.window;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    app::TrayMenu tray(model, &window);
    forEachView(window, [&](int) {
        const QStringList escaped = expectHiddenEscaped(window);
        EXPECT_FALSE(escaped.filter(kOverrideShown).isEmpty()) << escaped.join(u'|').toStdString();
        EXPECT_FALSE(escaped.filter(kJoinedShown).isEmpty()) << escaped.join(u'|').toStdString();
    });
    // The Data row's error from Apple.
    window.findChild<QListWidget*>(QStringLiteral("sidebarList"))->setCurrentRow(1);
    test::settle();
    auto* message = window.findChild<theme::ClampedText*>(QStringLiteral("rowMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Apple answered: ") + kJoinedShown + QStringLiteral(" for ") +
                                   kOverrideShown);
    test::saveScreenshot(window, QStringLiteral("outside-words-hidden.png"));

    // The tray: the picker's names and the sync's progress line.
    model.statusStore().setIsAnySyncing(true);
    model.statusStore().setGlobalMessage((QStringLiteral("Syncing ") + kOverride + QStringLiteral(" (1/2)\u2026"))
                                             .toStdString());
    tray.refresh();
    QStringList entries;
    for (QAction* action : tray.menu()->findChildren<QAction*>()) entries << action->text();
    for (const QString& entry : entries) EXPECT_FALSE(hidesCharacters(entry)) << entry.toStdString();
    EXPECT_TRUE(entries.contains(kOverrideShown)) << entries.join(u'|').toStdString();
    EXPECT_TRUE(entries.contains(kJoinedShown));
    EXPECT_TRUE(entries.contains(QStringLiteral("Syncing ") + kOverrideShown + QStringLiteral(" (1/2)\u2026")));
    // One app: its name in the sidebar's card and the tray.
    AppModelTesting::setTrackedApps(model, {joined});
    AppModelTesting::setSelectedApp(model, joined);
    model.statusStore().setIsAnySyncing(false);
    tray.refresh();
    test::settle();
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("appCardName"))->text(), kJoinedShown);
    EXPECT_EQ(tray.menu()->findChild<QAction*>(QStringLiteral("trayAppName"))->text(), kJoinedShown);

    // A start that failed, with hidden characters in its cause and path.
    AppModelTesting::setBootstrapError(model, (QStringLiteral("cannot open /tmp/") + kOverride).toStdString(),
                                       qelt::StartupErrorKind::other);
    const QString path = QStringLiteral("/home/") + kJoined + QStringLiteral("/warehouse.sqlite");
    AppModelTesting::setWarehouseFault(
        model, qelt::WarehouseFault{qelt::WarehouseFault::Kind::fileGone, path.toStdString()});
    test::settle();
    expectHiddenEscaped(window);
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("bootstrapErrorLine"))->text().contains(kOverrideShown));
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("warehouseFaultLine"))->text().contains(kJoinedShown));
}

// The wizard's list of the account's apps, before any dashboard exists.
TEST(OutsideWordsTest, OnboardingAppRowsShowHiddenCharactersEscaped) {
    test::app();
    onboarding::AppRowButton row({kJoined.toStdString(), kOverride.toStdString(), kJoined.toStdString(), std::nullopt});
    QStringList texts;
    for (QLabel* label : row.findChildren<QLabel*>()) texts << label->text();
    for (const QString& text : texts) EXPECT_FALSE(hidesCharacters(text)) << text.toStdString();
    EXPECT_EQ(row.findChild<QLabel*>(QStringLiteral("appName"))->text(), kOverrideShown);
    EXPECT_EQ(row.findChild<QLabel*>(QStringLiteral("appBundleId"))->text(), kJoinedShown);
    EXPECT_EQ(row.findChild<QLabel*>(QStringLiteral("appId"))->text(), kJoinedShown);
}

// A failed check's detail is Apple's answer.
TEST(OutsideWordsTest, OnboardingChecksShowHiddenCharactersEscaped) {
    test::app();
    onboarding::WizardState state;
    const QString answer = QStringLiteral("Apple answered: ") + kJoined + QStringLiteral(" ") + kOverride;
    state.capabilityResults.push_back(onboarding::CapabilityItem::make(QStringLiteral("Reviews"), false, answer));
    onboarding::VerifyStep step(state);
    step.refresh();
    auto* detail = step.findChild<QLabel*>(QStringLiteral("capabilityDetail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), QStringLiteral("Apple answered: ") + kJoinedShown + QStringLiteral(" ") + kOverrideShown);
}

// The lines views build from the engine's and the server's texts.
TEST(OutsideWordsTest, SummariesAndCausesShowHiddenCharactersEscaped) {
    const std::string syncing = (QStringLiteral("Syncing ") + kOverride + QStringLiteral(" (1/2)")).toStdString();
    const QString shown = QStringLiteral("Syncing ") + kOverrideShown + QStringLiteral(" (1/2)");
    EXPECT_EQ(overview::syncSummary(true, syncing, {}, QDateTime::currentDateTime()), shown);
    EXPECT_EQ(data::syncSummary({}, true, syncing), shown);
    const std::string cause = (QStringLiteral("refused by ") + kJoined).toStdString();
    EXPECT_EQ(overview::mcpErrorText(cause), QStringLiteral("refused by ") + kJoinedShown);
    EXPECT_EQ(shownToolTip(overview::mcpErrorTooltip(cause)), QStringLiteral("refused by ") + kJoinedShown);
}

// The keyring's own message, when it keeps the warehouse's key locked away.
TEST(OutsideWordsTest, TheKeyringsMessageShowsHiddenCharactersEscaped) {
    test::app();
    QTemporaryDir dir;
    qelt::AppModel model(AppModelTesting::inertDependencies(dir.path().toStdString()));
    AppModelTesting::setKeyringError(model, (QStringLiteral("Locked by ") + kOverride).toStdString());
    app::StartupView view(model, app::StartupView::Form::keyringBlocked);
    auto* message = view.findChild<QLabel*>(QStringLiteral("keyringBlockedMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Locked by ") + kOverrideShown);
}

// Outside words go into a label escaped; our own words stay as they are.
TEST(OutsideWordsTest, EscapingKeepsLineEndsOnlyWhereAsked) {
    EXPECT_EQ(theme::outsideWords(kOverride + QStringLiteral("\n") + kJoined),
              kOverrideShown + QStringLiteral("\\u000a") + kJoinedShown);
    EXPECT_EQ(theme::outsideWords(kOverride + QStringLiteral("\n") + kJoined, true),
              kOverrideShown + QStringLiteral("\n") + kJoinedShown);
    const QString ours = QStringLiteral("Updated today \u00B7 All 6 ready \u2192 \u201Cok\u201D");
    EXPECT_EQ(theme::outsideWords(ours), ours);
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
