// The wizard's widgets on the offscreen platform, walked by object name: the
// steps and their buttons, the key drop, the access checks against the fake
// App Store Connect server, the callouts and the finish.

#include <vector>

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTreeView>

#include <fstream>
#include <string>
#include <tuple>

#include "KorvaniTexts.h"
#include "Onboarding/HeadlineRow.h"
#include "Onboarding/OnboardingFlowParts.h"
#include "Onboarding/OnboardingFlowView.h"
#include "Onboarding/OnboardingMotion.h"
#include "Onboarding/PEMDropView.h"
#include "Onboarding/WelcomeStage.h"
#include "OnboardingTestSupport.h"
#include "Theme/ElidedLabel.h"
#include "Theme/Labels.h"
#include "core/QeltAPIError.h"
#include "support/FakeAppStoreConnect.h"
#include "support/TestKeys.h"

namespace onboarding = korvani::onboarding;
using namespace onboarding::test;
using onboarding::OnboardingFlowView;
using onboarding::PEMDropView;
using qelt::QeltAppSummary;
using qelt::test::FakeAppStoreConnect;
using qelt::test::FakeRequest;
using qelt::test::FakeResponse;
using qelt::test::TestKeys;

namespace {

// A button's title as shown ("&&" draws one "&").
QString title(QPushButton* b) { return b->text().replace(QStringLiteral("&&"), QStringLiteral("&")); }

// Records the pages the wizard opens instead of starting a browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // In the order the pages were opened. LinksOpenAppStoreConnectPages relies on that order:
    // index 0 is the page of the Credentials step, index 1 the one of the Vendor step.
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices::setUrlHandler is given this slot by name, as the string "open", and calls
    // it through the meta-object. It therefore has to stay a slot taking a QUrl, and a new name
    // has to be changed in that string too, since the compiler does not compare the two.
    void open(const QUrl& url) { urls << url; }
};

// What the wizard handed to its finish callback the last time, and how often it called it. A
// finish that ends in an error is recorded here as well.
struct Finished {
    int calls = 0;
    qelt::QeltCredentials credentials;
    std::vector<QeltAppSummary> apps;
};

// GoogleTest builds a new fixture for each test, so the folder, the fake server and the wizard
// start fresh. A test usually walks the steps with press(), type() and dropFiles(), or takes
// walkToVerify() as a short cut, then compares the visible labels with wizard->state().
class Wizard : public ::testing::Test {
protected:
    // Also called by hand, once per case, in ChecksShowRowsAndCalloutsForEachFailure. It must
    // therefore stay repeatable on one fixture: the key file is written again, the routes are
    // registered again and the wizard is replaced.
    void SetUp() override {
        // A QWidget cannot be created before the application object exists, so this comes before
        // makeWizard().
        ensureApplication();
        // The switch is shared by the whole process, not held by one wizard. A test that turned it
        // on and left early through an ASSERT would pass it on to the next test without this line.
        onboarding::setAnimationsEnabled(false);
        ASSERT_TRUE(dir.isValid());
        keyFile = write("AuthKey_TEST.p8", TestKeys::p256PrivateKeyPEM());
        nlohmann::json data = nlohmann::json::array();
        // Neither the ids (300, 100, 200) nor the names (Zeta, Alpha, Beta) are in sorted order,
        // so a list that sorts by either can be told from one that keeps the server's order.
        for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
                 {"300", "Zeta"}, {"100", "Alpha"}, {"200", "Beta"}}) {
            data.push_back({{"type", "apps"}, {"id", id},
                            {"attributes", {{"name", name}, {"bundleId", "com.example." + name}}}});
        }
        // The handler holds its own copy of the list, because it answers requests long after
        // SetUp() and its local variable are gone.
        fake.route("GET", "/v1/apps", [data](const FakeRequest&) { return FakeResponse::page(data); });
        // Reviews and analytics are scripted for app 300 alone, the first one in the listing. The
        // four good rows expected by VerifyShowsRowsAndLeadsToApps depend on these checks asking
        // about that app, so a new first app needs its own routes.
        fake.routePrefix("GET", "/v1/apps/300/customerReviews",
                         [](const FakeRequest&) { return FakeResponse::page(nlohmann::json::array()); });
        fake.route("GET", "/v1/salesReports", [](const FakeRequest&) { return FakeResponse::gzip("Provider\n"); });
        fake.route("GET", "/v1/apps/300/analyticsReportRequests",
                   [](const FakeRequest&) { return FakeResponse::page(nlohmann::json::array()); });
        makeWizard();
    }

    // The callback and the client factory both capture the fixture, so they read finishError,
    // finished and fake at the moment they run, not as they were when the wizard was built.
    void makeWizard() {
        wizard = std::make_unique<OnboardingFlowView>(
            [this](const qelt::QeltCredentials& credentials, const std::vector<QeltAppSummary>& apps) {
                // Counted and stored before the possible throw, so a failing finish can be checked
                // like a good one: in VerifyShowsRowsAndLeadsToApps the failed press gives 1 and
                // the repeated press gives 2.
                ++finished.calls;
                finished.credentials = credentials;
                finished.apps = apps;
                if (finishError) throw qelt::QeltError(finishError);
            });
        // Has to be set before a run of checks starts. The clients made here take their options
        // from the fake server, which keeps the checks off the real service.
        wizard->setClientFactory([this](qelt::QeltCredentials credentials) {
            return std::make_unique<onboarding::QeltAccessCheckClient>(std::move(credentials),
                                                                       fake.clientOptions());
        });
        // Taller than the default window of 1100 × 720. Tests about what fits on the screen set
        // their own size.
        wizard->resize(1100, 820);
        wizard->show();
        settle();
    }

    // The stream is a temporary, destroyed at the end of its statement, so the file is flushed and
    // closed before the path is returned. Binary mode keeps line ends as given, which the
    // byte-for-byte comparisons need. A stream creates no folders: a name such as "Downloads/x.p8"
    // needs its folder made first.
    QString write(const char* name, const std::string& bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        std::ofstream(path.toStdString(), std::ios::binary) << bytes;
        return path;
    }

    // Looked up anew on each call rather than kept in a member, so the helpers stay right after
    // SetUp() has replaced the wizard.
    QPushButton* primary() { return child<QPushButton>(*wizard, "primaryButton"); }
    QPushButton* back() { return child<QPushButton>(*wizard, "backButton"); }
    PEMDropView* drop() { return child<PEMDropView>(*wizard, "pemDropView"); }
    // An ASSERT inside a helper leaves only the helper, and the test goes on. Callers that depend
    // on the step having changed therefore check wizard->state().step themselves.
    void press() {
        ASSERT_TRUE(primary()->isEnabled()) << title(primary()).toStdString();
        click(primary());
        settle();
    }
    // Replaces the field's content: it is cleared first, then typed key by key as a user would.
    // With an empty text nothing is typed, so type("keyIDField", u8("")) simply empties the field.
    void type(const char* field, const QString& text) {
        auto* edit = child<QLineEdit>(*wizard, field);
        ASSERT_NE(edit, nullptr) << field;
        edit->clear();
        typeText(edit, text);
    }

    // Drops the files as a file manager would; true when a read was started.
    bool dropFiles(const QStringList& paths) {
        // The events below hold only a pointer to this object, so it has to live until both have
        // been handled.
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& p : paths) urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        const QPointF at(drop()->width() / 2.0, drop()->height() / 2.0);
        // The enter event comes before the drop, as in a real drag, and the zone must show itself
        // as targeted in between. This event takes whole pixels, while the drop event takes a
        // QPointF.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(drop(), &enter);
        EXPECT_TRUE(drop()->isTargeted());
        bool done = false;
        bool loaded = false;
        // Connected before the drop is sent, so a read that ends at once is not missed.
        auto c = QObject::connect(drop(), &PEMDropView::readFinished, [&](bool l) {
            done = true;
            loaded = l;
        });
        QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(drop(), &event);
        EXPECT_FALSE(drop()->isTargeted());
        const bool accepted = event.isAccepted();
        // A drop that was not accepted starts no read, so waiting for readFinished would only run
        // into the time limit. A false result can thus mean two things: the drop was refused, or
        // it was accepted and the read failed.
        if (accepted) {
            EXPECT_TRUE(waitUntil([&] { return done; }));
        }
        // The lambda refers to local variables of this call. A later read would write to them
        // after they are gone if the connection stayed.
        QObject::disconnect(c);
        return accepted && loaded;
    }

    // Gives the drop zone a chooser that answers `path` (none: cancelled),
    // presses it with `pressZone`, and waits for the read; true when a
    // file was read. `asked` counts the chooser's openings.
    bool chooseWith(const std::optional<QString>& path, const std::function<void()>& pressZone, int* asked = nullptr) {
        // The chooser stays installed after this call returns, so it copies the path and the
        // pointer instead of referring to the parameters. It answers at once, within the click or
        // key press that opened it. The counter behind the pointer has to outlive any later press
        // of the zone.
        drop()->setFileChooser([path, asked](QWidget* parent, std::function<void(std::optional<QString>)> done) {
            EXPECT_NE(parent, nullptr);
            if (asked) ++*asked;
            done(path);
        });
        bool done = false;
        bool loaded = false;
        auto c = QObject::connect(drop(), &PEMDropView::readFinished, [&](bool l) {
            done = true;
            loaded = l;
        });
        pressZone();
        // A cancelled chooser starts no read, so there is no signal to wait for. For a path the
        // signal is expected even when the read fails, with false as its argument; that is how a
        // refused file is told from a zone that did nothing.
        if (path) {
            EXPECT_TRUE(waitUntil([&] { return done; }));
        }
        settle();
        QObject::disconnect(c);
        return done && loaded;
    }

    // Needs the Credentials step on screen. Afterwards both ids and a valid key are in place, so
    // the primary button is enabled and the reminder is raised.
    void enterCredentials() {
        type("keyIDField", u8(TestKeys::kKeyID.data()));
        type("issuerIDField", u8(TestKeys::kIssuerID.data()));
        ASSERT_TRUE(dropFiles({keyFile}));
    }

    // From a fresh wizard to the Verify step with its first run done.
    void walkToVerify() {
        // Three presses lead from Welcome to Verify: this one to Credentials, the second to
        // Vendor, the third to Verify. Each needs its step filled in first, as press() asserts
        // that the button is enabled.
        press();
        enterCredentials();
        press();
        type("vendorNumberField", u8(TestKeys::kVendorNumber.data()));
        bool finishedRun = false;
        // Entering Verify starts the run, and press() processes events before it returns, so a
        // fast run can be over by then. Connected after the press, the signal could be missed and
        // the wait would run out.
        auto c = QObject::connect(wizard.get(), &OnboardingFlowView::checksFinished, [&] { finishedRun = true; });
        press();
        EXPECT_EQ(wizard->state().step, onboarding::Verify);
        EXPECT_TRUE(waitUntil([&] { return finishedRun; }));
        // The lambda refers to a local variable, while the wizard lives on and may run its checks
        // again.
        QObject::disconnect(c);
        settle();
    }

    // Name and detail of each capability row, in the order in which the rows sit among the
    // wizard's children. A row lacking one of its labels yields "<missing …>" from textOf(), so
    // the comparison fails with a readable text rather than a crash.
    std::vector<std::pair<QString, QString>> rows() {
        std::vector<std::pair<QString, QString>> out;
        for (auto* row : wizard->findChildren<QWidget*>(QStringLiteral("capabilityRow"))) {
            out.emplace_back(textOf(*row, "capabilityName"), textOf(*row, "capabilityDetail"));
        }
        return out;
    }

    // Deleted with all its files when the fixture goes.
    QTemporaryDir dir;
    QString keyFile;
    FakeAppStoreConnect fake;
    Finished finished;
    // Null lets the finish succeed. Otherwise the callback throws an error with this text. It is
    // read on each call, so a test can change it between two presses.
    const char* finishError = nullptr;
    // Declared last and so destroyed first: its callbacks reach into the members above, which must
    // still exist while the wizard is being torn down.
    std::unique_ptr<OnboardingFlowView> wizard;
};

}  // namespace

