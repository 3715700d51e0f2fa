// The Settings tab's texts and the login item's file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Settings/LoginItem.h"
#include "Settings/SettingsLogic.h"
#include "TestApp.h"
#include "base/Errors.h"
#include "model/AppModel.h"
#include "support/ScopedEnv.h"
#include "support/TempWarehouse.h"

// Readable failures.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace korvani::settings {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written, so the comparisons with entryText are exact. A file that
// cannot be opened gives an empty string rather than an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SettingsTexts, SyncTitleConfirmationsAndResetMessage) {
    test::app();
    // Zero and one share the general title; the count shows only for several apps, as with 3 here.
    EXPECT_EQ(settingsSyncTitle(0), u"Sync all sources now");
    EXPECT_EQ(settingsSyncTitle(1), u"Sync all sources now");
    EXPECT_EQ(settingsSyncTitle(3), u"Sync all 3 tracked apps");

    const auto reset = confirmTexts(SettingsConfirm::resetWarehouse);
    EXPECT_EQ(reset.title, u"Reset all warehouse data?");
    EXPECT_EQ(reset.message, u"This deletes downloaded reports on this computer. Your API key and tracked apps stay. "
                             u"Sync downloads the reports again.");
    EXPECT_EQ(reset.destructiveButton, u"Reset");
    const auto clear = confirmTexts(SettingsConfirm::clearCredentials);
    EXPECT_EQ(clear.title, u"Clear system keyring credentials?");
    EXPECT_EQ(clear.message, u"This removes the App Store Connect API key from the system keyring. You will need to "
                             u"finish onboarding again.");
    EXPECT_EQ(clear.destructiveButton, u"Clear");

    // The flag picks the next step the user is told: true asks for a tracked app to be added
    // first, false says syncing is already under way.
    EXPECT_EQ(resetDoneMessage(true), u"Warehouse reset. Add a tracked app, then sync.");
    EXPECT_EQ(resetDoneMessage(false), u"Warehouse reset. Syncing tracked apps again.");

    // A reset the settings file refused says so in our words; any other
    // failure shows its own description.
    const auto refused = std::make_exception_ptr(
        qelt::BrantwellError(qelt::AppModelError::kKeptNotSaved, qelt::AppModelError::kKeptNotSavedText));
    EXPECT_EQ(resetFailedMessage(refused, QStringLiteral("/home/u/.config/Brantwell")),
              u"The warehouse was not reset, and nothing was deleted: Korvani could not save the tracked apps in its "
              u"settings folder (/home/u/.config/Brantwell). Free some space there or make it writable, then reset "
              u"again.");
    // The folder argument matters only for the kKeptNotSaved error. Here "/x" is passed and must
    // not turn up in the text.
    const auto notDeleted = std::make_exception_ptr(
        qelt::BrantwellError(qelt::AppModelError::kFilesNotDeleted, qelt::AppModelError::kFilesNotDeletedText));
    EXPECT_EQ(resetFailedMessage(notDeleted, QStringLiteral("/x")),
              u"Could not delete the warehouse files. Quit Korvani and try again.");
}

// Each case runs a raw path through quoteExecArgument and compares the complete quoted value,
// surrounding quotes included.
TEST(LoginItemFile, ExecQuotingFollowsTheDesktopEntryRules) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/opt/korvani/Korvani", R"("/opt/korvani/Korvani")"},
        {"/home/a b/Korvani", R"("/home/a b/Korvani")"},
        // Exec quoting escapes ", `, $ and \ with a backslash; the string
        // value then doubles every backslash; % would start a field code.
        {R"(/x/"q"/K)", R"("/x/\\"q\\"/K")"},
        {"/x/$HOME/`id`/K", R"("/x/\\$HOME/\\`id\\`/K")"},
        {R"(/x/back\slash/K)", R"("/x/back\\\\slash/K")"},
        {"/x/100%/K", R"("/x/100%%/K")"},
        {"/x/line\nbreak/K", R"("/x/line\nbreak/K")"},
    };
    for (const auto& c : cases) EXPECT_EQ(LoginItem::quoteExecArgument(c.path), c.exec) << c.path;

    const std::string entry = LoginItem::entryText("/opt/korvani/Korvani");
    // Searching backwards from position 0 can match only at the start, so the group header has to
    // be the very first line.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    // The line breaks on both sides of the searched text make it match a whole line, not part of a
    // longer key or value.
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nName=Korvani\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"/opt/korvani/Korvani\"\n"), std::string::npos);
    EXPECT_TRUE(LoginItem::entryIsEnabled(entry));
}

