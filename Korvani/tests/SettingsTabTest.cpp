// The Settings tab offscreen, on a model put into given states: the tracked
// apps and the selection, each confirmation and its message, the login
// switch against a temporary config folder, and the file-manager reveal.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <fstream>

#include <unistd.h>

#include "Settings/SettingsTab.h"
#include "TestApp.h"
#include "core/QeltPaths.h"
#include "model/AppModelTesting.h"
#include "support/ScopedEnv.h"
#include "support/TempWarehouse.h"

using korvani::settings::SettingsTab;

namespace {

namespace fs = std::filesystem;
using qelt::AppModel;
using qelt::AppModelTesting;
using qelt::QeltAppSummary;
using korvani::test::waitUntil;

// The in-memory store, except that removing an item can be made to fail.
class FlakySecretStore final : public qelt::SecretStore {
public:
    // Adding, copying and updating go straight to the inner store, so a test that leaves
    // failRemove alone gets the plain in-memory behaviour.
    qelt::SecretResult add(const qelt::SecretItemKey& k, const qelt::SecretBytes& v) override { return m_inner->add(k, v); }
    qelt::SecretResult copy(const qelt::SecretItemKey& k, qelt::SecretBytes* out) override { return m_inner->copy(k, out); }
    qelt::SecretResult update(const qelt::SecretItemKey& k, const qelt::SecretBytes& v) override {
        return m_inner->update(k, v);
    }
    // The flag is read at each call, so a test can switch the failure on and off while the model
    // already holds the store. A refused removal does not reach the inner store, so whatever is
    // kept there stays.
    qelt::SecretResult remove(const qelt::SecretItemKey& k) override {
        return failRemove ? qelt::SecretStatus::Failed : m_inner->remove(k);
    }
    bool failRemove = false;

private:
    std::shared_ptr<qelt::SecretStore> m_inner = qelt::makeInMemorySecretStore();
};

// The bundle id is derived from the id: app("1", "Alpha") gets com.example.1. The last field stays
// empty.
QeltAppSummary app(const char* id, const char* name) {
    return {id, name, std::string("com.example.") + id, std::nullopt};
}

// One shown tab on its own model, with a private folder for what they write. A test changes the
// model through f.model and reads the result from the tab's widgets, which it finds by object
// name.
struct SettingsFixture {
    // The hook runs after the defaults and the fake store are in place and before the model takes
    // the dependencies, so it can replace either. An empty function is skipped.
    explicit SettingsFixture(std::function<void(qelt::AppModelDependencies&)> adjust = {}) {
        korvani::test::app();
        auto deps = AppModelTesting::inertDependencies(dir);
        deps.secrets = secrets;
        if (adjust) adjust(deps);
        model = std::make_unique<AppModel>(std::move(deps));
        // Both flags are set before the tab is built, so the tab starts on a model that counts as
        // onboarded.
        AppModelTesting::setHasCompletedOnboarding(*model, true);
        AppModelTesting::setCredentialsPresent(*model, true);
        tab = std::make_unique<SettingsTab>(*model);
        tab->resize(640, 900);
        tab->show();
    }
    // The tab was built on a reference to the model, so it has to go first, and the folder goes
    // once nothing uses it. The environment variables are put back after this body, when the
    // members are destroyed.
    ~SettingsFixture() {
        tab.reset();
        model.reset();
        fs::remove_all(dir);
    }
    template <typename T>
    T* find(const char* name) const {
        // Gives null when no child has that type and name. Tests use this to show that a widget is
        // absent, while the message helpers below dereference the result and so need their widgets
        // to exist.
        return tab->findChild<T*>(QString::fromUtf8(name));
    }
    // Null means that no confirmation is open. The box is looked up anew at each call, so a closed
    // one is not reached through an old pointer.
    QMessageBox* alert() const { return find<QMessageBox>("confirmAlert"); }
    bool messageShown() const { return find<QWidget>("messageRow")->isVisible(); }
    QString messageText() const { return find<QLabel>("messageText")->text(); }
    QString messageSymbol() const { return find<QLabel>("messageIcon")->property("symbol").toString(); }