TEST_F(Wizard, StepsHeaderBackAndPrimaryButton) {
    EXPECT_EQ(textOf(*wizard, "productName"), u8("Korvani"));
    EXPECT_EQ(textOf(*wizard, "stepTitle"), u8("Welcome"));
    EXPECT_EQ(textOf(*wizard, "stepCounter"), u8("STEP 1 OF 5"));
    auto* progress = child<QProgressBar>(*wizard, "stepProgress");
    // The bar counts completed steps and the label counts from one: step 1 of 5 is value 0, step 2
    // is value 1, and the fifth step would be the maximum of 4.
    EXPECT_EQ(progress->value(), 0);
    EXPECT_EQ(progress->maximum(), 4);
    EXPECT_FALSE(shown(back()));
    EXPECT_EQ(title(primary()), u8("Get started"));
    EXPECT_TRUE(primary()->isEnabled());
    EXPECT_TRUE(wizard->state().welcomePromptsVisible);
    screenshot(*wizard, QStringLiteral("onboarding-1-welcome"));

    press();
    EXPECT_EQ(textOf(*wizard, "stepTitle"), u8("Credentials"));
    EXPECT_EQ(textOf(*wizard, "stepCounter"), u8("STEP 2 OF 5"));
    EXPECT_EQ(progress->value(), 1);
    EXPECT_TRUE(shown(back()));
    EXPECT_EQ(title(primary()), u8("Continue"));
    EXPECT_FALSE(primary()->isEnabled());
    EXPECT_FALSE(shown(child(*wizard, "keyStatus"))) << "no key, no status line";
    EXPECT_FALSE(shown(child(*wizard, "adminReminder")));

    // Blank ids with a valid key pass the gate but do not raise the reminder.
    type("keyIDField", u8(" "));
    type("issuerIDField", u8(" "));
    ASSERT_TRUE(dropFiles({keyFile}));
    EXPECT_TRUE(primary()->isEnabled());
    EXPECT_FALSE(shown(child(*wizard, "adminReminder")));
    EXPECT_EQ(textOf(*wizard, "keyStatusText"), u8("PEM looks valid"));
    EXPECT_EQ(drop()->text(), u8("Key loaded \u2014 drop again to replace"));

    type("keyIDField", u8(TestKeys::kKeyID.data()));
    type("issuerIDField", u8(TestKeys::kIssuerID.data()));
    EXPECT_TRUE(shown(child(*wizard, "adminReminder")));
    EXPECT_EQ(textOf(*wizard, "adminReminderTitle"), u8("Before you continue \u2014 confirm Access is Admin"));
    screenshot(*wizard, QStringLiteral("onboarding-2-credentials"));

    // Return is the primary action.
    keyClick(child<QLineEdit>(*wizard, "issuerIDField"), Qt::Key_Return);
    // Unlike click(), keyClick() does not process pending events itself.
    settle();
    EXPECT_EQ(wizard->state().step, onboarding::Vendor);
    EXPECT_FALSE(primary()->isEnabled());
    type("vendorNumberField", u8("  "));
    EXPECT_TRUE(primary()->isEnabled()) << "blanks count as filled";
    type("vendorNumberField", u8(TestKeys::kVendorNumber.data()));
    screenshot(*wizard, QStringLiteral("onboarding-3-vendor"));

    // Back keeps what was typed and dropped.
    click(back());
    settle();
    EXPECT_EQ(child<QLineEdit>(*wizard, "keyIDField")->text(), u8(TestKeys::kKeyID.data()));
    // The state holds the file's text exactly as it was read, trailing line end included. Trimming
    // is seen only in the credentials passed to the finish callback.
    EXPECT_EQ(wizard->state().privateKeyPEM.view(), TestKeys::p256PrivateKeyPEM());
    click(back());
    settle();
    EXPECT_EQ(wizard->state().step, onboarding::Welcome);
    EXPECT_FALSE(shown(back()));
    // Two presses go from Welcome through Credentials to Vendor without typing anything. The
    // second passes press()'s check only because the ids and the key survived both steps back.
    press();
    press();
    EXPECT_EQ(child<QLineEdit>(*wizard, "vendorNumberField")->text(), u8(TestKeys::kVendorNumber.data()));
}

