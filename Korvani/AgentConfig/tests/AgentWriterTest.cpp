// The three JSON writers (Cursor, VS Code, Claude Desktop) on every kind of
// file they may meet: what they write, what they keep, what they back up,
// and that a failure leaves the file as it was.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include <nlohmann/json.hpp>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AgentConfig/AgentConfiguration.h"
#include "AgentTestSupport.h"
#include "base/Errors.h"

namespace korvani::agentconfig::test {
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

        // A second run changes nothing and writes nothing: the backup keeps
        // what the user had, not our own output.
        (void)w.add(home.options());
        EXPECT_EQ(readFile(file), first) << w.name;
        if (w.backsUpEveryFile) {
            EXPECT_EQ(readFile(backupOf(file)), original) << w.name;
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
        // The reader would stop at the NUL and a rewrite drop the rest.
        {"NUL byte", std::string("{\"mcpServers\": {}}\0{\"tail\": 1}", 30), "NUL byte at offset 18"},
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


// The message a writer's refusal gives, or "" when it wrote.
std::string refusal(const std::function<std::string(const AgentConfigOptions&)>& add, const AgentConfigOptions& options) {
    try {
        (void)add(options);
    } catch (const AgentConfigError& e) {
        return e.what();
    }
    return {};
}

TEST(AgentWriters, RefuseAFileTheUserCannotWrite) {
    for (const auto& w : writers()) {
        AgentHome home;
        const AgentConfigOptions options = home.options();
        const fs::path file = w.file(home);
        const fs::path linkedTarget = home.home() / "dotfiles" / "locked.json";
        const std::string original = R"({"mcpServers": {}, "servers": {}})";
        // Each step returns its number when it goes wrong.
        const int failedStep = asOrdinaryUser(home, [&] {
            // The rename would need only the folder's rights, which the user has.
            writeFile(file, original, 0444);
            if (refusal(w.add, options) != "Could not update " + file.string() +
                                               ": you do not have permission to change it. Make it writable, then "
                                               "try again.")
                return 1;
            if (readFile(file) != original || modeOf(file) != 0444 || fs::exists(backupOf(file))) return 2;
            // Through a link, the locked target is the file named.
            fs::remove(file);
            writeFile(linkedTarget, original, 0444);
            fs::create_symlink(linkedTarget, file);
            if (refusal(w.add, options).find(linkedTarget.string() + ": you do not have permission") ==
                std::string::npos)
                return 3;
            if (readFile(linkedTarget) != original || fs::exists(backupOf(file))) return 4;
            // Made writable again, it is written.
            fs::permissions(linkedTarget, fs::perms::owner_write, fs::perm_options::add);
            return refusal(w.add, options).empty() ? 0 : 5;
        });
        EXPECT_EQ(failedStep, 0) << w.name;
    }
}

// The parser keeps only the last of two members of one name, so a rewrite
// would silently drop the user's earlier entry.
TEST(AgentWriters, RefuseAMemberNamedTwiceAndNameIt) {
    for (const auto& w : writers()) {
        const struct {
            std::string name;
            std::string content;
            std::string member;
        } cases[] = {
            {"top level", R"({"theme": "dark", ")" + w.key + R"(": {}, "theme": "light"})", "theme"},
            {"two entries of one name", R"({")" + w.key + R"(": {"github": {"url": "a"}, "github": {"url": "b"}}})",
             "github"},
            {"ours twice", R"({")" + w.key + R"(": {"korvani": {"url": "a"}, "korvani": {}}})", "korvani"},
            {"deep in an array", R"({"x": [1, {"env": {"A": 1, "B": 2, "A": 3}}]})", "A"},
            {"written two ways", R"({"a\u0062": 1, "ab": 2})", "ab"},
            // Names shown in JSON string escapes: a NUL does not cut the
            // message, and no hidden character passes for another name.
            {"holding a NUL", R"({"a\u0000b": 1, "a\u0000b": 2})", R"(a\u0000b)"},
            {"holding a line end and a quote", R"({"a\n\"b": 1, "a\n\"b": 2})", R"(a\n\"b)"},
            {"holding a zero-width space", "{\"ab\\u200b\": 1, \"ab\xE2\x80\x8B\": 2}", R"(ab\u200b)"},
        };
        for (const auto& c : cases) {
            AgentHome home;
            const fs::path file = w.file(home);
            writeFile(file, c.content, 0600);
            EXPECT_EQ(refusal(w.add, home.options()),
                      "Could not update " + file.string() + ": the member \"" + c.member +
                          "\" appears twice in one object, and rewriting it would keep only the last. Remove one of "
                          "them, then try again.")
                << w.name << ": " << c.name;
            EXPECT_EQ(readFile(file), c.content) << w.name << ": " << c.name;
            EXPECT_FALSE(fs::exists(backupOf(file))) << w.name << ": " << c.name;
        }
        // One name in different objects is no duplicate.
        AgentHome home;
        const std::string siblings = R"({"a": {"x": 1}, "b": {"x": 2}, "x": {"x": {"x": [{"x": 3}, {"x": 4}]}}})";
        writeFile(w.file(home), siblings);
        EXPECT_EQ(refusal(w.add, home.options()), "") << w.name;
        json expected = json::parse(siblings);
        expected[w.key]["korvani"] = w.entry(home);
        EXPECT_EQ(json::parse(readFile(w.file(home))), expected) << w.name;
    }
}

// VS Code reads JSON with Comments; a rewrite would drop the user's
// comments, so the user gets the entry to paste instead.
TEST(AgentWriters, VSCodeRefusesACommentedFileWithTheEntryToPaste) {
    AgentHome home;
    const fs::path file = home.vsCodeFile();
    const std::string commented =
        "// my servers\n"
        "{\n"
        "  \"servers\": {\n"
        "    /* work */ \"github\": {\"url\": \"https://example.invalid//mcp\"},\n"
        "  },\n"
        "}\n";
    writeFile(file, commented);
    const std::string message = refusal(addToVSCode, home.options());
    const std::string member = "\"korvani\": {\n  \"type\": \"http\",\n  \"url\": \"http://127.0.0.1:18742/mcp\"\n}";
    EXPECT_EQ(message, "Could not update " + file.string() +
                           ": it holds comments or trailing commas, which rewriting it would lose. Add this entry to "
                           "its \"servers\" object by hand:\n" +
                           member);
    EXPECT_EQ(readFile(file), commented);
    EXPECT_FALSE(fs::exists(backupOf(file)));
    EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::vsCode), AgentConfigStatus::detected);

    // Pasted where the message says, VS Code's file names our server.
    std::string pasted = commented;
    const std::string mapStart = "\"servers\": {\n";
    pasted.insert(pasted.find(mapStart) + mapStart.size(), message.substr(message.find('\n') + 1) + ",\n");
    writeFile(file, pasted);
    EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::vsCode), AgentConfigStatus::configured);

    // Broken even without its comments: the plain JSON error. Cursor reads
    // strict JSON: a comment there is an error in its file.
    writeFile(file, "// note\n{\"servers\": {\"a\": 1}");
    EXPECT_NE(refusal(addToVSCode, home.options()).find(": it is not valid JSON ("), std::string::npos);
    writeFile(home.cursorFile(), "// note\n{\"mcpServers\": {}}");
    EXPECT_NE(refusal(addToCursor, home.options()).find(": it is not valid JSON ("), std::string::npos);
}