    // Members are built in the order they are declared, so the folder must stay above the two
    // environment settings, whose values are made from its path.
    fs::path dir = qelt::makeUniqueTempDir("korvani-settings");
    // Login items and the revealed warehouse stay inside the test's folder.
    qelt::test::ScopedEnv configHome{"XDG_CONFIG_HOME", (dir / "config").string()};
    qelt::test::ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").string()};
    // The fixture keeps its own share of the store handed to the model, which is how a test
    // reaches failRemove after the model is built.
    std::shared_ptr<FlakySecretStore> secrets = std::make_shared<FlakySecretStore>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SettingsTab> tab;
};

TEST(SettingsTab, TrackedAppsSelectionAndSyncTitle) {
    SettingsFixture f;
    EXPECT_EQ(f.find<QLabel>("noAppsLabel")->text(), u"No apps tracked.");
    EXPECT_EQ(f.find<QPushButton>("syncAllButton")->text(), u"Sync all sources now");
    EXPECT_TRUE(f.find<QPushButton>("manageAppsButton")->isEnabled());

    const auto a = app("1", "Alpha");
    const auto b = app("2", "Beta");
    const auto c = app("3", "Gamma");
    AppModelTesting::setTrackedApps(*f.model, {a, b, c});
    AppModelTesting::setSelectedApp(*f.model, a);
    // With apps to list, the label is gone from the tab, not just hidden.
    EXPECT_EQ(f.find<QLabel>("noAppsLabel"), nullptr);
    EXPECT_EQ(f.find<QPushButton>("syncAllButton")->text(), u"Sync all 3 tracked apps");
    // The row is searched for at each call because a change of apps or selection may replace the
    // rows. The marker exists as a child of the selected row alone, so its presence is the answer.
    // An id without a row would dereference null.
    auto markerOn = [&](const char* id) {
        return f.tab->findChild<QWidget*>(QStringLiteral("trackedAppRow_") + QString::fromUtf8(id))
                   ->findChild<QLabel*>(QStringLiteral("selectedMarker")) != nullptr;
    };
    EXPECT_TRUE(markerOn("1"));
    EXPECT_FALSE(markerOn("2"));
    EXPECT_EQ(f.tab->findChildren<QLabel*>(QStringLiteral("selectedMarker")).size(), 1);

    // The click goes through the model: its selection changes to app 3, and the marker then moves
    // from row 1 to row 3 without a wait.
    f.tab->findChild<QWidget*>(QStringLiteral("trackedAppRow_3"))->findChild<QPushButton*>(QStringLiteral("viewButton"))->click();
    ASSERT_TRUE(f.model->selectedApp());
    EXPECT_EQ(f.model->selectedApp()->id, "3");
    EXPECT_FALSE(markerOn("1"));
    EXPECT_TRUE(markerOn("3"));

    // The count appears for several apps but not for one: three give "Sync all 3 tracked apps",
    // while one gives the same title as an empty list.
    AppModelTesting::setTrackedApps(*f.model, {a});
    EXPECT_EQ(f.find<QPushButton>("syncAllButton")->text(), u"Sync all sources now");
}

TEST(SettingsTab, ResetAsksFirstAndReportsTheOutcome) {
    SettingsFixture f;
    f.find<QPushButton>("resetButton")->click();
    QMessageBox* alert = f.alert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), u"Reset all warehouse data?");
    EXPECT_EQ(alert->informativeText(), u"This deletes downloaded reports on this computer. Your API key and tracked "
                                        u"apps stay. Sync downloads the reports again.");
    EXPECT_EQ(alert->findChild<QPushButton*>(QStringLiteral("confirmButton"))->text(), u"Reset");
    // The tab also keeps which question is open, apart from the box itself. It must be empty again
    // after either answer.
    EXPECT_EQ(f.tab->pendingConfirm(), korvani::settings::SettingsConfirm::resetWarehouse);

    // Cancel changes nothing.
    alert->findChild<QPushButton*>(QStringLiteral("cancelConfirmButton"))->click();
    // The box may live on for a moment after the click, so its end is waited for and not checked
    // at once.
    ASSERT_TRUE(waitUntil([&] { return f.alert() == nullptr; }));
    EXPECT_EQ(f.tab->pendingConfirm(), std::nullopt);
    // One more pass over the event queue gives a reset started by mistake the chance to show
    // itself before the checks that nothing happened.
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.tab->message());
    EXPECT_FALSE(fs::exists(f.dir / "warehouse.sqlite"));

    // Confirmed with no tracked apps: a new warehouse and the matching line.
    f.find<QPushButton>("resetButton")->click();
    f.alert()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    // The pending question is cleared within the click, while the outcome arrives later and has to
    // be waited for.
    EXPECT_EQ(f.tab->pendingConfirm(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return f.tab->message().has_value(); }));
    EXPECT_EQ(f.messageText(), u"Warehouse reset. Add a tracked app, then sync.");
    EXPECT_FALSE(f.tab->messageIsError());
    EXPECT_EQ(f.messageSymbol(), u"checkmark.circle.fill");
    EXPECT_TRUE(f.messageShown());

    // With tracked apps.
    f.model->saveTrackedApps({app("1", "Alpha")});
    // The first outcome is dismissed before the second reset. If it were left in place, the wait
    // for a message below could end at once on the old text.
    f.find<QPushButton>("dismissMessageButton")->click();
    EXPECT_FALSE(f.messageShown());
    f.find<QPushButton>("resetButton")->click();
    f.alert()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return f.tab->message().has_value(); }));
    EXPECT_EQ(f.messageText(), u"Warehouse reset. Syncing tracked apps again.");
    // The reset empties the warehouse but keeps the list of tracked apps.
    EXPECT_EQ(f.model->trackedApps().size(), 1u);
}

