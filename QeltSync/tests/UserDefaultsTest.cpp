// The user defaults: existing users' files are found where they have always
// been, under the same keys, and an unset flag reads as its default.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qelt::test
