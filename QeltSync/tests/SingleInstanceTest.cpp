// One app per user when starts race: two processes started together over a
// socket file left by an instance that died; exactly one becomes the app
// and keeps running, the other hands over and exits. And the private
// fallback folder where no runtime folder is set.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <QCoreApplication>

#include "SyncHarness.h"
#include "model/SingleInstance.h"
#include "support/ScopedEnv.h"
#include "support/TempWarehouse.h"

namespace qelt::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildEnv = "QELT_INSTANCE_CHILD_SOCKET";

// A socket file with nobody listening, as a killed instance leaves it.
void leaveStaleSocket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::close(fd);
}

pid_t startChild(const std::filesystem::path& socket) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(kChildEnv, socket.c_str(), 1);
        ::execl("/proc/self/exe", "instance-child", "--gtest_filter=SingleInstanceRace.ChildClaims", nullptr);
        ::_exit(127);
    }
    return pid;
}

// Not a test of its own: the body of each racing process (does nothing
// unless started by the race below). The app's part: claim, then run.
TEST(SingleInstanceRace, ChildClaims) {
    const char* socket = std::getenv(kChildEnv);
    if (socket == nullptr) return;
    int argc = 1;
    char name[] = "instance-child";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    SingleInstance instance(QString::fromLocal8Bit(socket));
    const SingleInstance::Role role = instance.claim({QStringLiteral("--background")});
    if (role != SingleInstance::Role::primary) std::_Exit(role == SingleInstance::Role::handedOff ? 10 : 11);
    app.exec();  // until killed
}

TEST(SingleInstanceRace, TwoStartsOverAStaleSocketLeaveExactlyOneApp) {
    const auto dir = makeUniqueTempDir("qelt-instance-race");
    const auto socket = dir / "korvani.instance";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove(socket);
        leaveStaleSocket(socket);
        const pid_t a = startChild(socket);
        const pid_t b = startChild(socket);
        // The one that is not the app ends once it has handed over.
        int status = 0;
        pid_t ended = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (ended == 0 && std::chrono::steady_clock::now() < deadline) {
            ended = ::waitpid(-1, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(ended == a || ended == b) << "neither start ended";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << "status " << status;
        const pid_t app = ended == a ? b : a;
        // The app keeps running.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(::waitpid(app, &status, WNOHANG), 0) << "the app ended too";
        ::kill(app, SIGKILL);
        ::waitpid(app, &status, 0);
    }
    std::filesystem::remove_all(dir);
}

// A start while the app quits: what it sends to an app whose loop has
// ended is never taken as handed over; it waits for the closing app's lock
// and becomes the app, or, when the app is still closing after the wait,
// says so.
TEST(SingleInstanceRace, AStartWhileTheAppClosesBecomesTheAppOrSaysItIsClosing) {
    coreApplication();
    const auto dir = makeUniqueTempDir("qelt-instance-closing");
    const QString socket = QString::fromStdString((dir / "korvani.instance").string());
    auto first = std::make_unique<SingleInstance>(socket);
    ASSERT_EQ(first->claim({}), SingleInstance::Role::primary);

    // The later start connects while the app no longer runs its loop; the
    // app then stops accepting and ends.
    std::atomic<std::optional<SingleInstance::Role>> role;
    std::atomic<bool> listening{false};
    std::thread later([&] {
        SingleInstance next(socket);
        role = next.claim({}, 3s, 30s);
        listening = std::filesystem::exists(socket.toStdString());
    });
    std::this_thread::sleep_for(300ms);
    first->stopAccepting();
    EXPECT_FALSE(std::filesystem::exists(socket.toStdString()));
    // Still closing: a start that cannot wait longer says so.
    {
        SingleInstance impatient(socket);
        EXPECT_EQ(impatient.claim({}, 200ms, 300ms), SingleInstance::Role::closing);
    }
    EXPECT_FALSE(role.load().has_value()) << "the later start did not wait";
    first.reset();
    later.join();
    EXPECT_EQ(role.load(), SingleInstance::Role::primary);
    EXPECT_TRUE(listening);
    std::filesystem::remove_all(dir);
}

TEST(SingleInstanceRace, WithoutARuntimeFolderThePrivateFallbackIsUsed) {
    coreApplication();
    const auto tmp = makeUniqueTempDir("qelt-instance-tmp");
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmpdir("TMPDIR", tmp.string());
    const QString path = SingleInstance::defaultSocketPath();
    const std::filesystem::path folder = tmp / ("korvani-" + std::to_string(::getuid()));
    EXPECT_EQ(path.toStdString(), (folder / "korvani.instance").string());
    {
        SingleInstance instance;
        ASSERT_EQ(instance.claim({}, 200ms), SingleInstance::Role::primary);
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A folder others can enter is not ours to trust: no socket there.
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    SingleInstance exposed;
    EXPECT_EQ(exposed.claim({}, 200ms), SingleInstance::Role::failed);
    std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace qelt::test