TEST(SettingsTab, AFailedResetShowsTheErrorUntilDismissed) {
    // The warehouse's folder is a plain file: nothing can be deleted or opened there.
    SettingsFixture f([](qelt::AppModelDependencies& deps) {
        // /dev/null is a device and not a directory, so no path below it can be created or opened,
        // whatever rights the test runs with.
        deps.warehousePath = [] { return fs::path("/dev/null/korvani/warehouse.sqlite"); };
    });
    f.find<QPushButton>("resetButton")->click();
    f.alert()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return f.tab->message().has_value(); }));
    EXPECT_TRUE(f.tab->messageIsError());
    // The wording depends on what failed, so the test asks only for some text that is not the
    // success line.
    EXPECT_FALSE(f.messageText().isEmpty());
    EXPECT_NE(f.messageText(), u"Warehouse reset. Add a tracked app, then sync.");
    EXPECT_EQ(f.messageSymbol(), u"exclamationmark.triangle.fill");
    f.find<QPushButton>("dismissMessageButton")->click();
    EXPECT_FALSE(f.messageShown());
    EXPECT_TRUE(f.tab->messageIsError());  // dismissing keeps the style flag
}

TEST(SettingsTab, ClearCredentialsAsksFirstAndReportsTheOutcome) {
    SettingsFixture f;
    f.find<QPushButton>("clearButton")->click();
    QMessageBox* alert = f.alert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), u"Clear system keyring credentials?");
    EXPECT_EQ(alert->informativeText(), u"This removes the App Store Connect API key from the system keyring. You "
                                        u"will need to finish onboarding again.");
    EXPECT_EQ(alert->findChild<QPushButton*>(QStringLiteral("confirmButton"))->text(), u"Clear");
    alert->reject();  // Escape or the window's close: nothing happens
    ASSERT_TRUE(waitUntil([&] { return f.alert() == nullptr; }));
    EXPECT_EQ(f.tab->pendingConfirm(), std::nullopt);
    EXPECT_TRUE(f.model->credentialsPresent());

    // A keyring that refuses the removal.
    f.secrets->failRemove = true;
    f.find<QPushButton>("clearButton")->click();
    f.alert()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return f.tab->message().has_value(); }));
    EXPECT_TRUE(f.tab->messageIsError());
    // The store's Failed status reaches the user as -50 in this line.
    EXPECT_EQ(f.messageText(), u"System keyring delete failed (status -50).");
    // A key that could not be removed still counts as present, so the user is not sent back to
    // onboarding.
    EXPECT_TRUE(f.model->credentialsPresent());

    // No stored item is no error.
    f.secrets->failRemove = false;
    f.find<QPushButton>("clearButton")->click();
    f.alert()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    // The failure's message has not been dismissed, so waiting for a message to exist would end at
    // once. The error flag turning off is what marks the new outcome.
    ASSERT_TRUE(waitUntil([&] { return !f.tab->messageIsError(); }));
    EXPECT_EQ(f.messageText(), u"Credentials cleared. Restart onboarding.");
    EXPECT_FALSE(f.model->credentialsPresent());
    EXPECT_FALSE(f.model->hasCompletedOnboarding());
}

