/*
 * Checks how QeltPaths turns HOME and the XDG variables into locations, and which calls create
 * folders on disk. The fixture gives each path test a fresh home folder under the temp directory
 * with both XDG variables unset, and tests that need another environment layer further ScopedEnv
 * objects on top of it. Brand key matching depends on no environment, so it runs without the
 * fixture.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

#include "core/QeltPaths.h"
#include "support/ScopedEnv.h"

using namespace qelt;
namespace fs = std::filesystem;

namespace {

using test::ScopedEnv;

class QeltPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // The process id and a random number keep test processes running side by side, or a folder
        // left by an earlier run, from sharing a root.
        m_root = fs::temp_directory_path() / ("qelt-paths-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(m_root / "home");
        m_home.emplace("HOME", (m_root / "home").string());
        m_data.emplace("XDG_DATA_HOME", std::nullopt);
        m_config.emplace("XDG_CONFIG_HOME", std::nullopt);
    }
    void TearDown() override {
        // The overrides end in reverse order of SetUp, and before the folder that HOME points to
        // is removed.
        m_config.reset();
        m_data.reset();
        m_home.reset();
        // With an error code remove_all reports failure instead of throwing, so a failed cleanup
        // does not fail the test.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    fs::path home() const { return m_root / "home"; }

    fs::path m_root;
    // Optional because the values depend on m_root, which is known only in SetUp, and because
    // TearDown must end them before the members are destroyed.
    std::optional<ScopedEnv> m_home, m_data, m_config;
};

}  // namespace

TEST_F(QeltPathsTest, Constants) {
    EXPECT_EQ(QeltPaths::productName, "Korvani");
    EXPECT_EQ(QeltPaths::mcpServerName, "korvani");
    EXPECT_EQ(QeltPaths::legacyMCPServerName, "brantwell");
    EXPECT_EQ(QeltPaths::appBundleID, "com.brantwell.app");
    EXPECT_EQ(QeltPaths::keychainAccessGroup, std::string(QELT_TEAM_ID) + ".com.brantwell.shared");
    EXPECT_EQ(QeltPaths::mcpHTTPPort, 18742);
    EXPECT_EQ(QeltPaths::mcpLaunchAgentLabel, "com.brantwell.mcp-http");
    EXPECT_EQ(QeltPaths::mcpHTTPURLString(), "http://127.0.0.1:18742/mcp");
}

TEST_F(QeltPathsTest, WarehouseLocationCreatesItsFolderOnly) {
    const fs::path expectedDir = home() / ".local" / "share" / "Brantwell";
    // Without this the folder check below could pass on a folder that was there before the call.
    ASSERT_FALSE(fs::exists(expectedDir));
    EXPECT_EQ(QeltPaths::warehousePath(), expectedDir / "warehouse.sqlite");
    EXPECT_TRUE(fs::is_directory(expectedDir));
    EXPECT_FALSE(fs::exists(expectedDir / "warehouse.sqlite"));
    EXPECT_EQ(QeltPaths::applicationSupportDirectory(), expectedDir);  // again, already there
}

TEST_F(QeltPathsTest, XdgFoldersAreHonouredWhenAbsolute) {
    {
        ScopedEnv data("XDG_DATA_HOME", (m_root / "data").string());
        ScopedEnv config("XDG_CONFIG_HOME", (m_root / "config").string());
        EXPECT_EQ(QeltPaths::warehousePath(), m_root / "data" / "Brantwell" / "warehouse.sqlite");
        EXPECT_EQ(QeltPaths::mcpLaunchAgentPath(),
                  m_root / "config" / "systemd" / "user" / "com.brantwell.mcp-http.service");
    }
    {
        // Relative values are invalid per XDG and ignored.
        ScopedEnv data("XDG_DATA_HOME", "relative/data");
        // An empty value counts like an unset one: the unit path falls back to .config under home.
        ScopedEnv config("XDG_CONFIG_HOME", "");
        EXPECT_EQ(QeltPaths::applicationSupportDirectory(), home() / ".local" / "share" / "Brantwell");
        EXPECT_EQ(QeltPaths::mcpLaunchAgentPath(),
                  home() / ".config" / "systemd" / "user" / "com.brantwell.mcp-http.service");
    }
}

TEST_F(QeltPathsTest, HelperAndUnitLocationsCreateNothing) {
    EXPECT_EQ(QeltPaths::mcpHelperPath(), home() / ".brantwell" / "qelt-mcp");
    EXPECT_EQ(QeltPaths::mcpLaunchAgentPath(),
              home() / ".config" / "systemd" / "user" / "com.brantwell.mcp-http.service");
    // Unlike warehousePath(), asking for these two locations must leave the disk untouched.
    EXPECT_FALSE(fs::exists(home() / ".brantwell"));
    EXPECT_FALSE(fs::exists(home() / ".config"));
}

TEST_F(QeltPathsTest, HomeFallsBackToPasswordDatabase) {
    ScopedEnv noHome("HOME", std::nullopt);
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(QeltPaths::homeDirectory(), fs::path(pw->pw_dir));
    EXPECT_EQ(QeltPaths::mcpHelperPath(), fs::path(pw->pw_dir) / ".brantwell" / "qelt-mcp");
    // Layered over the unset HOME: an empty value must also lead to the password database, not to
    // an empty path.
    ScopedEnv emptyHome("HOME", "");
    EXPECT_EQ(QeltPaths::homeDirectory(), fs::path(pw->pw_dir));
}

TEST(QeltPathsKeys, BrandServerKeys) {
    // A match ignores case and may sit anywhere in the key: "xBrantWellx" counts because it
    // contains "brantwell".
    for (const char* key : {"korvani", "Korvani", "KORVANI-dev", "brantwell", "qelt-mcp", "my-qelt", "xBrantWellx"}) {
        EXPECT_TRUE(QeltPaths::isBrandServerKey(key)) << key;
    }
    // Part of a brand name is not enough ("korv"), and spaces are not skipped ("q e l t").
    for (const char* key : {"cursor", "github", "", "korv", "q e l t"}) {
        EXPECT_FALSE(QeltPaths::isBrandServerKey(key)) << key;
    }
}
