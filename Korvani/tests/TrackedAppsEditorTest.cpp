// The tracked-apps editor: its order rules, and the sheet offscreen against
// a model whose account listing comes from the fake App Store Connect.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include "Settings/SettingsLogic.h"
#include "Settings/SettingsTab.h"
#include "Settings/TrackedAppsEditor.h"
#include "TestApp.h"
#include "core/CredentialStore.h"
#include "model/AppModelTesting.h"
#include "support/FakeAppStoreConnect.h"
#include "support/TempWarehouse.h"

using korvani::settings::SettingsTab;
using korvani::settings::TrackedAppsEditor;

// Readable failures.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

namespace fs = std::filesystem;
using korvani::settings::TrackedAppsEditor;
using korvani::test::waitUntil;
using qelt::AppModel;
using qelt::AppModelTesting;
using qelt::QeltAppSummary;
using qelt::test::FakeAppStoreConnect;
using qelt::test::FakeResponse;

// The bundle id is built from the id in the same way as in `appResource`, so a tracked app and its
// listed twin agree in every field both carry.
QeltAppSummary app(const std::string& id, const std::string& name) {
    return {id, name, "com.example." + id, std::nullopt};
}

// Reduces a list to its ids in order, so the tests compare order and content in one step and
// failures stay short.
std::vector<std::string> ids(const std::vector<QeltAppSummary>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.id);
    return out;
}

TEST(TrackedAppsOrder, StableCaseInsensitiveNamesThenMissingTrackedApps) {
    korvani::test::app();
    // Listed as beta, Alpha, alpha: the two alphas compare equal and keep their order.
    EXPECT_EQ(ids(korvani::settings::sortedAccountApps({app("b", "beta"), app("A", "Alpha"), app("a", "alpha")})),
              (std::vector<std::string>{"A", "a", "b"}));
    // The same two names in the opposite order come out in the opposite order, so ties are left as
    // they came and are not settled by id or by case.
    EXPECT_EQ(ids(korvani::settings::sortedAccountApps({app("a", "alpha"), app("A", "Alpha")})),
              (std::vector<std::string>{"a", "A"}));
    // "Émile" sorts among the names with E, before "eve". Plain code point order would put it
    // after "Zed".
    EXPECT_EQ(ids(korvani::settings::sortedAccountApps({app("2", "Zed"), app("1", "Émile"), app("3", "eve")})),
              (std::vector<std::string>{"1", "3", "2"}));

    // Tracked apps absent from the listing are appended in their tracked order, 9 before 8. App 2
    // is in both lists and appears once.
    const auto merged = korvani::settings::withMissingTrackedApps({app("1", "A"), app("2", "B")},
                                                        {app("9", "Gone"), app("2", "B"), app("8", "Also gone")});
    EXPECT_EQ(ids(merged), (std::vector<std::string>{"1", "2", "9", "8"}));
    // The order comes from the merged list, not from the ticks: ticking 8 and 1 saves 1, then 8.
    EXPECT_EQ(ids(korvani::settings::appsToSave(merged, {"8", "1"})), (std::vector<std::string>{"1", "8"}));

    // A zero count or either flag alone is enough to block saving.
    EXPECT_FALSE(korvani::settings::editorCanSave(0, false, false));
    EXPECT_FALSE(korvani::settings::editorCanSave(1, true, false));
    EXPECT_FALSE(korvani::settings::editorCanSave(1, false, true));
    EXPECT_TRUE(korvani::settings::editorCanSave(1, false, false));
}

// One entry in the shape of the account's app listing, with the name and the bundle id nested
// under `attributes`.
nlohmann::json appResource(const std::string& id, const std::string& name) {
    return {{"type", "apps"}, {"id", id}, {"attributes", {{"name", name}, {"bundleId", "com.example." + id}}}};
}