TEST(SettingsTab, OpenAtLoginSwitchFollowsTheAutostartEntry) {
    SettingsFixture f;
    // The path follows from the fixture's XDG_CONFIG_HOME, so the user's real autostart folder is
    // not touched.
    const fs::path entry = f.dir / "config" / "autostart" / "com.brantwell.app.desktop";
    QAbstractButton* toggle = f.find<QAbstractButton>("openAtLoginSwitch");
    EXPECT_EQ(f.find<QLabel>("openAtLoginLabel")->text(), u"Open at login");
    int shown = 0;
    // The tab is already built and shown here, and the count still reaches one. The first read
    // must therefore report later, through the event loop, and not from the constructor.
    QObject::connect(f.tab.get(), &SettingsTab::loginItemShown, [&] { ++shown; });
    ASSERT_TRUE(waitUntil([&] { return shown == 1; }));  // the first read
    EXPECT_FALSE(toggle->isChecked());

    toggle->click();
    // The file and the switch are waited for separately, since they need not change in the same
    // turn.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(entry); }));
    ASSERT_TRUE(waitUntil([&] { return toggle->isChecked(); }));
    EXPECT_FALSE(f.tab->message());

    toggle->click();
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(entry); }));
    ASSERT_TRUE(waitUntil([&] { return !toggle->isChecked(); }));

    // Written by the user's own tools as hidden: shown off when the tab opens.
    fs::create_directories(entry.parent_path());
    // The unnamed stream is destroyed at the end of this statement, which writes and closes the
    // file before the tab reads it.
    std::ofstream(entry) << "[Desktop Entry]\nExec=Korvani\nHidden=true\n";
    shown = 0;
    // The switch is forced on first, so finding it off afterwards shows that the refresh read the
    // file and did not just leave the old state.
    toggle->setChecked(true);
    f.tab->refreshLoginItem();
    ASSERT_TRUE(waitUntil([&] { return shown == 1; }));
    EXPECT_FALSE(toggle->isChecked());
    fs::remove(entry);

    // An autostart "folder" that cannot take the file: the error line, switch off.
    fs::remove_all(entry.parent_path());
    // A plain file now stands where the folder should be, so the entry cannot be created below it.
    // The real folder had to be removed first, because a file cannot take the name of an existing
    // folder.
    std::ofstream(entry.parent_path()) << "not a folder";
    toggle->click();
    ASSERT_TRUE(waitUntil([&] { return f.tab->message().has_value(); }));
    EXPECT_TRUE(f.tab->messageIsError());
    // Only the start is compared: after the colon comes the reason for the failure, whose wording
    // can differ between systems.
    EXPECT_TRUE(f.messageText().startsWith(QStringLiteral("Could not write the login item ") +
                                           QString::fromStdString(entry.string()) + QStringLiteral(": ")))
        << f.messageText().toStdString();
    EXPECT_EQ(f.messageSymbol(), u"exclamationmark.triangle.fill");
    ASSERT_TRUE(waitUntil([&] { return !toggle->isChecked(); }));
}