// Which of VS Code's user files the writer writes, by which installs are
// present; the other file is left alone.
TEST(AgentWriters, VSCodeWritesWhereEachInstalledVSCodeReads) {
    const bool realCode = AgentHome::onSystemLoginPath("code");
    const struct {
        std::string name;
        bool native;       // a native install's folder exists
        bool flatpak;      // a flatpak install's folder exists
        bool flatpakUser;  // the flatpak's user folder exists (it has run)
        bool writesNative;
        bool writesFlatpak;
    } cases[] = {
        {"none", false, false, false, true, false},
        {"native", true, false, false, true, false},
        {"flatpak", false, true, false, realCode, true},
        {"flatpak that has run", false, false, true, realCode, true},
        {"both", true, true, false, true, true},
    };
    for (const auto& c : cases) {
        AgentHome home;
        if (c.native) fs::create_directories(home.vsCodeInstallPlace());
        if (c.flatpak) fs::create_directories(home.vsCodeFlatpakInstallPlace());
        if (c.flatpakUser) fs::create_directories(home.vsCodeFlatpakUserFolder());
        EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::vsCode),
                  c.native || c.flatpak || c.flatpakUser || realCode ? AgentConfigStatus::detected
                                                                     : AgentConfigStatus::notDetected)
            << c.name;

        EXPECT_EQ(addToVSCode(home.options()),
                  "VS Code \xE2\x86\x92 http://127.0.0.1:18742/mcp. Reload the window and trust korvani if prompted.")
            << c.name;
        const json expected = {{"servers", {{"korvani", {{"type", "http"}, {"url", "http://127.0.0.1:18742/mcp"}}}}}};
        for (const auto& [file, written] :
             {std::pair{home.vsCodeFile(), c.writesNative}, std::pair{home.vsCodeFlatpakFile(), c.writesFlatpak}}) {
            EXPECT_EQ(fs::exists(file), written) << c.name << ": " << file;
            if (written) {
                EXPECT_EQ(json::parse(readFile(file)), expected) << c.name << ": " << file;
            }
        }
        EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::vsCode), AgentConfigStatus::configured) << c.name;
    }

    // Both present: an existing flatpak file keeps its servers and is backed up.
    AgentHome home;
    fs::create_directories(home.vsCodeInstallPlace());
    fs::create_directories(home.vsCodeFlatpakInstallPlace());
    const std::string original = R"({"servers": {"github": {"url": "https://example.invalid/mcp"}}})";
    writeFile(home.vsCodeFlatpakFile(), original, 0600);
    (void)addToVSCode(home.options());
    const json after = json::parse(readFile(home.vsCodeFlatpakFile()));
    EXPECT_TRUE(after["servers"].contains("github"));
    EXPECT_TRUE(after["servers"].contains("korvani"));
    EXPECT_EQ(readFile(backupOf(home.vsCodeFlatpakFile())), original);
    EXPECT_EQ(modeOf(home.vsCodeFlatpakFile()), 0600U);
    EXPECT_TRUE(json::parse(readFile(home.vsCodeFile()))["servers"].contains("korvani"));
}