// Sets up a model with an open warehouse, stored credentials, two tracked apps and a fake account
// listing, but no sheet yet. Tests may change the listing first and then call `open()`. The
// listing holds 200 but not 300, so each test begins with one tracked app that the account no
// longer shows.
struct EditorFixture {
    EditorFixture() {
        korvani::test::app();
        auto deps = AppModelTesting::inertDependencies(dir);
        // Points the model's client at the fake, so the listing requests are answered and counted
        // there.
        deps.clientOptions = fake.clientOptions();
        // Taken before `deps` is moved into the model. The test needs this pointer to write and
        // remove credentials in the store that was handed to the model.
        secrets = deps.secrets;
        model = std::make_unique<AppModel>(std::move(deps));
        AppModelTesting::openWarehouse(*model);
        qelt::CredentialStore(secrets).save(fake.credentials());
        // The credentials were written straight to the store, past the model, so it is told about
        // them separately.
        AppModelTesting::setCredentialsPresent(*model, true);
        model->saveTrackedApps({app("300", "Tracked but gone"), app("200", "Alpha")});
        listApps({appResource("100", "beta"), appResource("200", "Alpha"), appResource("150", "alpha")});
    }
    ~EditorFixture() {
        // The sheet goes before the model it refers to, and the folder goes last, when the model
        // is done with it. If a test has already closed the sheet, the pointer is null and the
        // delete does nothing.
        delete editor.data();
        model.reset();
        fs::remove_all(dir);
    }
    void listApps(nlohmann::json apps) {
        // The handler keeps its own copy of `apps`, because it answers requests long after this
        // call has returned. A later call for the same path takes the place of the earlier answer,
        // which the retry test relies on.
        fake.route("GET", "/v1/apps", [apps](const qelt::test::FakeRequest&) { return FakeResponse::page(apps); });
    }
    // Returns while the listing is still loading; callers wait on `isLoading()` before they look
    // at rows. A second call overwrites the pointer, so the earlier sheet must be deleted first.
    TrackedAppsEditor* open() {
        editor = new TrackedAppsEditor(*model);
        editor->show();
        return editor;
    }
    template <typename T>
    T* find(const QString& name) const {
        // Gives null for an unknown name, and the helpers below use the result unchecked, so a
        // renamed widget crashes the test instead of failing it.
        return editor->findChild<T*>(name);
    }
    QString page() const { return find<QStackedWidget>(QStringLiteral("editorContent"))->currentWidget()->objectName(); }
    QCheckBox* box(const char* id) const { return find<QCheckBox>(QStringLiteral("appCheck_") + QString::fromUtf8(id)); }
    QString count() const { return find<QLabel>(QStringLiteral("selectedCount"))->text(); }
    bool saveEnabled() const { return find<QPushButton>(QStringLiteral("saveButton"))->isEnabled(); }
    // Takes the ids from the object names: "appCheck_" has nine characters, so "appCheck_200"
    // gives "200". The order is that of the sheet's child widgets, not one measured on the screen.
    // A check box added to the sheet for another purpose would show up here too.
    std::vector<std::string> rowOrder() const {
        std::vector<std::string> out;
        for (auto* b : editor->findChildren<QCheckBox*>()) out.push_back(b->objectName().mid(9).toStdString());
        return out;
    }

    // Initialised before the constructor body runs, so the folder is there when the dependencies
    // are built from it.
    fs::path dir = qelt::makeUniqueTempDir("korvani-editor");
    FakeAppStoreConnect fake;
    std::shared_ptr<qelt::SecretStore> secrets;
    std::unique_ptr<AppModel> model;
    // Turns null by itself when the sheet is destroyed, whoever deletes it; the Escape test waits
    // for exactly that.
    QPointer<TrackedAppsEditor> editor;
};

TEST(TrackedAppsEditor, LoadsSortsTicksAndSaves) {
    EditorFixture f;
    f.open();
    // Loading: the indicator at once, Save disabled.
    EXPECT_EQ(f.page(), u"loadingState");
    EXPECT_EQ(f.find<QLabel>(QStringLiteral("loadingLabel"))->text(), u"Loading apps from App Store Connect…");
    EXPECT_FALSE(f.saveEnabled());
    // The ticks come from the tracked apps and count before the listing has arrived.
    EXPECT_EQ(f.count(), u"2 selected");

    ASSERT_TRUE(waitUntil([&] { return !f.editor->isLoading(); }));
    EXPECT_EQ(f.page(), u"appList");
    // The listing was 100, 200, 150. Sorted by name, "Alpha" and "alpha" tie and keep their order,
    // "beta" follows, and the missing 300 goes to the end.
    EXPECT_EQ(f.rowOrder(), (std::vector<std::string>{"200", "150", "100", "300"}));
    EXPECT_TRUE(f.box("200")->isChecked());
    EXPECT_TRUE(f.box("300")->isChecked());  // tracked, no longer listed: still there to untick
    EXPECT_FALSE(f.box("150")->isChecked());
    EXPECT_TRUE(f.saveEnabled());
    EXPECT_EQ(f.fake.requestsTo("/v1/apps").size(), 1u);

    // The ticks start as 200 and 300. Swapping 300 for 100 keeps the count at two; clearing 200
    // and 100 brings it to zero, which disables Save. Ticking 150 and 100 then leaves a set with
    // none of the original apps in it.
    f.box("300")->click();
    f.box("100")->click();
    EXPECT_EQ(f.count(), u"2 selected");
    f.box("200")->click();
    f.box("100")->click();
    EXPECT_EQ(f.count(), u"0 selected");
    EXPECT_FALSE(f.saveEnabled());
    f.box("150")->click();
    f.box("100")->click();

    f.find<QPushButton>(QStringLiteral("saveButton"))->click();
    EXPECT_EQ(f.editor->result(), QDialog::Accepted);
    EXPECT_FALSE(f.editor->isVisible());
    // Saved in the list's order; the model then keeps its own name order.
    EXPECT_EQ(ids(f.model->trackedApps()), (std::vector<std::string>{"150", "100"}));
}

