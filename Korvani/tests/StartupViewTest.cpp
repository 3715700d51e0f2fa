// What the window shows before the dashboard can: "Opening…" while start-up
// runs, and for a set-up user whose keyring can't be read a blocking message
// with "Try again" (never the wizard); the warehouse error banner wraps.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "App/MainWindow.h"
#include "App/RootView.h"
#include "App/StartupView.h"
#include "Dashboard/MainDashboardView.h"
#include "TestApp.h"
#include "Theme/AppTheme.h"
#include "core/CredentialStore.h"
#include "model/AppModel.h"
#include "model/AppModelTesting.h"
#include "support/KeyringControl.h"
#include "warehouse/Warehouse.h"

using korvani::app::MainWindow;
using korvani::app::RootChoice;
using korvani::app::RootView;
using korvani::app::rootChoice;
using korvani::dashboard::MainDashboardView;

namespace korvani {
namespace {

using qelt::AppModel;
using qelt::AppModelTesting;

// Checks the choice of root view as a plain function of four flags, without a window or a model.
TEST(RootChoiceStartup, OpeningFirstAndAnUnreadableKeyringNeverSendsASetUpUserToTheWizard) {
    struct Case {
        bool startingUp, done, present, unreadable;
        RootChoice expected;
    };
    // The order of the questions matters. While start-up runs the answer is opening, even when the
    // other flags would already allow the dashboard. After that, an unreadable keyring blocks only
    // a user who finished the set-up. Rows three and four differ in the done flag alone, and rows
    // three and five in the unreadable flag alone.
    const Case cases[] = {
        {true, true, true, false, RootChoice::opening},
        {true, false, false, true, RootChoice::opening},
        {false, true, false, true, RootChoice::keyringBlocked},  // locked: credentials unknown, not absent
        {false, false, false, true, RootChoice::onboarding},     // never set up: the wizard it is
        {false, true, false, false, RootChoice::onboarding},     // really absent
        {false, true, true, false, RootChoice::dashboard},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rootChoice(c.startingUp, c.done, c.present, c.unreadable), c.expected)
            << c.startingUp << c.done << c.present << c.unreadable;
    }
}

// The error line above the content at the window's default size: wrapped,
// every line of it on screen.
TEST(StartupWindow, TheWarehouseErrorLineWrapsAndIsReadWhole) {
    theme::applyAppTheme(test::app());  // as the app does, so the picture is what a user sees
    // Declared before the model and the window, so the folder is removed last, after both of them
    // are gone.
    QTemporaryDir dir;
    AppModel model(AppModelTesting::inertDependencies(dir.path().toStdString()));
    AppModelTesting::setBootstrapError(
        model, std::string("No D-Bus session bus is reachable at unix:path=/run/user/1000/bus (Could not connect: "
                           "No such file or directory), so the system keyring cannot be used. Run Korvani inside "
                           "your desktop session, or set DBUS_SESSION_BUS_ADDRESS to your session bus."));
    MainWindow w(model);
    w.resize(1100, 720);
    w.show();
    // Sizes are read only after this, once the layout has caught up with the resize and the show.
    test::settle();
    auto* line = w.findChild<QLabel*>(QStringLiteral("bootstrapErrorLine"));
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->isVisible());
    EXPECT_TRUE(line->wordWrap());
    EXPECT_LE(line->geometry().right(), w.width());
    // heightForWidth gives the height the wrapped text needs at the label's present width. A label
    // lower than that would cut off its last lines.
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("session bus.")));
    // Saving an image does not create its folder, so the folder is made first; mkpath also
    // succeeds when it already exists.
    QDir().mkpath(QStringLiteral(KORVANI_SCREENSHOT_DIR));
    EXPECT_TRUE(w.grab().save(QStringLiteral(KORVANI_SCREENSHOT_DIR "/warehouse-error.png"), "PNG"));
}

// The blocking card with the longest keyring message (no session bus) at
// the default size and the smallest: every line of it shown.
TEST(StartupWindow, TheBlockingKeyringMessageIsReadWholeAtEverySize) {
    theme::applyAppTheme(test::app());
    QTemporaryDir dir;
    AppModel model(AppModelTesting::inertDependencies(dir.path().toStdString()));
    // Without this flag the unreadable keyring would lead to the wizard instead of the blocking
    // card. Both settings are made before the window is built, because its choice is checked right
    // after that.
    AppModelTesting::setHasCompletedOnboarding(model, true);
    const std::string noBus =
        "No D-Bus session bus is reachable at unix:path=/run/user/1000/bus (Could not connect: No such file or "
        "directory), so the system keyring cannot be used. Run Korvani inside your desktop session, or set "
        "DBUS_SESSION_BUS_ADDRESS to your session bus.";
    AppModelTesting::setKeyringError(model, noBus);
    MainWindow w(model);
    ASSERT_EQ(w.rootView()->choice(), RootChoice::keyringBlocked);
    // One window goes through both sizes, so the second pass also checks that the message is laid
    // out anew when the window shrinks.
    const struct {
        QSize size;
        const char* file;
    } sizes[] = {{QSize(1100, 720), "keyring-no-bus.png"}, {QSize(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight),
                                                             "keyring-no-bus-smallest.png"}};
    w.show();
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.file);
        w.resize(s.size);
        test::settle();
        auto* message = w.findChild<QLabel*>(QStringLiteral("keyringBlockedMessage"));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text().toStdString(), noBus);
        EXPECT_LE(message->heightForWidth(message->width()), message->height());
        auto* card = w.findChild<QWidget*>(QStringLiteral("keyringBlockedCard"));
        // The label's position is relative to its parent, so it is mapped to the window first;
        // only then can it be compared with the window's rectangle. The check after it does the
        // same for the card, since a label can be inside the window and still stick out of its
        // card.
        const QRect inWindow(message->mapTo(&w, QPoint(0, 0)), message->size());
        EXPECT_TRUE(w.rect().contains(inWindow));
        EXPECT_TRUE(QRect(QPoint(0, 0), card->size()).contains(QRect(message->mapTo(card, QPoint(0, 0)), message->size())));
        QDir().mkpath(QStringLiteral(KORVANI_SCREENSHOT_DIR));
        EXPECT_TRUE(w.grab().save(QStringLiteral(KORVANI_SCREENSHOT_DIR "/") + QLatin1String(s.file), "PNG"));
    }
}