// A failure's own words (here a path) show with hidden characters escaped:
// a direction override in the path would turn the rest of the line around.
TEST(SettingsTab, TheMessageLineShowsOutsideWordsEscaped) {
    SettingsFixture f;
    const fs::path config = f.dir / "config\u202Egnp.exe";
    // This replaces the fixture's setting after the tab was built, so the test relies on the path
    // being worked out at the click. Being declared later, it is also undone before the fixture's
    // own setting.
    qelt::test::ScopedEnv configHome{"XDG_CONFIG_HOME", config.string()};
    fs::create_directories(config);
    std::ofstream(config / "autostart") << "not a folder";
    f.find<QAbstractButton>("openAtLoginSwitch")->click();
    ASSERT_TRUE(waitUntil([&] { return f.tab->message().has_value(); }));
    EXPECT_TRUE(f.tab->message()->contains(QChar(0x202E)));  // the failure's words as they came
    EXPECT_FALSE(f.messageText().contains(QChar(0x202E))) << f.messageText().toStdString();
    EXPECT_TRUE(f.messageText().contains(QStringLiteral("config\\u202egnp.exe/autostart/")))
        << f.messageText().toStdString();
}

// A file manager on the session bus that records what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public Q_SLOTS:
    // The second argument is not used, but it must be declared for the slot to match a call that
    // sends a list of strings and a string. The addresses are appended, so repeated calls would
    // add up.
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

TEST(SettingsTab, RevealAsksTheFileManagerElseOpensTheFolder) {
    SettingsFixture f;
    // Asked for after the fixture has set XDG_DATA_HOME, so the path lies inside the test's
    // folder.
    const QString warehouse = QString::fromStdString(qelt::QeltPaths::warehousePath().string());
    QList<QUrl> opened;
    korvani::settings::FileManagerReveal reveal;
    // Records the address in place of opening a real window. Returning true reports success, which
    // is why no message is expected.
    reveal.openFolder = [&](const QUrl& url) {
        opened << url;
        return true;
    };

    // Nobody owns the name: the folder opens instead.
    reveal.service = QStringLiteral("com.brantwell.test.nofilemanager%1").arg(::getpid());
    f.tab->setFileManagerReveal(reveal);
    f.find<QPushButton>("revealButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened.front(), QUrl::fromLocalFile(QString::fromStdString((f.dir / "data" / "Brantwell").string())));
    EXPECT_FALSE(f.tab->message());

    QDBusConnection bus = QDBusConnection::sessionBus();
    // The fallback above has been checked by now. Only the part that needs a real bus is left out
    // where there is none.
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    FakeFileManager manager;
    reveal.service = QStringLiteral("com.brantwell.test.filemanager%1").arg(::getpid());
    ASSERT_TRUE(bus.registerService(reveal.service));
    // Only slots marked scriptable are exported, and the interface name comes from the class info
    // above. The tab's call needs both, as well as this object path.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportScriptableSlots));
    opened.clear();
    f.tab->setFileManagerReveal(reveal);
    f.find<QPushButton>("revealButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !manager.shown.isEmpty(); }));
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(warehouse).toString()});
    // The condition stays false, so the wait runs to its limit of 100. A fallback that came late,
    // after the file manager had answered, would be recorded in that time.
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(f.tab->message());
    // The session bus connection is shared by the whole process, so the object and the name are
    // given back before the local manager goes away.
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    bus.unregisterService(reveal.service);
}

}  // namespace

#include "SettingsTabTest.moc"