TEST(TrackedAppsEditor, FailedListingRetriesOnlyWhenAsked) {
    EditorFixture f;
    // Replaces the listing set up by the fixture, so it must come before the sheet opens and sends
    // its request.
    f.fake.route("GET", "/v1/apps", [](const qelt::test::FakeRequest&) { return FakeResponse::appleError(500); });
    f.open();
    ASSERT_TRUE(waitUntil([&] { return !f.editor->isLoading(); }));
    EXPECT_EQ(f.page(), u"errorState");
    EXPECT_FALSE(f.find<QLabel>(QStringLiteral("editorError"))->text().isEmpty());
    // The tracked ticks still count, and saving an empty list is the model's error.
    EXPECT_EQ(f.count(), u"2 selected");
    EXPECT_TRUE(f.saveEnabled());
    // Read after the failure and compared later, so the check does not depend on how many attempts
    // the client makes for one load.
    const auto requests = f.fake.requestsTo("/v1/apps").size();
    // With no listing loaded there are no apps to hand over. The model refuses the empty list, the
    // sheet stays open with the reason, and both tracked apps are kept.
    f.find<QPushButton>(QStringLiteral("saveButton"))->click();
    EXPECT_TRUE(f.editor->isVisible());
    EXPECT_EQ(f.find<QLabel>(QStringLiteral("editorError"))->text(), u"Keep at least one tracked app.");
    EXPECT_EQ(f.model->trackedApps().size(), 2u);
    EXPECT_EQ(f.fake.requestsTo("/v1/apps").size(), requests);  // nothing retried on its own

    // The good answer is in place before the click, since the retry sends its request against
    // whatever route is set.
    f.listApps({appResource("100", "beta")});
    f.find<QPushButton>(QStringLiteral("retryButton"))->click();
    EXPECT_EQ(f.page(), u"loadingState");
    ASSERT_TRUE(waitUntil([&] { return !f.editor->isLoading(); }));
    EXPECT_EQ(f.page(), u"appList");
    // The only listed app comes first, then the two missing ones in the model's order.
    EXPECT_EQ(f.rowOrder(), (std::vector<std::string>{"100", "200", "300"}));
}

TEST(TrackedAppsEditor, EmptyAccountAndMissingCredentials) {
    EditorFixture f;
    f.listApps(nlohmann::json::array());
    f.open();
    ASSERT_TRUE(waitUntil([&] { return !f.editor->isLoading(); }));
    EXPECT_EQ(f.page(), u"appList");
    EXPECT_EQ(f.rowOrder(), (std::vector<std::string>{"200", "300"}));  // only the tracked ones
    // `open()` would overwrite the pointer below and leave this sheet alive with nobody to delete
    // it.
    delete f.editor.data();

    // The store is emptied without a `setCredentialsPresent` call, so the failure has to show up
    // when the sheet loads.
    qelt::CredentialStore(f.secrets).remove();
    f.open();
    ASSERT_TRUE(waitUntil([&] { return !f.editor->isLoading(); }));
    EXPECT_EQ(f.page(), u"errorState");
    // Looks only for the word "credentials", so the rest of the message may change.
    EXPECT_NE(f.find<QLabel>(QStringLiteral("editorError"))->text().indexOf(QStringLiteral("credentials")), -1)
        << f.find<QLabel>(QStringLiteral("editorError"))->text().toStdString();
}