// With two installs, a failure on the second file leaves the first written:
// the error names both, and VS Code is not "configured" until both name us.
TEST(AgentWriters, VSCodeWithTwoInstallsSaysWhichFileWasWritten) {
    AgentHome home;
    fs::create_directories(home.vsCodeInstallPlace());
    fs::create_directories(home.vsCodeFlatpakInstallPlace());
    writeFile(home.vsCodeFlatpakFile(), "{\"servers\": ", 0600);
    try {
        (void)addToVSCode(home.options());
        ADD_FAILURE() << "no error";
    } catch (const AgentConfigError& e) {
        const std::string expected = "Updated " + home.vsCodeFile().string() +
                                     " for one VS Code install, but not the other's file: Could not read " +
                                     home.vsCodeFlatpakFile().string() + ": it is not valid JSON";
        EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0U) << e.what();
    }
    EXPECT_TRUE(json::parse(readFile(home.vsCodeFile()))["servers"].contains("korvani"));
    EXPECT_EQ(readFile(home.vsCodeFlatpakFile()), "{\"servers\": ");
    EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::vsCode), AgentConfigStatus::detected);

    // Only the flatpak's file naming us is not enough either.
    fs::remove(home.vsCodeFile());
    writeFile(home.vsCodeFlatpakFile(), R"({"servers": {"korvani": {}}})");
    EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::vsCode), AgentConfigStatus::detected);
    (void)addToVSCode(home.options());
    EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::vsCode), AgentConfigStatus::configured);
}

// Runs each body in a child process of its own, all let go at the same
// moment; true when every child returned 0.
bool runAtOnce(const std::vector<std::function<int()>>& bodies) {
    int gate[2];
    if (::pipe(gate) != 0) return false;
    std::vector<pid_t> children;
    for (const auto& body : bodies) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(gate[1]);
            char byte = 0;
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            int result = 1;
            try {
                result = body();
            } catch (...) {
            }
            ::_exit(result);
        }
        if (child > 0) children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // end of file wakes every child at once
    bool allPassed = children.size() == bodies.size();
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        allPassed = allPassed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return allPassed;
}

// Without a lock the second writer can read the first one's output and back
// that up over the user's file; or, with both reading the old file, one
// writer's entry is lost.
TEST(AgentWriters, TwoWritersAtOnceKeepTheUsersFileInTheBackup) {
    AgentHome home;
    const AgentConfigOptions options = home.options();
    const auto writeCursor = [&] {
        (void)addToCursor(options);
        return 0;
    };
    for (int round = 0; round < 20; ++round) {
        const std::string original = R"({"mcpServers": {"github": {"url": "https://example.invalid/)" +
                                     std::to_string(round) + R"("}}})";
        writeFile(home.cursorFile(), original);
        fs::remove(backupOf(home.cursorFile()));
        ASSERT_TRUE(runAtOnce({writeCursor, writeCursor})) << round;
        EXPECT_EQ(readFile(backupOf(home.cursorFile())), original) << round;
        const json after = json::parse(readFile(home.cursorFile()));
        EXPECT_EQ(after["mcpServers"].size(), 2U) << round;
    }

    // Cursor's and VS Code's files are links to one file: both entries land.
    const fs::path shared = home.home() / "dotfiles" / "mcp.json";
    fs::remove(home.cursorFile());
    fs::create_directories(home.vsCodeUserFolder());
    fs::create_symlink(shared, home.cursorFile());
    fs::create_symlink(shared, home.vsCodeFile());
    const auto writeVSCode = [&] {
        (void)addToVSCode(options);
        return 0;
    };
    for (int round = 0; round < 20; ++round) {
        writeFile(shared, R"({"theme": "dark"})");
        ASSERT_TRUE(runAtOnce({writeCursor, writeVSCode})) << round;
        const json after = json::parse(readFile(shared));
        EXPECT_TRUE(after["mcpServers"].contains("korvani")) << round;
        EXPECT_TRUE(after["servers"].contains("korvani")) << round;
        EXPECT_EQ(after["theme"], "dark") << round;
    }
}

}  // namespace
}  // namespace korvani::agentconfig::test