TEST_F(Wizard, KeyStatusLineFollowsTheDroppedText) {
    press();
    type("keyIDField", u8("K"));
    type("issuerIDField", u8("I"));
    EXPECT_FALSE(shown(child(*wizard, "adminReminder"))) << "no key text yet";
    // Reading and judging are separate: any readable text counts as loaded, so dropFiles() returns
    // true here although the status line calls the key invalid and the primary button stays
    // disabled.
    ASSERT_TRUE(dropFiles({write("notes.txt", "just some notes")}));
    EXPECT_EQ(textOf(*wizard, "keyStatusText"), u8("Invalid PEM"));
    EXPECT_EQ(drop()->text(), u8("Key loaded \u2014 drop again to replace")) << "any text shows the loaded look";
    EXPECT_TRUE(shown(child(*wizard, "adminReminder"))) << "the reminder does not judge the key";
    EXPECT_FALSE(primary()->isEnabled());
    screenshot(*wizard, QStringLiteral("onboarding-2b-invalid-key"));

    // An encrypted key is PEM text too, but the wizard has no use for it and reports it like plain
    // notes. The valid key that follows shows that a refusal leaves nothing behind.
    ASSERT_TRUE(dropFiles({write("enc.p8", TestKeys::encryptedP256PrivateKeyPEM())}));
    EXPECT_EQ(textOf(*wizard, "keyStatusText"), u8("Invalid PEM"));
    ASSERT_TRUE(dropFiles({keyFile}));
    EXPECT_EQ(textOf(*wizard, "keyStatusText"), u8("PEM looks valid"));
    EXPECT_TRUE(primary()->isEnabled());

    type("keyIDField", u8(""));
    EXPECT_FALSE(shown(child(*wizard, "adminReminder")));
    EXPECT_FALSE(primary()->isEnabled());
}

TEST_F(Wizard, AdminReminderSlidesInAndOutAndEndsWhereTheFieldsSay) {
    // Switched on before the fields are filled, because the entrance begins as soon as the key and
    // both ids are there. The rest of the fixture's tests run with the reminder appearing at once.
    onboarding::setAnimationsEnabled(true);
    press();
    ASSERT_TRUE(dropFiles({keyFile}));
    auto* reminder = child(*wizard, "adminReminder");
    type("keyIDField", u8("K"));
    type("issuerIDField", u8("I"));
    EXPECT_TRUE(shown(reminder)) << "on screen from the start of its entrance";
    // Cleared again mid-entrance: the newer change wins.
    type("keyIDField", u8(""));
    // Leaving is animated as well, so the reminder stays on screen for a while after the field was
    // emptied and the test has to wait for it to go.
    EXPECT_TRUE(waitUntil([&] { return !shown(reminder); }));
    type("keyIDField", u8("K"));
    // Being shown is not enough, as that holds from the first moment of the entrance. The missing
    // graphics effect marks its end.
    EXPECT_TRUE(waitUntil([&] { return shown(reminder) && reminder->graphicsEffect() == nullptr; }));
    // No height limit may remain from the unfolding. With one left in place, the layout could not
    // give the reminder more room later, for instance when a narrower window wraps its text onto
    // more lines.
    EXPECT_EQ(reminder->maximumHeight(), QWIDGETSIZE_MAX);
    onboarding::setAnimationsEnabled(false);
}

TEST_F(Wizard, DropLoadsOnlyTheFirstFileAndRefusesWhatIsNoKeyText) {
    press();
    const QString second = write("second.p8", TestKeys::otherP256PrivateKeyPEM());
    // Both files hold valid but different keys, so the text in the state tells which of them was
    // read.
    ASSERT_TRUE(dropFiles({keyFile, second}));
    EXPECT_EQ(wizard->state().privateKeyPEM.view(), TestKeys::p256PrivateKeyPEM());

    // A second drop replaces the text completely.
    ASSERT_TRUE(dropFiles({second}));
    EXPECT_EQ(wizard->state().privateKeyPEM.view(), TestKeys::otherP256PrivateKeyPEM());

    // Unreadable for a key: far too large, not UTF-8, not a regular file, gone.
    std::string huge = TestKeys::p256PrivateKeyPEM();
    // A valid key padded with line ends to one byte over the limit. Its content is otherwise
    // acceptable, so only the size can be the reason for refusing it.
    huge.resize(static_cast<std::size_t>(onboarding::kMaxKeyFileBytes) + 1, '\n');
    const QStringList refused = {write("huge.p8", huge), write("image.png", std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10)),
                                 dir.path(), dir.filePath(QStringLiteral("missing.p8"))};
    for (const auto& path : refused) {
        // Checked after each path, so a refused file must neither replace nor clear the key that
        // the earlier drop had loaded.
        EXPECT_FALSE(dropFiles({path})) << path.toStdString();
        EXPECT_EQ(wizard->state().privateKeyPEM.view(), TestKeys::otherP256PrivateKeyPEM()) << path.toStdString();
    }
    // A file just at the cap is still read.
    std::string atCap = TestKeys::p256PrivateKeyPEM();
    // The limit is inclusive: exactly kMaxKeyFileBytes are read, one more byte is refused. The
    // comparison below also shows that the padding is kept in the state.
    atCap.resize(static_cast<std::size_t>(onboarding::kMaxKeyFileBytes), '\n');
    EXPECT_TRUE(dropFiles({write("padded.p8", atCap)}));
    EXPECT_EQ(wizard->state().privateKeyPEM.view(), atCap);

    // A drag that leaves without dropping changes nothing.
    QMimeData passing;
    passing.setUrls({QUrl::fromLocalFile(keyFile)});
    QDragEnterEvent over(QPoint(5, 5), Qt::CopyAction, &passing, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(drop(), &over);
    EXPECT_TRUE(drop()->isTargeted());
    QDragLeaveEvent away;
    QCoreApplication::sendEvent(drop(), &away);
    // The zone has to drop its highlight on the leave event itself, since no drop event follows
    // that could reset it.
    EXPECT_FALSE(drop()->isTargeted());
    EXPECT_EQ(wizard->state().privateKeyPEM.view(), atCap);

    // Only file addresses are taken.
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.com/AuthKey.p8"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(drop(), &enter);
    // Refused on entering, so the pointer already shows that a drop would do nothing and the zone
    // is not highlighted.
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(drop()->isTargeted());
}