TEST(LoginItemFile, OnUnlessHiddenOrDisabledInTheMainGroup) {
    struct Case {
        const char* text;
        bool on;
    };
    // Spaces around the equals sign are accepted, a comment line does not count, and a key under a
    // later group header does not affect the main group. Empty text reads as on because nothing in
    // it switches the item off; a missing file is a separate matter, which isEnabled reports as
    // off.
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=K\n", true},
        {"[Desktop Entry]\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden = true\n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"# Hidden=true\n[Desktop Entry]\nExec=K\n", true},
        {"[Desktop Entry]\nExec=K\n[Desktop Action x]\nHidden=true\n", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(LoginItem::entryIsEnabled(c.text), c.on) << c.text;
}

// The steps share one path, and each starts from the state the previous one left, so their order
// matters. enable and disable return nullopt on success and the error text otherwise.
TEST(LoginItemFile, WritesRemovesAndReportsAnUnwritableFolder) {
    const fs::path config = qelt::makeUniqueTempDir("korvani-login");
    // Must be set before entryPath is called, since the path is built from this variable.
    qelt::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
    const fs::path path = LoginItem::entryPath();
    EXPECT_EQ(path, config / "autostart" / "com.brantwell.app.desktop");
    EXPECT_FALSE(LoginItem::isEnabled(path));

    EXPECT_EQ(LoginItem::enable(path, "/opt/korvani/Korvani"), std::nullopt);
    EXPECT_TRUE(LoginItem::isEnabled(path));
    EXPECT_EQ(readFile(path), LoginItem::entryText("/opt/korvani/Korvani"));
    // enable made this folder itself, with access for the owner alone (0700). The mask leaves only
    // the nine permission bits to compare.
    EXPECT_EQ(fs::status(config / "autostart").permissions() & fs::perms::all, fs::perms::owner_all);
    // Nothing else is left behind in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(config / "autostart"), fs::directory_iterator()), 1);

    // The user's own switch-off (another tool hid it) reads as off.
    std::ofstream(path) << "[Desktop Entry]\nExec=K\nHidden=true\n";
    EXPECT_FALSE(LoginItem::isEnabled(path));
    // Enabling replaces the hidden entry instead of keeping the file that is already there.
    EXPECT_EQ(LoginItem::enable(path, "/opt/korvani/Korvani"), std::nullopt);
    EXPECT_TRUE(LoginItem::isEnabled(path));

    EXPECT_EQ(LoginItem::disable(path), std::nullopt);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(LoginItem::disable(path), std::nullopt);  // already off

    // A relative program path is refused before anything is written, so no entry appears.
    EXPECT_TRUE(LoginItem::enable(path, "relative/Korvani").has_value());
    EXPECT_FALSE(fs::exists(path));

    // A read-only autostart folder: checked as an ordinary user (root
    // ignores permission bits), in a child that drops to nobody.
    const fs::path locked = config / "locked";
    fs::create_directories(locked / "autostart");
    const fs::path lockedPath = locked / "autostart" / "com.brantwell.app.desktop";
    // Written while the folder still allows it. Mode 0555 then stops files being added or removed
    // there, while 0755 on the two parents lets another user reach it.
    std::ofstream(lockedPath) << LoginItem::entryText("/opt/korvani/Korvani");
    ::chmod((locked / "autostart").c_str(), 0555);
    ::chmod(locked.c_str(), 0755);
    ::chmod(config.c_str(), 0755);
    // Returns a code instead of using test macros, because a failure recorded in a forked child
    // would not reach the parent. 2 means enable, 3 means disable, and 4 means the entry no longer
    // reads as on.
    auto body = [&]() -> int {
        const auto onError = LoginItem::enable(lockedPath, "/opt/other/Korvani");
        if (!onError || onError->find("Could not write the login item " + lockedPath.string() + ": ") != 0) return 2;
        const auto offError = LoginItem::disable(lockedPath);
        if (!offError || offError->find("Could not remove the login item ") != 0) return 3;
        if (!LoginItem::isEnabled(lockedPath)) return 4;
        return 0;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(body(), 0);
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            constexpr uid_t kNobody = 65534;
            // The order is needed: after setuid the process has no right left to change its
            // groups. Code 101 tells a failed drop apart from the codes of body. _exit ends the
            // child without running the test runner's exit handlers or flushing output buffers
            // copied by the fork.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(101);
            ::_exit(body());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The exit code is meaningful only if the child ended normally, not by a signal.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // The failed enable named /opt/other/Korvani, so the old text shows that the entry was neither
    // replaced nor cut short.
    EXPECT_EQ(readFile(lockedPath), LoginItem::entryText("/opt/korvani/Korvani"));  // untouched
    ::chmod((locked / "autostart").c_str(), 0755);
    // Removing the entry needs a writable folder, hence the mode restored just before.
    fs::remove_all(config);
}

}  // namespace
}  // namespace korvani::settings
