// The three JSON writers (Cursor, VS Code, Claude Desktop) on every kind of
// file they may meet: what they write, what they keep, what they back up,
// and that a failure leaves the file as it was.

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AgentConfig/AgentConfiguration.h"
#include "AgentTestSupport.h"
#include "base/Errors.h"

namespace korvani::test {
namespace {

using nlohmann::json;

struct Writer {
    std::string name;
    std::function<std::string(const AgentConfigOptions&)> add;
    std::function<fs::path(const AgentHome&)> file;
    std::string key;
    std::function<json(const AgentHome&)> entry;
    std::string confirmation;
    bool backsUpEveryFile;  // else only when content is dropped
};

const std::vector<Writer>& writers() {
    static const std::vector<Writer> all{
        {"Cursor", addToCursor, [](const AgentHome& h) { return h.cursorFile(); }, "mcpServers",
         [](const AgentHome&) { return json{{"url", "http://127.0.0.1:18742/mcp"}}; },
         "Cursor \xE2\x86\x92 http://127.0.0.1:18742/mcp. Toggle korvani off/on in Settings \xE2\x86\x92 MCP.", true},
        {"VS Code", addToVSCode, [](const AgentHome& h) { return h.vsCodeFile(); }, "servers",
         [](const AgentHome&) { return json{{"type", "http"}, {"url", "http://127.0.0.1:18742/mcp"}}; },
         "VS Code \xE2\x86\x92 http://127.0.0.1:18742/mcp. Reload the window and trust korvani if prompted.", true},
        {"Claude Desktop", addToClaudeDesktop, [](const AgentHome& h) { return h.claudeDesktopFile(); }, "mcpServers",
         [](const AgentHome& h) { return json{{"command", h.installedServer().string()}, {"args", json::array()}}; },
         "Claude Desktop config updated. Restart Claude Desktop.", false},
    };
    return all;
}

fs::path backupOf(const fs::path& file) { return file.string() + ".bak"; }

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST(AgentWriters, CreateAMissingFileWithOnlyOurEntry) {
    for (const auto& w : writers()) {
        AgentHome home;
        EXPECT_EQ(w.add(home.options()), w.confirmation) << w.name;
        const fs::path file = w.file(home);
        EXPECT_EQ(json::parse(readFile(file)), (json{{w.key, {{"korvani", w.entry(home)}}}})) << w.name;
        EXPECT_FALSE(fs::exists(backupOf(file))) << w.name;
        EXPECT_EQ(modeOf(file), 0666 & ~currentUmask()) << w.name;
        // No temporary file is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1) << w.name;
    }
    // Pretty-printed with sorted members.
    AgentHome home;
    (void)addToVSCode(home.options());
    EXPECT_EQ(readFile(home.vsCodeFile()),
              "{\n  \"servers\": {\n    \"korvani\": {\n      \"type\": \"http\",\n"
              "      \"url\": \"http://127.0.0.1:18742/mcp\"\n    }\n  }\n}\n");
}

TEST(AgentWriters, KeepEverythingElseDropTheLegacyEntryAndBackUp) {
    for (const auto& w : writers()) {
        AgentHome home;
        const fs::path file = w.file(home);
        const json before = {
            {"theme", "dark"},
            {"numbers", {18446744073709551615ULL, -9223372036854775807LL - 1, 1.5e300, -0.25, 0}},
            {"nested", {{"list", {1, 2.5, "x", nullptr, true}}, {"deep", {{"a", json::object()}}}}},
            {w.key,
             {{"github", {{"command", "gh-mcp"}, {"env", {{"GITHUB_TOKEN", "ghp_secret"}}}}},
              {"remote", {{"url", "https://example.invalid/mcp"}, {"headers", {{"Authorization", "Bearer s3cret"}}}}},
              {"brantwell", {{"command", "/old/qelt-mcp"}}},
              {"korvani", {{"url", "http://old"}, {"extra", 1}}}}},
        };
        const std::string original = before.dump(4);
        writeFile(file, original, 0600);

        EXPECT_EQ(w.add(home.options()), w.confirmation) << w.name;
        json expected = before;
        expected[w.key].erase("brantwell");
        expected[w.key]["korvani"] = w.entry(home);
        const std::string first = readFile(file);
        EXPECT_EQ(json::parse(first), expected) << w.name;
        EXPECT_EQ(modeOf(file), 0600U) << w.name;
        if (w.backsUpEveryFile) {
            EXPECT_EQ(readFile(backupOf(file)), original) << w.name;
            EXPECT_EQ(modeOf(backupOf(file)), 0600U) << w.name;
        } else {
            EXPECT_FALSE(fs::exists(backupOf(file))) << w.name << ": nothing was dropped";
        }

        // A second run changes nothing; the backup then holds the first result.
        (void)w.add(home.options());
        EXPECT_EQ(readFile(file), first) << w.name;
        if (w.backsUpEveryFile) {
            EXPECT_EQ(readFile(backupOf(file)), first) << w.name;
        }
    }
}

TEST(AgentWriters, ReplaceWhatIsNotAnObjectAfterBackingItUp) {
    for (const auto& w : writers()) {
        for (const std::string& original :
             {std::string(R"([{"mcpServers": {"a": 1}}])"), std::string("\"text\""),
              R"({"other": true, ")" + w.key + R"(": ["github"]})"}) {
            AgentHome home;
            const fs::path file = w.file(home);
            writeFile(file, original, 0640);
            (void)w.add(home.options());
            const json after = json::parse(readFile(file));
            EXPECT_EQ(after[w.key], (json{{"korvani", w.entry(home)}})) << w.name << ": " << original;
            EXPECT_EQ(after.contains("other"), original.find("other") != std::string::npos) << w.name;
            // Every writer keeps what it drops, Claude Desktop too.
            EXPECT_EQ(readFile(backupOf(file)), original) << w.name;
            EXPECT_EQ(modeOf(backupOf(file)), 0640U) << w.name;
            EXPECT_EQ(modeOf(file), 0640U) << w.name;
        }
    }
}

TEST(AgentWriters, RefuseFilesTheyCannotReadAndLeaveThemAlone) {
    const std::string deep = "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::string huge = "{\"pad\": \"" + std::string(9U << 20, 'a') + "\"}";
    const struct {
        std::string name;
        std::string content;
        std::string says;
    } cases[] = {
        {"empty", "", "not valid JSON"},
        {"malformed", "{\"mcpServers\": {", "not valid JSON"},
        {"not UTF-8", "{\"a\": \"\xC3\x28\"}", "not valid JSON"},
        {"nested too deep", deep, "not valid JSON"},
        {"huge", huge, "too large"},
        // Only a double's precision of it would survive a rewrite.
        {"integer beyond 64 bits", R"({"x": {"id": 123456789012345678901, "s": "1e5 -99999999999999999999"}})",
         "too large to keep exactly"},
    };
    for (const auto& w : writers()) {
        for (const auto& c : cases) {
            AgentHome home;
            const fs::path file = w.file(home);
            writeFile(file, c.content, 0600);
            try {
                (void)w.add(home.options());
                ADD_FAILURE() << w.name << ": no error for " << c.name;
            } catch (const AgentConfigError& e) {
                EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            }
            EXPECT_TRUE(readFile(file) == c.content) << w.name << ": " << c.name;
            EXPECT_FALSE(fs::exists(backupOf(file))) << w.name << ": " << c.name;
        }
        // A folder or a pipe in the file's place.
        AgentHome home;
        const fs::path file = w.file(home);
        fs::create_directories(file);
        EXPECT_THROW((void)w.add(home.options()), AgentConfigError) << w.name;
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        EXPECT_THROW((void)w.add(home.options()), AgentConfigError) << w.name;
    }
}

TEST(AgentWriters, WriteThroughASymbolicLinkKeepingItsTargetsMode) {
    for (const auto& w : writers()) {
        AgentHome home;
        const fs::path file = w.file(home);
        const fs::path target = home.home() / "dotfiles" / "agent config.json";
        writeFile(target, R"({"keep": 1})", 0640);
        fs::create_directories(file.parent_path());
        fs::create_symlink(fs::relative(target, file.parent_path()), file);

        (void)w.add(home.options());
        ASSERT_TRUE(fs::is_symlink(file)) << w.name;
        EXPECT_EQ(fs::canonical(file), fs::canonical(target)) << w.name;
        const json after = json::parse(readFile(target));
        EXPECT_EQ(after["keep"], 1) << w.name;
        EXPECT_TRUE(after[w.key].contains("korvani")) << w.name;
        EXPECT_EQ(modeOf(target), 0640U) << w.name;
        if (w.backsUpEveryFile) {
            EXPECT_EQ(readFile(backupOf(file)), R"({"keep": 1})") << w.name;
        }
    }
}

TEST(AgentWriters, AFileInTheFoldersPlaceIsAnErrorThatNamesIt) {
    AgentHome home;
    // ~/.cursor is a file: nothing can be created below it.
    writeFile(home.home() / ".cursor", "not a folder");
    try {
        (void)addToCursor(home.options());
        ADD_FAILURE() << "no error";
    } catch (const AgentConfigError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Could not create the folder " + (home.home() / ".cursor").string(), 0), 0U)
            << e.what();
    }
    EXPECT_EQ(readFile(home.home() / ".cursor"), "not a folder");
}

// Root is not bound by permissions: as root, `body` runs in a child that
// has become an ordinary user owning the fixture. Returns body's result.
int asOrdinaryUser(const AgentHome& home, const std::function<int()>& body) {
    if (::geteuid() != 0) return body();
    constexpr uid_t kNobody = 65534;
    for (const auto& entry : fs::recursive_directory_iterator(home.root()))
        if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) return 100;
    if (::lchown(home.root().c_str(), kNobody, kNobody) != 0) return 100;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(101);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

TEST(AgentWriters, PermissionFailuresLeaveTheFileWhole) {
    AgentHome home;
    const AgentConfigOptions options = home.options();
    const std::string original = R"({"servers": {}})";
    const auto fails = [&] {
        try {
            (void)addToVSCode(options);
        } catch (const AgentConfigError&) {
            return true;
        }
        return false;
    };
    // Each step returns its number when it goes wrong.
    const int failedStep = asOrdinaryUser(home, [&] {
        writeFile(home.vsCodeFile(), original);
        // A folder that cannot be written: the old file stays whole.
        fs::permissions(home.vsCodeUserFolder(), fs::perms::owner_read | fs::perms::owner_exec);
        if (!fails()) return 1;
        fs::permissions(home.vsCodeUserFolder(), fs::perms::owner_all);
        if (readFile(home.vsCodeFile()) != original) return 2;
        // A file that cannot be read.
        fs::permissions(home.vsCodeFile(), fs::perms::none);
        if (!fails()) return 3;
        fs::permissions(home.vsCodeFile(), fs::perms::owner_read | fs::perms::owner_write);
        return readFile(home.vsCodeFile()) == original ? 0 : 4;
    });
    EXPECT_EQ(failedStep, 0);
}

TEST(AgentWriters, VSCodeWritesOnlyTheUserFile) {
    AgentHome home;
    const fs::path profile = home.vsCodeUserFolder() / "profiles" / "work" / "mcp.json";
    writeFile(profile, R"({"servers": {"brantwell": {}}})");
    EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::vsCode), AgentConfigStatus::configured);
    (void)addToVSCode(home.options());
    EXPECT_EQ(readFile(profile), R"({"servers": {"brantwell": {}}})");
    EXPECT_TRUE(json::parse(readFile(home.vsCodeFile()))["servers"].contains("korvani"));
}

TEST(AgentWriters, ClaudeDesktopInstallsTheServerFirst) {
    AgentHome home;
    (void)addToClaudeDesktop(home.options());
    EXPECT_EQ(modeOf(home.installedServer()), 0755U);
    EXPECT_EQ(json::parse(readFile(home.claudeDesktopFile()))["mcpServers"]["korvani"]["command"],
              home.installedServer().string());

    // No server to install: the installer's error, and no file touched.
    AgentHome other;
    const fs::path previous = fs::current_path();
    fs::current_path(other.home());  // so no development build is found either
    AgentConfigOptions options = other.options();
    options.serverSource = other.home() / "no such server";
    try {
        (void)addToClaudeDesktop(options);
        ADD_FAILURE() << "no error";
    } catch (const qelt::BrantwellError& e) {
        EXPECT_EQ(e.code(), qelt::BrantwellError::ServerExecutableNotFound);
    }
    fs::current_path(previous);
    EXPECT_FALSE(fs::exists(other.claudeDesktopFile().parent_path()));
}

}  // namespace
}  // namespace korvani::test