// Not every session can drag a file between programs: the zone is also a
// button, and what it chooses is read by the drop's own rules.
TEST_F(Wizard, DropZoneIsAButtonThatChoosesAFile) {
    press();
    EXPECT_EQ(drop()->text(), u8("Drop AuthKey_XXXXX.p8 here or click to choose"));
    // In the tab order right after the Issuer ID.
    QWidget* next = child(*wizard, "issuerIDField")->nextInFocusChain();
    // The focus chain holds all widgets of the window, including hidden and disabled ones and
    // those the Tab key skips. The loop passes over the same ones Tab would. The chain is a ring,
    // so at the latest the walk ends at the Issuer ID field, which meets the conditions itself.
    while (next && !((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(wizard.get()) && next->isEnabled())) {
        next = next->nextInFocusChain();
    }
    EXPECT_EQ(next, drop());

    int asked = 0;
    ASSERT_TRUE(chooseWith(keyFile, [&] { click(drop()); }, &asked));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(wizard->state().privateKeyPEM.view(), TestKeys::p256PrivateKeyPEM());
    EXPECT_EQ(textOf(*wizard, "keyStatusText"), u8("PEM looks valid"));

    const QString second = write("second.p8", TestKeys::otherP256PrivateKeyPEM());
    ASSERT_TRUE(chooseWith(second, [&] { keyClick(drop(), Qt::Key_Space, QStringLiteral(" ")); }, &asked));
    EXPECT_EQ(wizard->state().privateKeyPEM.view(), TestKeys::otherP256PrivateKeyPEM());
    // With both ids and a key in place the primary button is enabled. Only then does the check on
    // Return mean something: with the button disabled, the step could not change whatever the zone
    // did with the key.
    type("keyIDField", u8("K"));
    type("issuerIDField", u8("I"));
    ASSERT_TRUE(primary()->isEnabled());
    // Return on the zone chooses a file; it does not press "Continue".
    ASSERT_TRUE(chooseWith(keyFile, [&] { keyClick(drop(), Qt::Key_Return); }, &asked));
    ASSERT_TRUE(chooseWith(keyFile, [&] { keyClick(drop(), Qt::Key_Enter); }, &asked));
    // One click, one Space, one Return and one Enter: each press of the zone opened the chooser
    // exactly once.
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(wizard->state().step, onboarding::Credentials);
    EXPECT_EQ(wizard->state().privateKeyPEM.view(), TestKeys::p256PrivateKeyPEM());

    // Cancelled, or a choice the reading rules refuse: the key stays.
    EXPECT_FALSE(chooseWith(std::nullopt, [&] { click(drop()); }, &asked));
    // One byte over the limit again, this time as plain text that would pass as UTF-8, so the size
    // alone decides.
    std::string huge(static_cast<std::size_t>(onboarding::kMaxKeyFileBytes) + 1, 'k');
    for (const QString& refused : {write("huge.p8", huge), dir.path(), write("image.png", std::string("\x89PNG\xff\xfe", 6))}) {
        // No counter is passed here, so these three openings are not added to the count, which
        // stands at 5 after the cancelled one. Each choice still has to report its failed read, as
        // chooseWith() waits for it.
        EXPECT_FALSE(chooseWith(refused, [&] { click(drop()); })) << refused.toStdString();
        EXPECT_EQ(wizard->state().privateKeyPEM.view(), TestKeys::p256PrivateKeyPEM()) << refused.toStdString();
    }
    // Other keys are not the zone's; a press that leaves the zone is no click.
    keyClick(drop(), Qt::Key_A, QStringLiteral("a"));
    // Sent by hand because click() releases where it pressed. From here on this local variable
    // hides the fixture's press().
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), drop()->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(drop(), &press);
    const QPointF outside(-20, -20);
    // The release goes to the zone although it lies outside, since Qt sends it to the widget that
    // took the press. The zone therefore has to compare the position with its own area.
    QMouseEvent release(QEvent::MouseButtonRelease, outside, drop()->mapToGlobal(outside), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(drop(), &release);
    settle();
    EXPECT_EQ(asked, 5);
}

// The system's key chooser (Qt's own dialog where the desktop has none)
// opens wide enough to show each file's name, size, type and date, over the
// window at its default size.
TEST_F(Wizard, KeyFileChooserOpensWideEnoughForItsColumns) {
    // A home of the test's own, so the chooser lists a key and nothing private.
    struct Home {
        // Read when the object is created, which is before HOME is changed below.
        QByteArray was = qgetenv("HOME");
        // In a destructor so that the old value also comes back when an ASSERT leaves the test
        // early. The variable belongs to the whole process, and later tests would otherwise see a
        // deleted folder as their home.
        ~Home() { qputenv("HOME", was); }
    } restore;
    // HOME, the folder and the key file are all in place before the click opens the chooser. The
    // folder comes before the file because write() creates no folders.
    qputenv("HOME", dir.path().toUtf8());
    QDir(dir.path()).mkpath(QStringLiteral("Downloads"));
    write("Downloads/AuthKey_ABCDE12345.p8", TestKeys::p256PrivateKeyPEM());
    wizard->resize(1100, 720);
    press();
    // No chooser was set with setFileChooser(), so the real one opens. The click has to return
    // while the dialog is still up: a dialog that ran its own event loop would hold the test here.
    click(drop());
    auto* dialog = wizard->findChild<QFileDialog*>(QStringLiteral("keyFileChooser"));
    ASSERT_NE(dialog, nullptr);
    // The name Qt gives to the detailed list inside its own file dialog. A dialog drawn by the
    // desktop has no such child.
    auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(files, nullptr);
    // Qt's file model reads the folder in the background, so the list may be visible before its
    // first row is there. The widths are worth measuring only once the key file is listed.
    ASSERT_TRUE(waitUntil([&] { return files->isVisible() && files->model()->rowCount(files->rootIndex()) > 0; }));
    settle();
    QHeaderView* header = files->header();
    ASSERT_GE(header->count(), 4) << "name, size, type and date";
    int columns = 0;
    for (int i = 0; i < header->count(); ++i) {
        // Hidden columns take no space on screen and are left out of the sum.
        if (!header->isSectionHidden(i)) columns += header->sectionSize(i);
    }
    EXPECT_FALSE(header->isSectionHidden(1) || header->isSectionHidden(3)) << "size and date are shown";
    // Compared with the viewport rather than the list, because a vertical scroll bar and the frame
    // take width away from the columns.
    EXPECT_LE(columns, files->viewport()->width()) << "the columns run past the list's right edge";
    EXPECT_GE(header->sectionSize(0), files->fontMetrics().horizontalAdvance(QStringLiteral("AuthKey_ABCDE12345.p8")));
    // Size, type and date each as wide as what they show: nothing elided.
    const QAbstractItemView* view = files;  // the view's own measure is public here
    for (int column = 1; column < 4; ++column) {
        EXPECT_GE(header->sectionSize(column), view->sizeHintForColumn(column)) << "column " << column;
    }
    EXPECT_FALSE(files->horizontalScrollBar()->isVisible());
    screenshot(*dialog, QStringLiteral("key-file-chooser"));

    dialog->reject();
    settle();
    EXPECT_TRUE(wizard->state().privateKeyPEM.empty()) << "cancelled: no key";
}

// The key text is the file's text: an empty file, dropped or chosen,
// clears a loaded key.
TEST_F(Wizard, AnEmptyKeyFileClearsTheKey) {
    press();
    type("keyIDField", u8("K"));
    type("issuerIDField", u8("I"));
    const QString empty = write("AuthKey_EMPTY.p8", "");
    // Each round first loads a valid key again, so both ways of picking the empty file have
    // something to clear.
    for (const bool chosen : {false, true}) {
        ASSERT_TRUE(dropFiles({keyFile}));
        ASSERT_TRUE(primary()->isEnabled());
        ASSERT_TRUE(drop()->isLoaded());
        if (chosen) {
            // True although nothing was in the file: an empty file is a successful read of an
            // empty text. That sets it apart from a file that was refused, which keeps the old
            // key.
            ASSERT_TRUE(chooseWith(empty, [&] { click(drop()); }));
        } else {
            ASSERT_TRUE(dropFiles({empty}));
        }
        EXPECT_TRUE(wizard->state().privateKeyPEM.empty()) << chosen;
        EXPECT_FALSE(drop()->isLoaded()) << chosen;
        EXPECT_EQ(drop()->text(), u8("Drop AuthKey_XXXXX.p8 here or click to choose"));
        EXPECT_FALSE(shown(child(*wizard, "keyStatus"))) << "no key, no status line";
        EXPECT_FALSE(shown(child(*wizard, "adminReminder")));
        EXPECT_FALSE(primary()->isEnabled());
    }
}

// At the window's default size (1100 × 720) nothing a new user needs lies
// below the fold.
TEST_F(Wizard, DefaultWindowSizeCutsNothingOff) {
    wizard->resize(1100, 720);
    settle();
    auto* stack = child<QStackedWidget>(*wizard, "stepStack");
    // The pages lie in the stack in the order of the step constants, so a step serves as its
    // index. Each page looked up here is a scroll area of its own.
    auto* welcome = qobject_cast<QScrollArea*>(stack->widget(onboarding::Welcome));
    ASSERT_NE(welcome, nullptr);
    // A scroll bar maximum of 0 means that the page fits completely. The layout may take several
    // event turns to reach that, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return welcome->verticalScrollBar()->maximum() == 0; }))
        << "the welcome page scrolls by " << welcome->verticalScrollBar()->maximum();
    auto* stage = child<onboarding::WelcomeStage>(*wizard, "welcomeStage");
    EXPECT_GE(stage->height(), stage->minimumStageHeight());
    // The stage gives up height to make the page fit, within two bounds: not under its minimum,
    // and here strictly under its full height, which shows that it really did shrink.
    EXPECT_LT(stage->height(), onboarding::WelcomeStage::kFullHeight) << "720 is too short for the full stage";
    // Laid out with the stage's new height: the caption stays below it.
    EXPECT_GE(child(*wizard, "showcaseCaption")->mapTo(wizard.get(), QPoint()).y(),
              stage->mapTo(wizard.get(), QPoint()).y() + stage->height());
    screenshot(*wizard, QStringLiteral("default-size-1-welcome"));
    // A tall window gives the stage its whole height back.
    wizard->resize(1100, 1000);
    settle();
    EXPECT_TRUE(waitUntil([&] { return stage->height() == onboarding::WelcomeStage::kFullHeight; }));
    wizard->resize(1100, 720);
    settle();

    // The Admin reminder enters below the form: it is scrolled into view.
    press();
    enterCredentials();
    auto* reminder = child(*wizard, "adminReminder");
    auto* credentials = qobject_cast<QScrollArea*>(stack->widget(onboarding::Credentials));
    ASSERT_NE(credentials, nullptr);
    // The reminder's rectangle is moved into the viewport's coordinates, where the visible part
    // starts at 0,0 whatever the scroll position. It has to lie inside completely; a visible edge
    // is not enough.
    const auto inView = [&] {
        const QRect r(reminder->mapTo(credentials->viewport(), QPoint(0, 0)), reminder->size());
        return shown(reminder) && credentials->viewport()->rect().contains(r);
    };
    // Under load the reminder can be shown a turn before its unfolded height
    // is laid out, and only then is it scrolled to: wait for both.
    (void)waitUntil([&] { return inView() && credentials->verticalScrollBar()->value() > 0; });
    // The result of the wait is dropped on purpose: these two checks repeat its conditions one by
    // one, so a failure says which of them did not hold.
    EXPECT_TRUE(inView()) << "scrolled by " << credentials->verticalScrollBar()->value();
    EXPECT_GT(credentials->verticalScrollBar()->value(), 0) << "it did lie below the fold";
    screenshot(*wizard, QStringLiteral("default-size-2-credentials"));
    // Also while it slides in.
    type("keyIDField", u8(""));
    // Back to the top while the reminder is gone, so its next entrance has to do the scrolling by
    // itself. Animations go on only after that, which lets the clearing happen at once.
    credentials->verticalScrollBar()->setValue(0);
    onboarding::setAnimationsEnabled(true);
    type("keyIDField", u8(TestKeys::kKeyID.data()));
    EXPECT_TRUE(waitUntil([&] { return inView() && reminder->graphicsEffect() == nullptr; }));
    onboarding::setAnimationsEnabled(false);
}

TEST_F(Wizard, VerifyShowsRowsAndLeadsToApps) {
    walkToVerify();
    EXPECT_EQ(textOf(*wizard, "stepCounter"), u8("STEP 4 OF 5"));
    const std::vector<std::pair<QString, QString>> expected = {
        {u8("List apps"), u8("Found 3 app(s).")},
        {u8("Reviews"), u8("Can read customer reviews.")},
        {u8("Sales reports"), u8("Sales download works.")},
        {u8("Analytics"), u8("Can list analytics report requests.")},
    };
    // Compares order as well as texts, so the rows have to appear in the sequence in which they
    // are listed here.
    EXPECT_EQ(rows(), expected);
    EXPECT_FALSE(shown(child(*wizard, "verifyEmpty")));
    EXPECT_FALSE(shown(child(*wizard, "authCallout")));
    EXPECT_FALSE(shown(child(*wizard, "roleCallout")));
    EXPECT_EQ(title(primary()), u8("Continue"));
    screenshot(*wizard, QStringLiteral("onboarding-4-verify"));

    // The sales check asked for the wizard's vendor number.
    EXPECT_EQ(fake.requestsTo("/v1/salesReports").at(0).queryValue("filter[vendorNumber]"),
              std::string(TestKeys::kVendorNumber));

    press();
    EXPECT_EQ(wizard->state().step, onboarding::Apps);
    auto appRows = wizard->findChildren<QPushButton*>(QStringLiteral("appRow"));
    ASSERT_EQ(appRows.size(), 3);
    EXPECT_EQ(textOf(*appRows[0], "appName"), u8("Zeta")) << "listing order";
    EXPECT_EQ(textOf(*wizard, "selectionCount"), u8("3 apps selected"));
    EXPECT_EQ(title(primary()), u8("Finish & sync"));
    // The count sits right under the short list, not at the foot of the page.
    auto* count = child(*wizard, "selectionCount");
    QScrollArea* list = onboarding::enclosingScrollArea(appRows[0]);
    ASSERT_NE(list, nullptr);
    // Both edges are mapped into the wizard's coordinates, because the list and the count need not
    // share a parent and their own positions could not be compared.
    const int listBottom = list->mapTo(wizard.get(), QPoint(0, list->height())).y();
    const int countTop = count->mapTo(wizard.get(), QPoint(0, 0)).y();
    EXPECT_GE(countTop, listBottom);
    // At most 20 pixels between the two. A list stretched over the rest of the page would pass the
    // check above, and the fixed height below rules that out.
    EXPECT_LE(countTop - listBottom, 20);
    EXPECT_EQ(list->height(), 220) << "three rows take less than the list's floor";
    screenshot(*wizard, QStringLiteral("onboarding-5-apps"));

    // Untick all: no count, no finish.
    for (auto* row : appRows) click(row);
    settle();
    EXPECT_FALSE(shown(child(*wizard, "selectionCount")));
    EXPECT_FALSE(primary()->isEnabled());
    // Tick Beta (third) before Zeta (first): the model still gets listing order.
    click(appRows[2]);
    settle();
    EXPECT_EQ(textOf(*wizard, "selectionCount"), u8("1 app selected"));
    click(appRows[0]);
    settle();

    // Back to Verify keeps the rows; Continue returns without a new run.
    const auto requestsBefore = fake.requestCount();
    click(back());
    settle();
    // Each of the four rows is still there, taken from the earlier run.
    EXPECT_EQ(rows().size(), 4u);
    press();
    EXPECT_EQ(wizard->state().step, onboarding::Apps);
    // An unchanged request count is what proves that no new run took place; the rows alone would
    // look the same after one.
    EXPECT_EQ(fake.requestCount(), requestsBefore);
    // A set has no order of its own, so this only shows which apps are ticked. The order is
    // checked on the finish callback: 300 comes before 200 although 200 was ticked first.
    EXPECT_EQ(wizard->state().selectedAppIDs, (std::set<std::string>{"300", "200"}));

    // A failing finish stays on Apps with the error; the button works again.
    finishError = "System keyring save failed (status -25293).";
    press();
    // The callback was reached and threw, so the call counts although the wizard did not finish.
    EXPECT_EQ(finished.calls, 1);
    EXPECT_EQ(wizard->state().step, onboarding::Apps);
    EXPECT_TRUE(shown(child(*wizard, "errorMessage")));
    EXPECT_EQ(textOf(*wizard, "errorMessage"), u8("System keyring save failed (status -25293)."));
    EXPECT_TRUE(primary()->isEnabled());
    EXPECT_EQ(title(primary()), u8("Finish & sync"));

    finishError = nullptr;
    press();
    EXPECT_FALSE(shown(child(*wizard, "errorMessage"))) << "a press clears the message";
    ASSERT_EQ(finished.calls, 2);
    ASSERT_EQ(finished.apps.size(), 2u);
    EXPECT_EQ(finished.apps[0].id, "300");
    EXPECT_EQ(finished.apps[1].id, "200");
    EXPECT_EQ(finished.credentials.keyID, std::string(TestKeys::kKeyID));
    EXPECT_EQ(finished.credentials.vendorNumber, std::string(TestKeys::kVendorNumber));
    // The finish gets the key without its outer white space, while the wizard's state keeps the
    // file's text as it was.
    EXPECT_EQ(finished.credentials.privateKeyPEM, qelt::trimWhitespaceAndNewlines(TestKeys::p256PrivateKeyPEM()));
}

// An older app may keep a name far longer than Apple allows now: in the list
// it ends in "…" with the whole name, escaped as outside words, in its
// tooltip, and no row loses its app id off the side, down to the smallest
// window.
TEST_F(Wizard, AppListElidesLongNamesAndKeepsEveryAppIdInView) {
    // U+202E makes the text after it display from right to left, so the drawn name could differ
    // from the stored one. In UTF-8 it takes three bytes but is a single QChar.
    std::string longName = "Weekly Workout \u202Egnp.exe Wizard";
    while (longName.size() < 260) longName += " Weekly Workout Wizard Widgets";
    // At least 260 bytes give at least 258 QChars here, since only U+202E is longer than one byte.
    // So there is always enough to cut exactly 200 from. Converting back afterwards makes the
    // served name and the expected one agree.
    const QString longQName = QString::fromStdString(longName).left(200);
    ASSERT_EQ(longQName.size(), 200);
    longName = longQName.toStdString();
    const std::string noSpaces(63, 'W');
    const std::string longBundle = "com.example." + std::string(120, 'w');
    nlohmann::json data = nlohmann::json::array();
    for (const auto& [id, name, bundle] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"6443012345", longName, longBundle},
             {"6443012346", noSpaces, "com.example.w"},
             {"100", "Alpha", "a"}}) {
        data.push_back({{"type", "apps"}, {"id", id}, {"attributes", {{"name", name}, {"bundleId", bundle}}}});
    }
    // Replaces the listing of SetUp() and so has to come before the checks run. Reviews and
    // analytics are not scripted for the new first app. That does not matter here, because a
    // listing that succeeds is enough to continue to the apps.
    fake.route("GET", "/v1/apps", [data](const FakeRequest&) { return FakeResponse::page(data); });
    walkToVerify();
    press();
    ASSERT_EQ(wizard->state().step, onboarding::Apps);
    auto appRows = wizard->findChildren<QPushButton*>(QStringLiteral("appRow"));
    ASSERT_EQ(appRows.size(), 3);
    QScrollArea* list = onboarding::enclosingScrollArea(appRows[0]);
    ASSERT_NE(list, nullptr);
    const QString escapedName = korvani::theme::outsideWords(longQName);
    // Makes sure that the name really was escaped, as six readable characters from the backslash
    // to the last digit. The comparisons below would otherwise pass with the raw character on both
    // sides.
    ASSERT_TRUE(escapedName.contains(QStringLiteral("\\u202egnp.exe")));

    // The wide window is the fixture's own size, the other one the smallest. The same wizard goes
    // through both, so the labels have to cut their texts anew on a resize.
    for (const QSize size : {QSize(1100, 820), QSize(900, 600)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        wizard->resize(size);
        settle();
        // Rows wider than the viewport would be pushed off its right side, so the content has to
        // shrink to the viewport's width. This is repeated until the layout has settled.
        ASSERT_TRUE(waitUntil([&] { return list->widget()->width() <= list->viewport()->width(); }))
            << "the rows are " << list->widget()->width() << " wide in a list of " << list->viewport()->width();
        const QRect view(list->viewport()->mapTo(wizard.get(), QPoint(0, 0)), list->viewport()->size());
        for (QPushButton* row : appRows) {
            SCOPED_TRACE(row->property("appId").toString().toStdString());
            auto* id = child<QLabel>(*row, "appId");
            ASSERT_NE(id, nullptr);
            EXPECT_TRUE(shown(id));
            EXPECT_EQ(id->text(), row->property("appId").toString());
            // A plain label clips its text without a sign when it gets less than its preferred
            // width, so the width is the only way to notice a cut id.
            EXPECT_GE(id->width(), id->sizeHint().width()) << "the app id cut";
            const QRect idAt(id->mapTo(wizard.get(), QPoint(0, 0)), id->size());
            EXPECT_TRUE(view.contains(idAt)) << "the app id off the list at " << idAt.x() << " in a list ending at "
                                             << view.right();
        }

        auto* name = appRows[0]->findChild<korvani::theme::ElidedLabel*>(QStringLiteral("appName"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), escapedName);
        EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
        // Ending in "…" is not enough: the shortened text must also fit the space it is drawn in,
        // or its end would be clipped.
        EXPECT_LE(name->fontMetrics().horizontalAdvance(name->shownText()), name->contentsRect().width());
        EXPECT_EQ(name->toolTip(), escapedName);
        auto* bundle = appRows[0]->findChild<korvani::theme::ElidedLabel*>(QStringLiteral("appBundleId"));
        ASSERT_NE(bundle, nullptr);
        EXPECT_TRUE(bundle->shownText().endsWith(QChar(0x2026))) << bundle->shownText().toStdString();
        EXPECT_EQ(bundle->toolTip(), QString::fromStdString(longBundle));
        // 63 wide letters: whole where they fit, else cut with "…", never mid-letter.
        auto* wide = appRows[1]->findChild<korvani::theme::ElidedLabel*>(QStringLiteral("appName"));
        ASSERT_NE(wide, nullptr);
        EXPECT_LE(wide->fontMetrics().horizontalAdvance(wide->shownText()), wide->contentsRect().width());
        // Whether 63 wide letters fit depends on the font and on the window size, so both outcomes
        // are allowed. Only a shortened text has to end in "…" and offer the whole name as its
        // tooltip.
        if (wide->shownText() != wide->text()) {
            EXPECT_TRUE(wide->shownText().endsWith(QChar(0x2026))) << wide->shownText().toStdString();
            EXPECT_EQ(wide->toolTip(), QString::fromStdString(noSpaces));
        }
        auto* shortName = appRows[2]->findChild<korvani::theme::ElidedLabel*>(QStringLiteral("appName"));
        ASSERT_NE(shortName, nullptr);
        EXPECT_EQ(shortName->shownText(), u8("Alpha"));
        EXPECT_TRUE(shortName->toolTip().isEmpty());

        // The labels let the mouse through to the row: hovering it shows the
        // tooltip of the text under the pointer, else the name's.
        const auto expectTip = [&](QWidget* row, QWidget* over, const QString& tip) {
            // The help event is sent to the row, not to the label, as the labels are transparent
            // to the mouse. The point is the label's centre in its parent's coordinates, so the
            // label has to be a direct child widget of the row for the point to hit it.
            SCOPED_TRACE("over " + over->objectName().toStdString());
            const QPoint at = over->geometry().center();
            QHelpEvent help(QEvent::ToolTip, at, row->mapToGlobal(at));
            QCoreApplication::sendEvent(row, &help);
            if (tip.isEmpty()) {
                // Qt hides a tooltip after a short delay, so the one from the previous call may
                // still be on screen for a moment.
                EXPECT_TRUE(waitUntil([] { return !QToolTip::isVisible(); })) << "a whole text needs no tooltip";
            } else {
                EXPECT_TRUE(QToolTip::isVisible());
                EXPECT_EQ(QToolTip::text(), tip);
            }
        };
        expectTip(appRows[0], name, escapedName);
        expectTip(appRows[0], bundle, QString::fromStdString(longBundle));
        expectTip(appRows[0], child(*appRows[0], "appId"), escapedName);
        // Follows whichever case applied above: with a shortened name the whole one is expected,
        // with a name that fits the tooltip is empty and none may show.
        expectTip(appRows[1], wide, wide->toolTip());
        expectTip(appRows[2], shortName, {});
        QToolTip::hideText();
        screenshot(*wizard,
                   QStringLiteral("onboarding-5b-apps-long-names-%1x%2").arg(size.width()).arg(size.height()));
    }
}

