// Detecting the four agents from their files and the `claude` command line,
// in a throw-away home, for each state an agent can be in.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "AgentConfig/AgentConfiguration.h"
#include "AgentTestSupport.h"

namespace korvani::agentconfig::test {
namespace {

using S = AgentConfigStatus;

// Checks the table in both directions, so a status and its text cannot drift apart.
TEST(AgentConfigStatus, RawValuesRoundTrip) {
    for (const auto& [status, raw] : {std::pair{S::unknown, "unknown"}, std::pair{S::notDetected, "notDetected"},
                                      std::pair{S::detected, "detected"}, std::pair{S::configured, "configured"}}) {
        EXPECT_EQ(rawValue(status), raw);
        EXPECT_EQ(agentConfigStatusFromRawValue(raw), status);
    }
    // Near misses in case, separator and trailing space must give no value, not S::unknown: the
    // text is matched exactly, with no trimming or case folding.
    for (const char* bad : {"", "Configured", "not_detected", "configured "})
        EXPECT_EQ(agentConfigStatusFromRawValue(bad), std::nullopt) << bad;
}

TEST(AgentDetection, NothingInstalledGivesNotDetectedInTheFixedOrder) {
    // A real program on the system's login PATH is found even from the throw-away home and would
    // break the notDetected expectations below.
    if (AgentHome::onSystemLoginPath("claude") || AgentHome::onSystemLoginPath("code"))
        GTEST_SKIP() << "a real claude or code is installed on this machine";
    AgentHome home;
    const auto result = detectAgents(home.options());
    // ASSERT stops the test here, since the loop below indexes four entries and would read past
    // the end of a shorter result.
    ASSERT_EQ(result.agents.size(), 4U);
    const Agent order[] = {Agent::cursor, Agent::vsCode, Agent::claudeCode, Agent::claudeDesktop};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(result.agents[i].agent, order[i]);
        EXPECT_EQ(result.agents[i].status, S::notDetected) << i;
    }
    // Claude Desktop installed but never configured: its folder alone is not enough.
    fs::create_directories(home.claudeDesktopFile().parent_path());
    EXPECT_EQ(detectAgents(home.options()).statusOf(Agent::claudeDesktop), S::notDetected);
}

// Cursor and Claude Desktop are present when their file exists, configured
// when its "mcpServers" names our server in any spelling.
TEST(AgentDetection, FileAgentsByContent) {
    AgentHome home;
    // Valid, but deeper than any configuration: refused, never a crash.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The file exists in every row, so the least a row can expect is detected. The rows expecting
    // just that name the server in the wrong place (as a url's value, as an array element, under
    // another key) or in text that is refused as a whole. For configured the member's name
    // decides, not its value: "my-Qelt-server" holds the number 1 and still counts.
    const struct {
        std::string name;
        std::string content;
        S expected;
    } cases[] = {
        {"empty", "", S::detected},
        {"malformed", "{\"mcpServers\": {\"korvani\": ", S::detected},
        {"not UTF-8", "{\"mcpServers\": {\"korvani\xff\": {}}}", S::detected},
        {"top level array", "[{\"mcpServers\": {\"korvani\": {}}}]", S::detected},
        {"server map array", "{\"mcpServers\": [\"korvani\"]}", S::detected},
        {"other servers only", "{\"mcpServers\": {\"github\": {\"url\": \"korvani\"}}}", S::detected},
        {"wrong map key", "{\"servers\": {\"korvani\": {}}}", S::detected},
        {"nested too deep", "{\"mcpServers\": {\"korvani\": " + deep + "}}", S::detected},
        {"ours", "{\"mcpServers\": {\"korvani\": {\"url\": \"x\"}}}", S::configured},
        {"capitals and suffix", "{\"mcpServers\": {\"KORVANI-dev\": {}}}", S::configured},
        {"qelt anywhere", "{\"mcpServers\": {\"my-Qelt-server\": 1}}", S::configured},
        {"legacy name", "{\"mcpServers\": {\"brantwell\": {}}}", S::configured},
        {"byte order mark", "\xEF\xBB\xBF{\"mcpServers\": {\"korvani\": {}}}", S::configured},
    };
    // Both agents share the "mcpServers" layout, so one table serves both, each with its own file.
    for (const auto& [agent, file] : {std::pair{Agent::cursor, home.cursorFile()},
                                      std::pair{Agent::claudeDesktop, home.claudeDesktopFile()}}) {
        for (const auto& c : cases) {
            writeFile(file, c.content);
            EXPECT_EQ(detectAgents(home.options()).statusOf(agent), c.expected) << file << ": " << c.name;
        }
        // Present but unreadable: a folder, or a pipe nobody writes to (must not hang).
        fs::remove(file);
        // The same path becomes a folder, a pipe and two links in turn; each is removed before the
        // next is made, because creating one over another would fail.
        fs::create_directory(file);
        EXPECT_EQ(detectAgents(home.options()).statusOf(agent), S::detected) << file;
        fs::remove(file);
        // A plain blocking open of a pipe for reading waits for a writer, and none comes here.
        // ASSERT, because without the pipe the path would be missing and the next expectation
        // would fail for an unrelated reason.
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        EXPECT_EQ(detectAgents(home.options()).statusOf(agent), S::detected) << file;
        fs::remove(file);
        // A link to a configured file counts; a dangling one is no file.
        writeFile(home.home() / "elsewhere.json", "{\"mcpServers\": {\"korvani\": {}}}");
        fs::create_symlink(home.home() / "elsewhere.json", file);
        EXPECT_EQ(detectAgents(home.options()).statusOf(agent), S::configured) << file;
        // Removes the link itself, not the file it names.
        fs::remove(file);
        fs::create_symlink(home.home() / "missing.json", file);
        // Unlike the folder and the pipe above, which exist but cannot be read and so count as
        // detected, a link to nothing counts as absent.
        EXPECT_EQ(detectAgents(home.options()).statusOf(agent), S::notDetected) << file;
        fs::remove(file);
    }
}

TEST(AgentDetection, VSCodeInstalledByAnyOfItsSigns) {
    if (AgentHome::onSystemLoginPath("code")) GTEST_SKIP() << "a real VS Code is installed on this machine";
    AgentHome home;
    // Runs a fresh detection at each call, so every expectation sees the home as it is at that
    // moment.
    const auto vsCode = [&] { return detectAgents(home.options()).statusOf(Agent::vsCode); };
    EXPECT_EQ(vsCode(), S::notDetected);

    fs::create_directories(home.vsCodeInstallPlace());
    EXPECT_EQ(vsCode(), S::detected) << "system install";
    // Taken away again so that the program added next is the only sign left; otherwise the last
    // expectation would pass on the install folder alone.
    fs::remove(home.vsCodeInstallPlace());

    home.addProgram("code", "exit 0");
    EXPECT_EQ(vsCode(), S::detected) << "code on the login PATH";
}

// Needs no skip for a real VS Code: the user folder made first already gives detected, and nothing
// below expects less.
TEST(AgentDetection, VSCodeConfiguredFromTheUserFileOrAnyProfile) {
    AgentHome home;
    const auto vsCode = [&] { return detectAgents(home.options()).statusOf(Agent::vsCode); };
    const fs::path profiles = home.vsCodeUserFolder() / "profiles";
    fs::create_directories(home.vsCodeUserFolder());
    EXPECT_EQ(vsCode(), S::detected) << "the user folder alone";

    // Hidden profile folders are not profiles; Cursor's key means nothing here.
    writeFile(profiles / ".old" / "mcp.json", R"({"servers": {"korvani": {}}})");
    writeFile(profiles / "work" / "mcp.json", R"({"mcpServers": {"korvani": {}}})");
    // A profile folder without an mcp.json must be passed over.
    fs::create_directories(profiles / "empty profile");
    writeFile(home.vsCodeFile(), "not json");
    // Four sources are present and none counts: a hidden profile, one with the wrong key, an empty
    // one and a malformed user file. The status stays what the folder alone gave.
    EXPECT_EQ(vsCode(), S::detected);

    // Overwrites the profile that held the wrong key, so the change to configured comes from this
    // file alone.
    writeFile(profiles / "work" / "mcp.json", R"({"servers": {"Qelt": {"type": "http"}}})");
    EXPECT_EQ(vsCode(), S::configured) << "a profile names it, the user file is malformed";

    // With the profiles gone, the user file is the only place left that can name the server.
    fs::remove_all(profiles);
    writeFile(home.vsCodeFile(), R"({"servers": {"brantwell": {}}})");
    EXPECT_EQ(vsCode(), S::configured) << "the user file";
}

// A flatpak VS Code keeps its files under ~/.var/app; it reads comments too.
TEST(AgentDetection, VSCodeConfiguredFromTheFlatpaksFilesToo) {
    AgentHome home;
    const auto vsCode = [&] { return detectAgents(home.options()).statusOf(Agent::vsCode); };
    const fs::path profile = home.vsCodeFlatpakUserFolder() / "profiles" / "work" / "mcp.json";
    // The line comment and the trailing commas would each make a strict JSON parse fail, so
    // configured here shows that profiles are read as JSON with Comments.
    writeFile(profile, "// work\n{\"servers\": {\"korvani\": {\"type\": \"http\",},},}");
    EXPECT_EQ(vsCode(), S::configured) << "a flatpak profile with comments";

    fs::remove(profile);
    // Valid, but names only another server, so the status falls back from configured to detected.
    writeFile(home.vsCodeFlatpakFile(), R"({"servers": {"github": {}}})");
    EXPECT_EQ(vsCode(), S::detected) << "the flatpak's user folder shows it installed";
    // The block comment sits between the server map and the closing brace, showing that the user
    // file is read in the same dialect as the profiles.
    writeFile(home.vsCodeFlatpakFile(), "{\"servers\": {\"Korvani\": {}} /* ours */}");
    EXPECT_EQ(vsCode(), S::configured) << "the flatpak's user file";
}

}  // namespace
}  // namespace korvani::agentconfig::test
