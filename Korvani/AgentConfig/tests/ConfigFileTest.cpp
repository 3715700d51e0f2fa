// The configuration file layer under the writers: reading VS Code's JSON
// with Comments, what a killed write leaves behind, and the folder lock.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "AgentConfig/AgentConfiguration.h"
#include "AgentConfig/ConfigFile.h"
#include "AgentTestSupport.h"

namespace korvani::agentconfig::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(ConfigFile, WithoutCommentsBlanksCommentsAndTrailingCommasOnly) {
    const struct {
        std::string name;
        std::string in;
        std::string out;
    } cases[] = {
        {"strict JSON", R"({"a": "//no /* comment */ here", "b": [1, 2]})",
         R"({"a": "//no /* comment */ here", "b": [1, 2]})"},
        {"line comment", "{\"a\": 1} // note", "{\"a\": 1}        "},
        {"line ends stay", "{ // one\r\n\"a\": 1 // two\n}", "{       \r\n\"a\": 1       \n}"},
        {"block comment", "{/* a\nb */\"a\": 1}", "{    \n    \"a\": 1}"},
        {"not closed by its own star", "[/*/ 1 */ 2]", "[         2]"},
        {"unfinished block", "{\"a\": 1} /* x", "{\"a\": 1}     "},
        {"trailing commas", "{\"a\": [1, 2,], \"b\": {\"c\": 3,},}", "{\"a\": [1, 2 ], \"b\": {\"c\": 3 } }"},
        {"comma, comment, bracket", "[1, // x\n]", "[1      \n]"},
        {"escaped quote", R"({"a": "x\"//", "b": 1,})", R"({"a": "x\"//", "b": 1 })"},
        {"escaped backslash", R"(["x\\", 1,])", R"(["x\\", 1 ])"},
        // Only a trailing comma goes: an empty element stays an error.
        {"two commas", "[1,,]", "[1, ]"},
        {"comma in a string", R"(["a,]"])", R"(["a,]"])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConfigFile::withoutComments(c.in), c.out) << c.name;
    }
}

TEST(ConfigFile, HasOurServerReadsCommentsOnlyWhereTheAgentDoes) {
    AgentHome home;
    const fs::path file = home.home() / "mcp.json";
    using Syntax = ConfigFile::Syntax;
    const struct {
        std::string name;
        std::string content;
        bool withComments;  // the answer when read as JSON with Comments
    } cases[] = {
        {"comments and trailing commas", "// mine\n{\"servers\": {/* local */ \"korvani\": {\"type\": \"http\",},},}",
         true},
        {"entry commented out", R"({"servers": {/* "korvani": {}, */ "github": {}}})", false},
        {"only in a comment", "{\"servers\": {} // korvani\n}", false},
        {"only in a value", R"({"servers": {"github": {"url": "http://korvani//x"}}})", false},
        {"broken beyond comments", "// x\n{\"servers\": {\"korvani\": {}}", false},
    };
    for (const auto& c : cases) {
        writeFile(file, c.content);
        EXPECT_EQ(ConfigFile::hasOurServer(file, "servers", Syntax::jsonWithComments), c.withComments) << c.name;
        EXPECT_FALSE(ConfigFile::hasOurServer(file, "servers", Syntax::json)) << c.name;
    }
}

void setAge(const fs::path& file, std::chrono::seconds age) {
    const timespec when{::time(nullptr) - age.count(), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// A write killed before its rename leaves ".mcp.json.XXXXXX" (as large as
// the file) beside the file; the next write removes such leftovers, but
// never one that is young or that a live process holds.
TEST(ConfigFile, AWriteRemovesStaleTemporariesOfAKilledOne) {
    AgentHome home;
    const fs::path folder = home.cursorFile().parent_path();
    writeFile(home.cursorFile(), R"({"mcpServers": {}})");
    const auto leftover = [&](const std::string& name, std::chrono::seconds age) {
        writeFile(folder / name, std::string(1000, 'x'));
        setAge(folder / name, age);
        return folder / name;
    };
    const fs::path stale = leftover(".mcp.json.a1B2c3", 120s);
    const fs::path staleBackup = leftover(".mcp.json.bak.Zz9Yy8", 3600s);
    const std::vector<fs::path> kept = {
        leftover(".mcp.json.Q1w2E3", 10s),       // young: its write may still be running
        leftover(".mcp.json.swp", 120s),         // not a name of ours
        leftover(".mcp.json.abc1234", 120s),     // seven letters
        leftover(".mcp.json.ab-123", 120s),      // not letters and digits
        leftover("mcp.json.a1B2c3", 120s),       // no leading dot
        leftover(".other.json.a1B2c3", 120s),    // another file's
    };
    const fs::path held = leftover(".mcp.json.H0ld3n", 120s);
    fs::create_directory(folder / ".mcp.json.d1r3ct");

    // A live process holds one open, as a writer stalled on a slow disk would.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(held.c_str(), O_RDONLY);
        (void)!::write(ready[1], fd >= 0 ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(holder, 0);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(answer, 'y');

    (void)addToCursor(home.options());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(staleBackup));
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::is_directory(folder / ".mcp.json.d1r3ct"));
    EXPECT_TRUE(json::parse(readFile(home.cursorFile()))["mcpServers"].contains("korvani"));
}

TEST(ConfigFile, AWriterWaitsForTheFoldersLockThenGivesUp) {
    AgentHome home;
    const std::string original = R"({"mcpServers": {}})";
    writeFile(home.cursorFile(), original);
    const int folder = ::open(home.cursorFile().parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);

    const auto start = std::chrono::steady_clock::now();
    try {
        (void)addToCursor(home.options());
        ADD_FAILURE() << "no error";
    } catch (const AgentConfigError& e) {
        EXPECT_EQ(std::string(e.what()), "Could not update " + home.cursorFile().string() +
                                             ": another program is changing it. Try again in a moment.");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, ConfigFile::kLockWait);
    EXPECT_EQ(readFile(home.cursorFile()), original);
    EXPECT_FALSE(fs::exists(home.cursorFile().string() + ".bak"));

    ::close(folder);  // lets go of the lock
    (void)addToCursor(home.options());
    EXPECT_TRUE(json::parse(readFile(home.cursorFile()))["mcpServers"].contains("korvani"));
}

}  // namespace
}  // namespace korvani::agentconfig::test