TEST(TrackedAppsEditor, AModelWithoutItsWarehouseRefusesTheSave) {
    korvani::test::app();
    // Built by hand because `EditorFixture` opens the warehouse, the very step this test leaves
    // out.
    const fs::path dir = qelt::makeUniqueTempDir("korvani-editor");
    FakeAppStoreConnect fake;
    fake.route("GET", "/v1/apps", [](const qelt::test::FakeRequest&) {
        return FakeResponse::page(nlohmann::json::array({appResource("100", "beta")}));
    });
    auto deps = AppModelTesting::inertDependencies(dir);
    deps.clientOptions = fake.clientOptions();
    // Has to happen before the move below, after which `deps.secrets` can no longer be relied on.
    qelt::CredentialStore(deps.secrets).save(fake.credentials());
    AppModel model(std::move(deps));  // never started: no warehouse
    TrackedAppsEditor editor(model);
    editor.show();
    ASSERT_TRUE(waitUntil([&] { return !editor.isLoading(); }));
    auto* save = editor.findChild<QPushButton*>(QStringLiteral("saveButton"));
    EXPECT_FALSE(save->isEnabled());  // nothing tracked, nothing ticked
    EXPECT_EQ(editor.findChild<QLabel*>(QStringLiteral("selectedCount"))->text(), u"0 selected");
    editor.findChild<QCheckBox*>(QStringLiteral("appCheck_100"))->click();
    // The tick above makes the count one and enables the button. The click then reaches the model,
    // whose refusal appears in the sheet while it stays open.
    save->click();
    EXPECT_TRUE(editor.isVisible());
    EXPECT_EQ(editor.findChild<QLabel*>(QStringLiteral("editorError"))->text(), u"Warehouse not ready");
    EXPECT_TRUE(editor.findChild<QPushButton*>(QStringLiteral("retryButton"))->isVisible());
    fs::remove_all(dir);
}

TEST(TrackedAppsEditor, EscapeClosesWithoutSavingAndReopeningStartsOver) {
    EditorFixture f;
    // Declared after the fixture and so destroyed before it: the tab and any sheet it still owns
    // are gone when the model is reset.
    SettingsTab tab(*f.model);
    tab.show();
    tab.findChild<QPushButton*>(QStringLiteral("manageAppsButton"))->click();
    // Here the tab creates the sheet. Storing it in the fixture lets `box()` and the other helpers
    // work on it.
    f.editor = tab.findChild<TrackedAppsEditor*>();
    ASSERT_TRUE(f.editor);
    EXPECT_GE(f.editor->minimumWidth(), 520);
    EXPECT_GE(f.editor->minimumHeight(), 420);
    ASSERT_TRUE(waitUntil([&] { return !f.editor->isLoading(); }));
    f.box("150")->click();
    f.box("200")->click();
    // The key is sent straight to the sheet, so the test does not depend on which widget has the
    // focus offscreen.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(f.editor, &escape);
    // Hiding is not enough: the pointer turns null only on deletion, and `waitUntil` also runs the
    // deferred deletions.
    ASSERT_TRUE(waitUntil([&] { return f.editor.isNull(); }));  // closed and gone
    EXPECT_EQ(ids(f.model->trackedApps()), (std::vector<std::string>{"200", "300"}));

    // A new sheet ticks the model's set again, not the cancelled ticks.
    tab.findChild<QPushButton*>(QStringLiteral("manageAppsButton"))->click();
    // Looked up again, since the first sheet no longer exists and the pointer was cleared with it.
    f.editor = tab.findChild<TrackedAppsEditor*>();
    ASSERT_TRUE(f.editor);
    ASSERT_TRUE(waitUntil([&] { return !f.editor->isLoading(); }));
    EXPECT_TRUE(f.box("200")->isChecked());
    EXPECT_FALSE(f.box("150")->isChecked());

    // Return saves.
    f.box("150")->click();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(f.editor, &enter);
    ASSERT_TRUE(waitUntil([&] { return f.editor.isNull(); }));
    auto saved = ids(f.model->trackedApps());
    // The model keeps its own order by name, so the ids are sorted first and only the set is
    // compared. 300 is still among them because its tick was never touched.
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, (std::vector<std::string>{"150", "200", "300"}));
    // The tab shows the new list.
    EXPECT_NE(tab.findChild<QWidget*>(QStringLiteral("trackedAppRow_150")), nullptr);
}

}  // namespace