// A set-up user, the keyring's items there but locked: "Opening…", then the
// blocking message with the keyring's own sentence (no wizard, no banner
// repeating it); once the keyring is unlocked, "Try again" reaches the
// dashboard. Runs itself under scripts/with-locked-keyring.sh.
TEST(StartupWindow, ALockedKeyringBlocksAndTryAgainAfterUnlockingReachesTheDashboard) {
    // The phase decides which part of the test runs. With none, the test only starts itself again
    // under the locked keyring and passes on the result. "seed" prepares the data, and the
    // remaining phase drives the window.
    const std::string phase = qelt::test::lockedKeyringPhase();
    if (phase.empty()) {
        // This repeats the suite and test name, so renaming the test means changing it here too.
        EXPECT_TRUE(qelt::test::runUnderLockedKeyring(
            "StartupWindow.ALockedKeyringBlocksAndTryAgainAfterUnlockingReachesTheDashboard"));
        return;
    }
    // QELT_KEYRING_HOME must be set in every phase that gets this far, because the path is built
    // directly from what getenv returns.
    const std::filesystem::path home = std::getenv("QELT_KEYRING_HOME");
    const std::filesystem::path file = home / "warehouse.sqlite";
    auto secrets = qelt::makeSystemSecretStore();
    // Writes one tracked app and a set of credentials through the same secret store and file that
    // the later phase uses. No window is needed, so it returns early.
    if (phase == "seed") {
        qelt::Warehouse::open(file, secrets)->setTrackedApps({{"101", "Alpha Notes", "com.example.alpha", std::nullopt}});
        qelt::CredentialStore(secrets).save(qelt::QeltCredentials("KEY", "ISSUER", "PEM", "85000000"));
        return;
    }
    theme::applyAppTheme(test::app());
    // The model gets its own folder, but its warehouse path is pointed at the seeded file below.
    // All of this must be set before the model is built, because the dependencies are moved into
    // it.
    auto deps = AppModelTesting::inertDependencies(home / "model");
    deps.secrets = secrets;
    deps.defaults->setBool(qelt::userFlagKey(qelt::UserFlag::completedOnboarding), true);
    deps.warehousePath = [file] { return file; };
    deps.bootstrapOnCreate = true;
    deps.startUpInBackground = true;
    AppModel model(std::move(deps));
    MainWindow w(model);
    w.resize(1100, 720);
    w.show();
    RootView* root = w.rootView();
    // Start-up runs in the background, so the window can be caught here before it has finished.
    EXPECT_EQ(root->choice(), RootChoice::opening);
    ASSERT_NE(root->findChild<QLabel*>(QStringLiteral("openingLabel")), nullptr);

    ASSERT_TRUE(test::waitUntil([&] { return !model.isStartingUp(); }));
    ASSERT_EQ(root->choice(), RootChoice::keyringBlocked);
    EXPECT_EQ(root->findChild<QWidget*>(QStringLiteral("onboardingFlowView")), nullptr);
    auto* message = root->findChild<QLabel*>(QStringLiteral("keyringBlockedMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("The system keyring is locked. Unlock it and try again."));
    // The model holds the locked text as its bootstrap error as well, so the banner has something
    // to show and must stay hidden on purpose. The banner's label exists even then, which is why
    // it is looked up and asked directly.
    EXPECT_EQ(model.bootstrapError(), std::optional<std::string>(qelt::kKeyringLockedText));
    EXPECT_FALSE(w.findChild<QLabel*>(QStringLiteral("bootstrapErrorLine"))->isVisible());
    // A locked keyring must not be described as missing. An error that is not set counts as empty
    // text and passes.
    for (const std::optional<std::string>& text : {model.bootstrapError(), model.keyringError()})
        EXPECT_EQ(text.value_or("").find("missing"), std::string::npos);
    test::settle();
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));  // every line shown
    QDir().mkpath(QStringLiteral(KORVANI_SCREENSHOT_DIR));
    EXPECT_TRUE(w.grab().save(QStringLiteral(KORVANI_SCREENSHOT_DIR "/keyring-locked.png"), "PNG"));

    std::string why;
    // Unlocking happens outside the model, so the window stays blocked until the button is
    // pressed.
    ASSERT_TRUE(qelt::test::unlockLoginKeyring(&why)) << why;
    auto* retry = root->findChild<QPushButton*>(QStringLiteral("tryAgainButton"));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    // The retry does not finish within the click, so the test waits for the view to change before
    // it looks at the model.
    ASSERT_TRUE(test::waitUntil([&] { return root->choice() == RootChoice::dashboard; }));
    EXPECT_FALSE(model.keyringError());
    EXPECT_FALSE(model.bootstrapError());
    ASSERT_TRUE(model.warehouse());
    // The one app is the one written in the seed phase, which shows that the retry opened the
    // existing warehouse and not a new, empty one.
    ASSERT_EQ(model.trackedApps().size(), 1u);
    EXPECT_NE(root->findChild<MainDashboardView*>(), nullptr);
}

}  // namespace
}  // namespace korvani