TEST_F(Wizard, ChecksShowRowsAndCalloutsForEachFailure) {
    namespace t = texts::onboarding;
    struct Case {
        const char* name;
        // Run after SetUp(), which has just scripted good answers, so a case only needs to replace
        // the routes that are to fail.
        std::function<void(FakeAppStoreConnect&)> script;
        std::vector<std::pair<QStringView, QStringView>> rows;  // name, detail (null: any non-empty)
        // At most one callout is named, and the test checks both, so the one not named has to be
        // hidden.
        const char* callout;  // object name of the callout shown, or nullptr
        // Null and empty differ on purpose: nullptr gives a null view and means no message, while
        // u"" gives an empty view that is not null and means that the message repeats the listing
        // row's detail. The two must not be swapped when adding a case.
        QStringView footer;   // null: none; empty: the listing row's detail
        const char* primary;
    };
    // A reply that breaks off in the middle: the JSON is incomplete and the transfer itself ends
    // early. It stands for a connection lost on the way, not for an error status.
    const auto cut = [] {
        FakeResponse r = FakeResponse::text("{\"data\": [");
        r.truncateTransfer = true;
        return r;
    };
    // The cases fall into two groups. When the listing fails, the run ends with that single row
    // and the button offers "Run checks" again. When the listing works, all four rows appear
    // whatever the others return, and the button says "Continue".
    const std::vector<Case> cases = {
        {"401 on the listing",
         [](auto& f) { f.route("GET", "/v1/apps", [](auto&) { return FakeResponse::appleError(401); }); },
         {{u"List apps", t::credentialsRejected}}, "authCallout", t::fixCredentials, "Run checks"},
        {"403 on the listing",
         [](auto& f) { f.route("GET", "/v1/apps", [](auto&) { return FakeResponse::appleError(403); }); },
         {{u"List apps", nullptr}}, nullptr, u"", "Run checks"},
        {"429 on the listing",
         [](auto& f) { f.route("GET", "/v1/apps", [](auto&) { return FakeResponse::rateLimited(); }); },
         {{u"List apps", u"Rate limited by App Store Connect. Retrying\u2026"}}, nullptr, u"", "Run checks"},
        {"cut-off listing",
         [cut](auto& f) { f.route("GET", "/v1/apps", [cut](auto&) { return cut(); }); },
         {{u"List apps", nullptr}}, nullptr, u"", "Run checks"},
        {"403 on analytics",
         [](auto& f) {
             f.route("GET", "/v1/apps/300/analyticsReportRequests", [](auto&) { return FakeResponse::appleError(403); });
         },
         {{u"List apps", u"Found 3 app(s)."}, {u"Reviews", t::reviewsOk}, {u"Sales reports", t::salesOk},
          {u"Analytics", t::forbiddenAnalytics}},
         "roleCallout", nullptr, "Continue"},
        {"404 on sales",
         [](auto& f) { f.route("GET", "/v1/salesReports", [](auto&) { return FakeResponse::appleError(404); }); },
         {{u"List apps", u"Found 3 app(s)."}, {u"Reviews", t::reviewsOk}, {u"Sales reports", t::reportMissing},
          {u"Analytics", t::analyticsOk}},
         "roleCallout", nullptr, "Continue"},
        {"410 on sales",
         [](auto& f) { f.route("GET", "/v1/salesReports", [](auto&) { return FakeResponse::appleError(410); }); },
         {{u"List apps", u"Found 3 app(s)."}, {u"Reviews", t::reviewsOk}, {u"Sales reports", t::reportGone},
          {u"Analytics", t::analyticsOk}},
         "roleCallout", nullptr, "Continue"},
        {"401 on sales, cut-off reviews",
         [cut](auto& f) {
             // Two checks fail at once here, one with a status and one with a broken transfer. The
             // others still have to report their own results, so one failure must not end the run.
             f.route("GET", "/v1/salesReports", [](auto&) { return FakeResponse::appleError(401); });
             f.routePrefix("GET", "/v1/apps/300/customerReviews", [cut](auto&) { return cut(); });
         },
         {{u"List apps", u"Found 3 app(s)."}, {u"Reviews", nullptr}, {u"Sales reports", t::recheck401},
          {u"Analytics", t::analyticsOk}},
         "roleCallout", nullptr, "Continue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by all cases of this loop, so what earlier cases recorded is
        // cleared by hand.
        finished = {};
        fake.clearRequests();
        SetUp();  // every route answering again, a fresh wizard
        // The order matters: SetUp() would overwrite the failing routes if it came later, and the
        // walk starts the checks.
        c.script(fake);
        walkToVerify();
        const auto got = rows();
        ASSERT_EQ(got.size(), c.rows.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, u8(c.rows[i].first));
            if (!c.rows[i].second.isNull()) {
                EXPECT_EQ(got[i].second, u8(c.rows[i].second)) << got[i].first.toStdString();
            } else {
                EXPECT_FALSE(got[i].second.isEmpty());
            }
            // Error details can carry words from elsewhere. None of them may show the key that was
            // used to sign the requests.
            EXPECT_FALSE(got[i].second.contains(QStringLiteral("PRIVATE KEY")));
        }
        for (const char* callout : {"authCallout", "roleCallout"}) {
            // The first half guards the second, because a std::string must not be built from a
            // null pointer.
            EXPECT_EQ(shown(child(*wizard, callout)), c.callout && std::string(c.callout) == callout) << callout;
        }
        if (c.footer.isNull()) {
            EXPECT_FALSE(shown(child(*wizard, "errorMessage")));
        } else {
            EXPECT_TRUE(shown(child(*wizard, "errorMessage")));
            EXPECT_EQ(textOf(*wizard, "errorMessage"), !c.footer.isEmpty() ? u8(c.footer) : got[0].second);
        }
        EXPECT_EQ(title(primary()), u8(c.primary));
        // The case names double as keys for the pictures, so a renamed case needs the same change
        // here.
        if (std::string(c.name) == "401 on the listing") screenshot(*wizard, QStringLiteral("onboarding-4b-rejected"));
        if (std::string(c.name) == "403 on analytics") screenshot(*wizard, QStringLiteral("onboarding-4c-role"));
    }
}

