// The user defaults: existing users' files are found where they have always
// been, under the same keys, and an unset flag reads as its default.

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include "model/UserDefaults.h"

namespace qelt::test {
namespace {

// A renamed key or settings file would silently drop what users have set.
TEST(UserDefaultsTest, FlagsKeepTheirStoredNames) {
    const std::pair<UserFlag, const char*> names[] = {
        {UserFlag::completedOnboarding, "hasCompletedOnboarding"},
        {UserFlag::mcpEnabled, "mcpEnabled"},
        {UserFlag::completedGettingStarted, "hasCompletedGettingStarted"},
        {UserFlag::completedGettingStartedAsk, "hasCompletedGettingStartedAsk"},
    };
    for (const auto& [flag, key] : names) EXPECT_EQ(userFlagKey(flag), key);
    EXPECT_EQ(settingsOrganizationName(), QStringLiteral("Brantwell"));
    EXPECT_EQ(settingsApplicationName(), QStringLiteral("Korvani"));
}

TEST(UserDefaultsTest, TheSystemStoreReadsAndWritesTheAppsSettingsFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings file(settingsOrganizationName(), settingsApplicationName());
    file.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    file.sync();

    auto defaults = makeSystemUserDefaults();
    EXPECT_TRUE(readUserFlag(*defaults, UserFlag::completedOnboarding));
    // Unset: the table's default, and no value is stored by reading.
    EXPECT_FALSE(readUserFlag(*defaults, UserFlag::completedGettingStarted));
    EXPECT_EQ(defaults->boolValue(userFlagKey(UserFlag::completedGettingStarted)), std::nullopt);

    writeUserFlag(*defaults, UserFlag::completedGettingStartedAsk, true);
    writeUserFlag(*defaults, UserFlag::completedOnboarding, false);
    // Written through at once: another reader of the file sees both.
    QSettings reader(settingsOrganizationName(), settingsApplicationName());
    EXPECT_TRUE(reader.value(QStringLiteral("hasCompletedGettingStartedAsk")).toBool());
    ASSERT_TRUE(reader.contains(QStringLiteral("hasCompletedOnboarding")));
    EXPECT_FALSE(reader.value(QStringLiteral("hasCompletedOnboarding")).toBool());
}

// Texts are written through at once (another reader sees them, and their
// removal); a write the settings file does not take is reported, as the
// model deletes nothing on the strength of it.
TEST(UserDefaultsTest, TheSystemStoreWritesTextsThroughAndReportsAFailedWrite) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    auto defaults = makeSystemUserDefaults();
    EXPECT_EQ(defaults->textValue("kept"), std::nullopt);
    ASSERT_TRUE(defaults->setText("kept", std::string("{\"apps\":[]}")));
    EXPECT_EQ(QSettings(settingsOrganizationName(), settingsApplicationName()).value(QStringLiteral("kept")).toString(),
              QStringLiteral("{\"apps\":[]}"));
    EXPECT_EQ(defaults->textValue("kept"), std::optional<std::string>("{\"apps\":[]}"));
    ASSERT_TRUE(defaults->setText("kept", std::nullopt));
    EXPECT_FALSE(QSettings(settingsOrganizationName(), settingsApplicationName()).contains(QStringLiteral("kept")));

    // A folder where the settings file would go: it can never be written.
    QTemporaryDir blocked;
    ASSERT_TRUE(blocked.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocked.path());
    const QString file = QSettings(settingsOrganizationName(), settingsApplicationName()).fileName();
    ASSERT_TRUE(QDir().mkpath(file));
    EXPECT_FALSE(defaults->setText("kept", std::string("x")));
}

}  // namespace
}  // namespace qelt::test