TEST_F(Wizard, RerunKeepsOldRowsUntilReplacedAndNoNetworkFailsTheListing) {
    walkToVerify();
    ASSERT_EQ(rows().size(), 4u);
    // Back to Vendor with the network gone: the run starts again on entering Verify.
    click(back());
    settle();
    // The factory is used for clients made from now on, so it has to be replaced before the next
    // press starts a run.
    wizard->setClientFactory([this](qelt::QeltCredentials credentials) {
        // A copy of the fake server's options in which only the address is changed, so the rest of
        // the client behaves as in the other tests.
        auto options = fake.clientOptions();
        options.baseURL = kNothingListens;
        return std::make_unique<onboarding::QeltAccessCheckClient>(std::move(credentials), options);
    });
    bool done = false;
    QObject::connect(wizard.get(), &OnboardingFlowView::checksFinished, [&] { done = true; });
    press();
    // A refused connection can fail so fast that the run is over before press() returns. The state
    // during the run is therefore checked only if it is still going on.
    if (!done) {
        EXPECT_EQ(title(primary()), u8("Checking\u2026"));
        EXPECT_FALSE(primary()->isEnabled());
        EXPECT_EQ(rows().size(), 4u) << "old rows stay while the run works";
    }
    ASSERT_TRUE(waitUntil([&] { return done; }));
    settle();
    const auto got = rows();
    // The four old rows have been replaced by the one that failed. Nothing of the earlier success
    // may remain next to it.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, u8("List apps"));
    EXPECT_EQ(textOf(*wizard, "errorMessage"), got[0].second);
    EXPECT_FALSE(shown(child(*wizard, "authCallout")));
    EXPECT_EQ(title(primary()), u8("Run checks"));
    // The apps of the earlier listing are kept.
    EXPECT_EQ(wizard->state().availableApps.size(), 3u);
}

TEST_F(Wizard, LinksOpenAppStoreConnectPages) {
    UrlRecorder recorder;
    // The handler is set for the whole process and for one scheme only; an address with another
    // scheme would still go to the system.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    press();
    click(child<QPushButton>(*wizard, "openAppStoreConnectButton"));
    // Uses click() because press() would assert that the button is enabled. Qt does not pass mouse
    // clicks on to a disabled button.
    click(primary());  // disabled on Credentials: nothing happens
    EXPECT_EQ(wizard->state().step, onboarding::Credentials);
    enterCredentials();
    press();
    click(child<QPushButton>(*wizard, "openPaymentsButton"));
    // Taken away before the ASSERT below, which may leave the test early, so that the handler does
    // not stay behind for other tests.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(recorder.urls.size(), 2);
    EXPECT_EQ(recorder.urls[0].path(), u8("/access/integrations/api"));
    EXPECT_EQ(recorder.urls[1].path(), u8("/itc/payments_and_financial_reports"));
    EXPECT_EQ(recorder.urls[0].host(), u8("appstoreconnect.apple.com"));
}

TEST_F(Wizard, WelcomeEntranceReplaysAndDrawsInPlace) {
    // Switched on only after SetUp() has shown the wizard without animation. What is watched below
    // is the replay on returning to Welcome, so the test first has to leave that step.
    onboarding::setAnimationsEnabled(true);
    auto* stage = child<onboarding::WelcomeStage>(*wizard, "welcomeStage");
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->accessibleName(), u8("App Store Connect analytics dashboard"));
    EXPECT_EQ(child(*wizard, "welcomeHeadline")->accessibleName(),
              u8("App Store data analysis automated by AI Agents"));
    press();
    // Back to Welcome hides the cards first, then they rise in order. Read as
    // the stage says it (the click's own event turns may already reach the
    // rise on a loaded machine).
    std::vector<bool> visibleSteps;
    std::vector<double> firstCardAtEachStep;
    // The signal records both values at the same moment, so equal indexes belong together. Polling
    // after the click could find the cards already rising and never see the hidden state.
    QObject::connect(stage, &onboarding::WelcomeStage::promptsVisibleChanged, stage, [&](bool visible) {
        visibleSteps.push_back(visible);
        firstCardAtEachStep.push_back(stage->cardProgress(0));
    });
    click(back());
    ASSERT_FALSE(visibleSteps.empty());
    EXPECT_FALSE(visibleSteps.front());
    // Exactly zero: the cards are put back to their start at once, not faded out.
    EXPECT_EQ(firstCardAtEachStep.front(), 0.0);
    ASSERT_TRUE(waitUntil([&] { return wizard->state().welcomePromptsVisible; }));
    ASSERT_TRUE(waitUntil([&] { return stage->cardProgress(0) > 0; }));
    // Both values are read in the same event turn, so the comparison holds at whatever point of
    // the rise it is made. Equality is allowed, as both can be at the same end.
    EXPECT_GE(stage->cardProgress(0), stage->cardProgress(3)) << "card 0 leads, card 3 follows";
    // The motion approaches its end gradually, so the test waits until it is nearly there instead
    // of asking for exactly 1.
    ASSERT_TRUE(waitUntil([&] { return stage->cardProgress(3) > 0.99 && stage->previewProgress() > 0.99; }));
    onboarding::setAnimationsEnabled(false);
}

TEST(OnboardingHeadline, ShrinksToFitButNeverBelowSeventyPercent) {
    ensureApplication();
    onboarding::HeadlineRow row;
    const int natural = row.sizeHint().width();
    // Twice the room needed: the text is only ever made smaller, so the scale stays at 1.
    row.resize(natural * 2, 40);
    EXPECT_EQ(row.fitScale(), 1.0);
    // Multiplied before dividing, since 85 / 100 alone would be 0 in whole numbers. The rounding
    // loses less than one pixel: a natural width of 999 gives 849, a ratio of 0.8498, well inside
    // the tolerance.
    row.resize(natural * 85 / 100, 40);
    EXPECT_NEAR(row.fitScale(), 0.85, 0.01);
    // A third of the width would call for a scale of about 0.33. The lower bound takes over and
    // gives exactly 0.7.
    row.resize(natural / 3, 40);
    EXPECT_EQ(row.fitScale(), 0.7);
}

TEST(OnboardingSpring, SettlesAtOneFromZero) {
    // Exactly 0 at the start, so an element does not jump when its motion begins. The later values
    // are given bounds only, because the curve comes close to 1 without having to be equal to it.
    EXPECT_EQ(onboarding::springProgress(0, 0.55, 0.78), 0.0);
    EXPECT_NEAR(onboarding::springProgress(3, 0.55, 0.78), 1.0, 1e-3);
    EXPECT_GT(onboarding::springProgress(0.3, 0.55, 0.78), 0.5);
}

#include "OnboardingWizardTest.moc"
